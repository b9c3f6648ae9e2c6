#include "ctl_arguments.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "ctl_commands.h"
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
                "  --retries N       how many more times get, info, dump and config try a read\n"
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
                "(or the file of 'config save') could not be written, 130 interrupted\n"
                "(SIGINT), 143 terminated (SIGTERM), 129 hung up (SIGHUP).\n");
}

void PrintCommandHelp(const CtlCommand &command)
{
    std::printf("Usage: xrn5816ctl [-p PORT] [--json] %s\n\n%s", command.synopsis, command.details);
}

int TakePort(CtlSession &session, const std::string &value)
{
    if (value.empty())
        return session.Usage("option -p needs a port");
    std::string why;
    session.portText = CtlPortText(value, &why);
    if (session.portText->isEmpty()) {
        std::fprintf(stderr, "xrn5816ctl: cannot open port %s: %s\n", value.c_str(), why.c_str());
        return CTL_EXIT_PORT;
    }
    return CTL_EXIT_OK;
}

int TakeIndex(CtlSession &session, const std::string &value)
{
    int64_t index = 0;
    if (!CtlParseInteger(value, &index))
        return session.Usage("index '" + value + "' is not a number");
    session.index = index;
    return CTL_EXIT_OK;
}

int TakeJson(CtlSession &session, const std::string &)
{
    session.json = true;
    return CTL_EXIT_OK;
}

int TakeDryRun(CtlSession &session, const std::string &)
{
    session.dryRun = true;
    return CTL_EXIT_OK;
}

int TakeRetries(CtlSession &session, const std::string &value)
{
    int64_t retries = 0;
    if (!CtlParseInteger(value, &retries) || retries < 0 || retries > CTL_MOST_RETRIES)
        return session.Usage("--retries '" + value + "' is not a number from 0 to " + std::to_string(CTL_MOST_RETRIES));
    session.retries = int(retries);
    return CTL_EXIT_OK;
}

int TakeSeconds(CtlSession &session, const char *name, const std::string &value, std::optional<double> *seconds)
{
    double taken = 0.0;
    if (!CtlParseSeconds(value, &taken) || taken < kShortestInterval)
        return session.Usage(std::string(name) + " '" + value + "' is not a number of seconds from 0.2 to 86400");
    *seconds = taken;
    return CTL_EXIT_OK;
}

int TakeInterval(CtlSession &session, const std::string &value)
{
    return TakeSeconds(session, "--interval", value, &session.interval);
}

int TakeMinInterval(CtlSession &session, const std::string &value)
{
    return TakeSeconds(session, "--min-interval", value, &session.minInterval);
}

int TakeCount(CtlSession &session, const std::string &value)
{
    int64_t count = 0;
    if (!CtlParseInteger(value, &count) || count < 1)
        return session.Usage("--count '" + value + "' is not a number of 1 or more");
    session.count = count;
    return CTL_EXIT_OK;
}

int TakeListen(CtlSession &session, const std::string &value)
{
    if (value.empty())
        return session.Usage("option --listen needs ADDR:PORT");
    session.listen = value;
    return CTL_EXIT_OK;
}

enum class CtlOptionKind {
    Value,   // takes a value: "-x VALUE", "--long VALUE" or "--long=VALUE"
    Switch,  // stands alone
    Help,    // -h, --help: may be given more than once
    Version, // --version
};

struct CtlOption {
    const char *names; // the spellings, as the parser takes them
    const char *shown; // the name messages give it
    CtlOptionKind kind;
    const char *missing; // the usage error of a value option given no value
    int (*take)(CtlSession &session, const std::string &value);
};

const CtlOption kOptions[] = {
    {"-p,--port", "-p", CtlOptionKind::Value, "option -p needs a port", TakePort},
    {"-i,--index", "-i", CtlOptionKind::Value, "option -i needs an index", TakeIndex},
    {"--json", "--json", CtlOptionKind::Switch, nullptr, TakeJson},
    {"--dry-run", "--dry-run", CtlOptionKind::Switch, nullptr, TakeDryRun},
    {"--retries", "--retries", CtlOptionKind::Value, "option --retries needs a number", TakeRetries},
    {"--interval", "--interval", CtlOptionKind::Value, "option --interval needs a number of seconds", TakeInterval},
    {"--count", "--count", CtlOptionKind::Value, "option --count needs a number", TakeCount},
    {"--listen", "--listen", CtlOptionKind::Value, "option --listen needs ADDR:PORT", TakeListen},
    {"--min-interval", "--min-interval", CtlOptionKind::Value, "option --min-interval needs a number of seconds",
     TakeMinInterval},
    {"-h,--help", "--help", CtlOptionKind::Help, nullptr, nullptr},
    {"--version", "--version", CtlOptionKind::Version, nullptr, nullptr},
};

// The parser reads a word in square brackets as a list ("[8,4000]" as the
// two words 8 and 4000, "[x]" as x): "set 0x82 8 [5]" would write 5 and
// "config save [x]" write the file x. Every word that starts with '[' (or
// with the mark itself) is handed over with this mark in front, which the
// parser leaves alone, and taken back as it was given.
constexpr char kWordKept = '\x01';

std::string Kept(const std::string &word)
{
    return !word.empty() && (word.front() == '[' || word.front() == kWordKept) ? kWordKept + word : word;
}

std::string AsGiven(const std::string &word)
{
    return !word.empty() && word.front() == kWordKept ? word.substr(1) : word;
}

// The command line as the parser read it: each option of kOptions with its
// parser's option, and the words that are no option (the command and its
// arguments).
struct CtlCommandLine {
    CLI::App parser{"", "xrn5816ctl"};
    std::map<const CLI::Option *, const CtlOption *> options;
    std::vector<std::string> commandWords;

    CtlCommandLine()
    {
        // The tool prints its own help and names unknown options itself.
        parser.set_help_flag();
        parser.allow_extras();
        parser.add_option("words", commandWords);
        for (const CtlOption &option : kOptions) {
            CLI::Option *added =
                option.kind == CtlOptionKind::Value ? parser.add_option(option.names) : parser.add_flag(option.names);
            // Every occurrence is kept: the tool refuses a repeated option.
            added->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
            options[added] = &option;
        }
    }

    // The option of kOptions a word names, or nullptr.
    const CtlOption *Named(const std::string &name) const
    {
        const auto found = options.find(parser.get_option_no_throw(name));
        return found == options.end() ? nullptr : found->second;
    }

    // The words of the command line as the parser is to read them, or a
    // usage error in `problem`. The parser reads "--name=" with nothing after
    // the '=' as "--name" and takes the next word as the value; here it stays
    // an empty value, so that a forgotten value never takes the command or an
    // argument. A switch given a value ("--json=yes") is refused; "--help=..."
    // is help, as before. Words after "--" are arguments and stay as they are.
    std::vector<std::string> Words(int argc, char **argv, std::string *problem) const
    {
        std::vector<std::string> words;
        bool optionsEnded = false;
        for (int i = 1; i < argc; ++i) {
            const std::string word = argv[i];
            optionsEnded = optionsEnded || word == "--";
            std::string name;
            std::string value;
            const CtlOption *option =
                !optionsEnded && CLI::detail::split_long(word, name, value) && word.find('=') != std::string::npos
                    ? Named("--" + name)
                    : nullptr;
            if (option && (option->kind == CtlOptionKind::Switch || option->kind == CtlOptionKind::Version) &&
                problem->empty())
                *problem = std::string("option ") + option->shown + " takes no value";
            if (option && option->kind == CtlOptionKind::Value && value.empty()) {
                words.push_back("--" + name);
                words.emplace_back();
                continue;
            }
            words.push_back(Kept(word));
        }
        return words;
    }

    // The usage error for a value option that ends the line without its
    // value (the only way the parser stops early); `last` is that word.
    std::string MissingValue(const std::string &last) const
    {
        std::string name;
        std::string rest;
        if (CLI::detail::split_long(last, name, rest))
            name = "--" + name;
        else if (CLI::detail::split_short(last, name, rest))
            name = "-" + name;
        const CtlOption *option = Named(name);
        if (option == nullptr || option->missing == nullptr)
            return "option " + last + " needs a value";
        if (parser.get_option_no_throw(name)->count() > 0)
            return std::string("option ") + option->shown + " given twice";
        return option->missing;
    }
};

} // namespace

int CtlRunCommandLine(int argc, char **argv, CtlSession &session)
{
    CtlCommandLine line;
    std::string problem;
    std::vector<std::string> words = line.Words(argc, argv, &problem);
    if (!problem.empty())
        return session.Usage(problem);
    std::string missingValue;
    try {
        // The parser takes the words last first.
        std::vector<std::string> reversed(words.rbegin(), words.rend());
        line.parser.parse(reversed);
    } catch (const CLI::ParseError &) {
        missingValue = line.MissingValue(words.back());
    }
    // An option the tool does not know makes the whole line wrong, whatever
    // else it asks for.
    for (const std::string &unknown : line.parser.remaining()) {
        // The parser passes on "--", which ends the options, with the words
        // it did not know.
        if (unknown != "--")
            return session.Usage("unknown option " + unknown);
    }

    // The options in the order they were given, each taken as it comes, so
    // that the first problem on the line is the one reported. Each option may
    // be given once: a second value would otherwise quietly replace the
    // first, and a script with a doubled -i would act on another index than
    // its author read. Asking for help twice harms nothing.
    bool help = false;
    std::map<const CLI::Option *, size_t> taken;
    for (const CLI::Option *given : line.parser.parse_order()) {
        const auto found = line.options.find(given);
        if (found == line.options.end())
            continue; // a word
        const CtlOption &option = *found->second;
        const size_t occurrence = taken[given]++;
        if (option.kind == CtlOptionKind::Help) {
            help = true;
            continue;
        }
        if (option.kind == CtlOptionKind::Version) {
            std::printf("xrn5816ctl %s\n", XRN_VERSION_TEXT);
            return CTL_EXIT_OK;
        }
        if (occurrence > 0)
            return session.Usage(std::string("option ") + option.shown + " given twice");
        if (const int status = option.take(session, AsGiven(given->results().at(occurrence))))
            return status;
    }
    if (!missingValue.empty())
        return session.Usage(missingValue);

    words.clear();
    for (const std::string &word : line.commandWords)
        words.push_back(AsGiven(word));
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
