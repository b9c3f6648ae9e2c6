// xrn5816ctl: the command-line companion of the window, for technicians who
// script their work or reach the module over SSH.
#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "ctl_commands.h"
#include "ctl_scan.h"
#include "ctl_signals.h"
#include "ctl_values.h"

namespace {

// The shortest interval --interval and --min-interval take.
constexpr double kShortestInterval = 0.2;

void PrintToolHelp()
{
    std::printf("Usage: xrn5816ctl [-p PORT] [--json] COMMAND [ARGS]\n\n"
                "Reads and writes the settings of an XRN-5816 module on a serial port.\n\n"
                "Commands:\n");
    for (int i = 0; i < CtlCommandCount; ++i)
        std::printf("  %-34s %s\n", CtlCommands[i].synopsis, CtlCommands[i].summary);
    std::printf("\nOptions:\n"
                "  -p, --port PORT   the serial port: a path (/dev/ttyUSB0), COMn (/dev/ttyS(n-1)),\n"
                "                    a single digit n for COMn, or a bare name (ttyUSB0);\n"
                "                    without it, the port the window used last\n"
                "  --json            print one JSON object on standard output\n"
                "  --retries N       how many more times get, info and dump try an exchange\n"
                "                    that failed on a time-out, a checksum or a malformed\n"
                "                    reply (0 to 10, default 1); writes are never tried again\n"
                "  --dry-run         'config apply' shows what it would write and writes nothing\n"
                "  --interval SECONDS  'watch': time between polls (at least 0.2, default 1)\n"
                "  --count N         'watch': stop after N polls (default: until interrupted)\n"
                "  --listen ADDR:PORT  'exporter': where to serve (default 127.0.0.1:9816)\n"
                "  --min-interval SECONDS  'exporter': scrapes closer together are answered\n"
                "                    from the last poll (default 1)\n"
                "  -h, --help        this text; 'xrn5816ctl COMMAND --help' for a command\n"
                "  --version         the tool's version\n\n"
                "CAT, SETTING, INDEX and numbers are decimal or 0x hexadecimal.\n\n"
                "Exit status: 0 success, 1 an exchange with the module failed (for\n"
                "'scan': no module found), 2 usage error (nothing sent), 3 the port could\n"
                "not be opened, 4 'config diff' found differences, 5 standard output\n"
                "could not be written, 130 interrupted (SIGINT), 143 terminated\n"
                "(SIGTERM), 129 hung up (SIGHUP).\n");
}

void PrintCommandHelp(const CtlCommand &command)
{
    std::printf("Usage: xrn5816ctl [-p PORT] [--json] %s\n\n%s", command.synopsis, command.details);
}

// Takes the value of an option given as "-x VALUE", "--long VALUE" or
// "--long=VALUE"; false when it is missing.
bool TakeOptionValue(int argc, char **argv, int *i, const char *longName, std::string *value)
{
    const char *arg = argv[*i];
    const size_t longLength = std::strlen(longName);
    if (std::strncmp(arg, longName, longLength) == 0 && arg[longLength] == '=') {
        *value = arg + longLength + 1;
        return true;
    }
    if (*i + 1 >= argc)
        return false;
    *value = argv[++*i];
    return true;
}

// An argument that starts with '-' but is a negative number, for the VALUE
// of a signed setting.
bool IsNegativeNumber(const char *arg)
{
    return arg[0] == '-' && arg[1] >= '0' && arg[1] <= '9';
}

bool IsOption(const char *arg, const char *shortName, const char *longName)
{
    const size_t longLength = std::strlen(longName);
    return std::strcmp(arg, shortName) == 0 || std::strcmp(arg, longName) == 0 ||
           (std::strncmp(arg, longName, longLength) == 0 && arg[longLength] == '=');
}

// The port as the serial code takes it: a name. Qt carries file names as
// text, and a name that is not valid in the local encoding would come back
// from that text as other bytes, naming another file. Such a name is taken
// through the file it leads to instead (a link in /dev/serial/by-id, say,
// leads to /dev/ttyUSB0). Empty, with errno set, when that file cannot be
// found or its own name cannot be carried either.
QString PortTextFor(const std::string &bytes)
{
    const QString text = QFile::decodeName(bytes.c_str());
    if (QFile::encodeName(text) == QByteArray(bytes.c_str()))
        return text;
    char resolved[PATH_MAX];
    if (::realpath(bytes.c_str(), resolved) == nullptr)
        return QString();
    const QString target = QFile::decodeName(resolved);
    if (QFile::encodeName(target) != QByteArray(resolved)) {
        errno = EILSEQ;
        return QString();
    }
    return target;
}

// A standard descriptor the caller closed is taken by /dev/null before
// anything else opens a file; otherwise the port or a lock file would get its
// number and output meant for the user would go there. Standard output gets
// /dev/null for reading only, so that every write to it fails and the lost
// output is reported.
void FillClosedStandardDescriptors()
{
    for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        const int nullFd = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        if (nullFd >= 0 && nullFd != fd) {
            ::dup2(nullFd, fd);
            ::close(nullFd);
        }
    }
}

int Run(int argc, char **argv, CtlSession &session)
{
    bool help = false;
    bool optionsEnded = false;
    std::vector<std::string> words;
    // Each option may be given once: a second value would otherwise quietly
    // replace the first, and a script with a doubled -i would act on another
    // index than its author read. Asking for help twice harms nothing.
    std::set<std::string> given;
    const auto once = [&given](const char *arg) {
        std::string name = arg;
        name = name.substr(0, name.find('='));
        if (name == "--port")
            name = "-p";
        else if (name == "--index")
            name = "-i";
        return given.insert(name).second ? std::string() : name;
    };
    for (int i = 1; i < argc; ++i) {
        const char *arg = argv[i];
        std::string value;
        const bool isOption =
            !optionsEnded && arg[0] == '-' && arg[1] != '\0' && !IsNegativeNumber(arg) && std::strcmp(arg, "--") != 0;
        if (isOption && !IsOption(arg, "-h", "--help") && std::strcmp(arg, "--version") != 0) {
            if (const std::string twice = once(arg); !twice.empty())
                return session.Usage("option " + twice + " given twice");
        }
        if (optionsEnded || arg[0] != '-' || arg[1] == '\0' || IsNegativeNumber(arg)) {
            words.emplace_back(arg);
        } else if (std::strcmp(arg, "--") == 0) {
            optionsEnded = true;
        } else if (IsOption(arg, "-h", "--help")) {
            help = true;
        } else if (std::strcmp(arg, "--version") == 0) {
            std::printf("xrn5816ctl %s\n", XRN_VERSION_TEXT);
            return CTL_EXIT_OK;
        } else if (std::strcmp(arg, "--json") == 0) {
            session.json = true;
        } else if (std::strcmp(arg, "--dry-run") == 0) {
            session.dryRun = true;
        } else if (IsOption(arg, "--retries", "--retries")) {
            int64_t retries = 0;
            if (!TakeOptionValue(argc, argv, &i, "--retries", &value))
                return session.Usage("option --retries needs a number");
            if (!CtlParseInteger(value, &retries) || retries < 0 || retries > CTL_MOST_RETRIES)
                return session.Usage("--retries '" + value + "' is not a number from 0 to " +
                                     std::to_string(CTL_MOST_RETRIES));
            session.retries = int(retries);
        } else if (IsOption(arg, "--interval", "--interval") || IsOption(arg, "--min-interval", "--min-interval")) {
            const bool minimum = std::strncmp(arg, "--min-interval", 14) == 0;
            const char *name = minimum ? "--min-interval" : "--interval";
            double seconds = 0.0;
            if (!TakeOptionValue(argc, argv, &i, name, &value))
                return session.Usage(std::string("option ") + name + " needs a number of seconds");
            if (!CtlParseSeconds(value, &seconds) || seconds < kShortestInterval)
                return session.Usage(std::string(name) + " '" + value +
                                     "' is not a number of seconds from 0.2 to 86400");
            (minimum ? session.minInterval : session.interval) = seconds;
        } else if (IsOption(arg, "--count", "--count")) {
            int64_t count = 0;
            if (!TakeOptionValue(argc, argv, &i, "--count", &value))
                return session.Usage("option --count needs a number");
            if (!CtlParseInteger(value, &count) || count < 1)
                return session.Usage("--count '" + value + "' is not a number of 1 or more");
            session.count = count;
        } else if (IsOption(arg, "--listen", "--listen")) {
            if (!TakeOptionValue(argc, argv, &i, "--listen", &value) || value.empty())
                return session.Usage("option --listen needs ADDR:PORT");
            session.listen = value;
        } else if (IsOption(arg, "-p", "--port")) {
            if (!TakeOptionValue(argc, argv, &i, "--port", &value) || value.empty())
                return session.Usage("option -p needs a port");
            session.portText = PortTextFor(value);
            if (session.portText->isEmpty()) {
                std::fprintf(stderr, "xrn5816ctl: cannot open port %s: %s\n", value.c_str(),
                             errno == ENOENT ? "no such device" : std::strerror(errno));
                return CTL_EXIT_PORT;
            }
        } else if (IsOption(arg, "-i", "--index")) {
            int64_t index = 0;
            if (!TakeOptionValue(argc, argv, &i, "--index", &value))
                return session.Usage("option -i needs an index");
            if (!CtlParseInteger(value, &index))
                return session.Usage("index '" + value + "' is not a number");
            session.index = index;
        } else {
            return session.Usage(std::string("unknown option ") + arg);
        }
    }

    if (words.empty()) {
        if (help) {
            PrintToolHelp();
            return CTL_EXIT_OK;
        }
        return session.Usage("no command given");
    }
    session.command = CtlFindCommand(words.front());
    if (!session.command)
        return session.Usage("unknown command '" + words.front() + "'");
    const CtlCommand &command = *session.command;
    if (help) {
        PrintCommandHelp(command);
        return CTL_EXIT_OK;
    }
    session.args.assign(words.begin() + 1, words.end());
    if (command.argCount != CTL_ANY_ARG_COUNT && int(session.args.size()) != command.argCount)
        return session.Usage(std::string("usage: xrn5816ctl ") + command.synopsis);
    if (session.dryRun && std::strcmp(command.name, "config") != 0)
        return session.Usage(std::string("'") + command.name + "' takes no --dry-run");
    const bool watch = std::strcmp(command.name, "watch") == 0;
    const bool exporter = std::strcmp(command.name, "exporter") == 0;
    if ((session.interval || session.count) && !watch)
        return session.Usage(std::string("'") + command.name + "' takes no --interval or --count");
    if ((session.listen || session.minInterval) && !exporter)
        return session.Usage(std::string("'") + command.name + "' takes no --listen or --min-interval");
    if (session.index && command.index == CtlIndexUse::None)
        return session.Usage(std::string("'") + command.name + "' takes no -i INDEX");
    if (!session.index && command.index == CtlIndexUse::Required)
        return session.Usage(std::string("'") + command.name + "' needs -i INDEX");
    return command.run(session);
}

} // namespace

int main(int argc, char **argv)
{
    FillClosedStandardDescriptors();
    CtlInstallSignalHandlers();
    // Qt Serial Port needs the application object for its notifiers.
    QCoreApplication application(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], CTL_SCAN_PROBE_OPTION) == 0)
        return CtlRunScanProbe(argc, argv);

    CtlSession session;
    return CtlFinishOutput(Run(argc, argv, session));
}
