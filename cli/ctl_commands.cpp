/*
 * Holds the table of subcommands and runs those that read, write or restart a module directly;
 * scan, upgrade, config, watch and exporter are handed to functions declared elsewhere. Apart from
 * the port listing, a handler here first checks whatever arguments it takes, then opens the port,
 * does its exchanges and prints the result. The session carries the arguments, the port and the
 * output choice between these steps, and a checked setting travels as a catalogue row plus index.
 * Values go to standard output and notes to standard error, so a script can read the output
 * without filtering it. A handler's return value is the exit status.
 */
#include "ctl_commands.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "com_port_discovery.h"
#include "ctl_config.h"
#include "ctl_exporter.h"
#include "ctl_scan.h"
#include "ctl_upgrade.h"
#include "ctl_values.h"
#include "ctl_watch.h"
#include "xrn_catalogue.h"
#include "xrn_setting_access.h"
#include "xrn_status.h"

namespace {

// RunResetCounter turns this number into text and passes it through CheckTarget, so a counter
// named on the command line meets the same checks as any other setting. std::to_string gives
// decimal, so a refusal there speaks of category 131, not 0x83.
constexpr int32_t kAsiInputCategory = 0x83;
constexpr int32_t kNetworkCategory = 3;
constexpr int32_t kRebootSetting = 5;
// With the setting below, this names the device type, the value ConfirmModuleBeforeRestart reads
// to find out whether a module is there.
constexpr int32_t kDevicePropertiesCategory = 1;
constexpr int32_t kDeviceTypeSetting = 5;
constexpr int64_t kLargestIndex = 0xFFFF; // the frame carries 16 bits

// The Reboot write, which the module does not answer.
bool IsReboot(const XrnSettingRow &row)
{
    return XrnIsRebootWrite(row.category, row.setting);
}

// Writes after which the module restarts: the Application (the module
// starts the one chosen) and the Reboot write.
bool RestartsModule(const XrnSettingRow &row)
{
    // RunSet asks this twice over: before the write, to demand that a module answers first, and
    // after it, to leave out the read-back. A setting that restarts the module but is not named
    // here would be read back while nothing can answer.
    return (row.category == 2 && row.setting == 2) || IsReboot(row);
}

// A setting addressed on the command line, checked against the catalogue.
struct CtlTarget {
    // Points to the catalogue's row and is not freed here. It is null until CheckTarget succeeds
    // or RunListing fills it; Describe and JsonValue dereference it without a test.
    const XrnSettingRow *row = nullptr;
    // Within 0 to 65535 once CheckTarget has passed, and 0 for a category that takes no index.
    int32_t index = 0;
};

// Pads to at least two digits and cuts nothing: 3 gives 0x03, 0x83 gives 0x83. The longest 32-bit
// result, 0xFFFFFFFF, is 10 characters and fits the buffer with its terminator.
std::string Hex2(uint32_t number)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%02X", number);
    return text;
}

// Names the setting for messages, with the index left out where the category has none. Category
// 0x83, setting 4, index 2 gives "category 0x83 setting 4 index 2" followed by the catalogue name
// in parentheses.
std::string Describe(const CtlTarget &target)
{
    std::string text = "category " + Hex2(target.row->category) + " setting " + std::to_string(target.row->setting);
    if (XrnCategoryIndexed(int32_t(target.row->category)))
        text += " index " + std::to_string(target.index);
    return text + " (" + target.row->name + ")";
}

// The index is present even for a category that takes none, where it is 0, so a reader finds the
// same keys in each object. The value stays text for numbers too: a JSON number is commonly read
// as a double, which would round a large 64-bit counter.
QJsonObject JsonValue(const CtlTarget &target, const std::string &value)
{
    return QJsonObject{
        {QStringLiteral("category"), int(target.row->category)},
        {QStringLiteral("setting"), int(target.row->setting)},
        {QStringLiteral("index"), int(target.index)},
        {QStringLiteral("name"), QString::fromUtf8(target.row->name)},
        {QStringLiteral("value"), QString::fromStdString(value)},
    };
}

void PrintJson(const QJsonObject &object)
{
    // The compact form has no line breaks of its own, so with the newline added below each object
    // takes exactly one line and output can be read line by line.
    std::fputs(QJsonDocument(object).toJson(QJsonDocument::Compact).constData(), stdout);
    std::fputc('\n', stdout);
}

// The value alone on one line, or the JSON object of it.
void PrintValue(const CtlSession &session, const CtlTarget &target, const std::string &value)
{
    if (session.json)
        PrintJson(JsonValue(target, value));
    else
        std::printf("%s\n", value.c_str());
}

// Checks CAT, SETTING and -i INDEX; on failure reports the usage error and
// returns its exit status, else CTL_EXIT_OK with `target` filled.
int CheckTarget(const CtlSession &session, const std::string &categoryText, const std::string &settingText,
                CtlTarget *target)
{
    // Parsed as 64 bits and range-checked before narrowing to int32_t. Narrowed first, 0x100000083
    // would turn into 0x83 and address a real category the user never named.
    int64_t category = 0;
    int64_t setting = 0;
    if (!CtlParseInteger(categoryText, &category))
        return session.Usage("category '" + categoryText + "' is not a number");
    if (!CtlParseInteger(settingText, &setting))
        return session.Usage("setting '" + settingText + "' is not a number");
    // The range test comes first, so the cast in the lookup cannot change the number.
    if (category < 0 || category > 0xFF || !XrnFindCategory(int32_t(category)))
        return session.Usage("unknown category " + categoryText);
    // An out-of-range setting number becomes a null row instead of being looked up, which lets one
    // test below refuse it together with a number the catalogue lacks.
    const XrnSettingRow *row =
        setting < 0 || setting > 0xFF ? nullptr : XrnFindSetting(int32_t(category), int32_t(setting));
    // A row whose type has size 0 is refused as if it did not exist, since it has no value to read
    // or write.
    if (!row || XrnTypeSize(row->type) == 0)
        return session.Usage("category " + categoryText + " has no setting " + settingText);
    // A missing -i counts as 0. For a category without an index, an explicit -i 0 therefore
    // passes, while -i 1 is a usage error.
    const int64_t index = session.index.value_or(0);
    if (!XrnCategoryIndexed(int32_t(category)) && index != 0)
        return session.Usage("category " + categoryText + " takes no index");
    if (index < 0 || index > kLargestIndex)
        return session.Usage("index " + std::to_string(index) + " is outside 0 to 65535");
    // Filled after the last check, so a caller that gets an error status still has the empty
    // target. The callers test the status with "if (int status = ...)", which needs CTL_EXIT_OK to
    // be 0.
    target->row = row;
    target->index = int32_t(index);
    return CTL_EXIT_OK;
}

// Reads the target and prints it; the failure names `what`. A read-only
// command's read is retried (CtlSession::ReadRetrying), a read-back after a
// write is not.
int ReadAndPrint(CtlSession &session, const CtlTarget &target, const std::string &what, bool retry)
{
    // Standard output stays empty when the read fails, because the value is formatted and printed
    // after the result has been checked.
    CtlValue value;
    // A read-back goes straight to CtlReadSetting, so a single failed exchange ends the command.
    // The longer text built for the retrying read is the same one the failure message uses.
    const XrnResult result =
        retry ? session.ReadRetrying(*target.row, target.index, &value, what + " of " + Describe(target))
              : CtlReadSetting(*target.row, target.index, &value);
    if (result != XRN_OK)
        return session.Failed(what + " of " + Describe(target), result);
    PrintValue(session, target, CtlFormatValue(*target.row, value));
    return CTL_EXIT_OK;
}

int RunPorts(CtlSession &session)
{
    // Asks the system and opens nothing. With no ports found the plain form prints no line, the
    // JSON form prints an empty "ports" array, and both exit with CTL_EXIT_OK.
    const QStringList ports = FindComPorts();
    if (session.json) {
        PrintJson(QJsonObject{{QStringLiteral("ports"), QJsonArray::fromStringList(ports)}});
        return CTL_EXIT_OK;
    }
    for (const QString &port : ports)
        std::printf("%s\n", qPrintable(port));
    return CTL_EXIT_OK;
}

int RunGet(CtlSession &session)
{
    // Needs two entries in session.args, the count its row in CtlCommands declares. The target is
    // checked before the port is opened, so a mistyped setting is reported without touching the
    // port.
    CtlTarget target;
    if (int status = CheckTarget(session, session.args[0], session.args[1], &target))
        return status;
    if (int status = session.OpenPort())
        return status;
    return ReadAndPrint(session, target, "reading", true);
}

// A write that restarts the module (Reboot, Application) is not read back,
// and the Reboot write awaits no reply, so that it went out says nothing of a
// module being there: before it is sent, a module must answer a read of its
// device type (tried again as a read-only command's reads are). Any reply of
// the module's will do, an error or busy reply too: a module that misbehaves
// is what a reboot is for. A reply without data does not: it is what the
// request itself reads as when it comes back, on a loopback plug or a line
// that echoes, and there the echo of the write would pass for its answer. 0,
// or the exit status of a port on which no module answered (nothing more was
// sent).
int ConfirmModuleBeforeRestart(CtlSession &session, const XrnSettingRow &write)
{
    // Dereferenced two lines down without a test, so category 1 setting 5 has to stay in the
    // catalogue.
    const XrnSettingRow *deviceType = XrnFindSetting(kDevicePropertiesCategory, kDeviceTypeSetting);
    CtlValue value;
    // The value read is thrown away; what counts is which kind of result comes back.
    const XrnResult result = session.ReadRetrying(*deviceType, 0, &value, "reading the device type");
    switch (result) {
    case XRN_OK:
    case XRN_E_ERROR_REPLY:
    case XRN_E_BUSY_REPLY:
    case XRN_GOT_LESS_DATA:
    case XRN_GOT_MORE_DATA:
        return CTL_EXIT_OK;
    // A result not listed above, a time-out for one, counts as no module. A new result code lands
    // here too and blocks the restart until it is added to the list.
    default:
        break;
    }
    // The exit status follows from the failed read, not from the write, which was never tried.
    return session.Failed("no module answered on " + session.PortName().toStdString() + ", the " + write.name +
                              " write was not sent; reading the device type",
                          result);
}

// The command that reads the target again, on the same port, with the
// category and setting as the user gave them.
std::string ReadBackCommand(const CtlSession &session, const CtlTarget &target, const std::string &category,
                            const std::string &setting)
{
    // Builds a line the user can paste into a shell. Category 0x83, setting 4 and index 2 with
    // port /dev/ttyUSB0 give "xrn5816ctl -p /dev/ttyUSB0 get 0x83 4 -i 2".
    std::string command = "xrn5816ctl";
    if (session.portText) {
        const std::string port = session.portText->toStdString();
        // A port made of letters, digits and these few signs is shown bare; with another character
        // in it, such as a space, it is put in quotes. The cast is needed because isalnum is
        // undefined for the negative values a plain char may hold for bytes above 0x7F.
        const bool plain = std::all_of(port.begin(), port.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-:", c) != nullptr;
        });
        std::string quoted;
        // A single quote cannot stand inside a single-quoted shell string, so each one closes the
        // string, adds an escaped quote and opens it again: a'b becomes 'a'\''b' once the outer
        // quotes are on.
        for (const char c : port)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        command += plain ? " -p " + port : " -p '" + quoted + "'";
    }
    command += " get " + category + " " + setting;
    if (XrnCategoryIndexed(int32_t(target.row->category)))
        command += " -i " + std::to_string(target.index);
    return command;
}

// The Reboot write awaits no reply, but a module that refuses it says so at
// once, and one that never got it (lost on the line) answers a read at once
// after the silence in which a restarting module sends its first start-up
// bytes: CTL_EXIT_EXCHANGE after saying so, 0 when the module restarts.
int ReportRestart(CtlSession &session, const std::string &what)
{
    // Call this right after the write, since the wait watches what the module sends from then on.
    // XRN_REPLY_IGNORED changes its meaning here: from the write it is the normal outcome of a
    // request that awaits no reply, from this wait it says that the module is still running.
    const XrnResult restart = XrnAwaitRestart(CTL_RESTART_SILENCE_MS);
    if (restart == XRN_REPLY_IGNORED)
        return session.Failed(what + " (the module answered at once and does not restart; the write may have been "
                                     "lost on the line: send it again)",
                              restart);
    // A result other than these two is taken as a refusal and handed on, so the message names the
    // reply the module gave.
    return restart == XRN_OK ? 0 : session.Failed(what + " (the module refused it and does not restart)", restart);
}

int RunSet(CtlSession &session)
{
    // Needs three entries in session.args. The checks that need no module run first: the target,
    // whether it can be written, the value, and the Reboot value. A command line refused by one of
    // them leaves the port unopened.
    CtlTarget target;
    if (int status = CheckTarget(session, session.args[0], session.args[1], &target))
        return status;
    if (!CtlWritable(*target.row))
        return session.Usage(Describe(target) + " cannot be written by this tool");
    CtlValue value;
    std::string why;
    // The parser gets the row because the type decides which texts are valid; the reason for a
    // refusal comes back in the last argument and is put after the quoted value.
    if (!CtlParseValue(*target.row, session.args[2], &value, &why))
        return session.Usage("value '" + session.args[2] + "': " + why);
    // The Reboot write awaits no reply: what another value does cannot be
    // seen, and the tool would say the module restarts when it may not.
    if (IsReboot(*target.row) && value.number != 1)
        return session.Usage(Describe(target) + " takes the value 1, which restarts the module");
    if (int status = session.OpenPort())
        return status;
    // Kept for the rest of the function: it decides on the check before the write, on which
    // results count as success, and on what is printed at the end.
    const bool restarts = RestartsModule(*target.row);
    if (restarts) {
        // Has to come before the write. Afterwards a restarting module could not answer, and its
        // silence would look the same as an empty port.
        if (int status = ConfirmModuleBeforeRestart(session, *target.row))
            return status;
    }
    const XrnResult result = CtlWriteSetting(*target.row, target.index, value);
    // The typed write refuses a number too large for the setting before it
    // sends anything: a bad value, not a failed exchange.
    if (result == XRN_OUT_OF_RANGE)
        return session.Usage("value " + session.args[2] + " does not fit " + Describe(target) + ": " +
                             CtlResultText(result));
    // XRN_REPLY_IGNORED passes as success just for the writes that restart the module. For another
    // setting it is a failure like the rest, as an answer was due.
    if (result != XRN_OK && !(restarts && result == XRN_REPLY_IGNORED)) {
        const int status = session.Failed("writing " + Describe(target), result);
        // The request went out whole: only its answer is missing.
        if (XrnReplyLost(result)) {
            // A restarting module could not answer the suggested read, so that hint is given for
            // the other settings alone.
            if (restarts)
                std::fprintf(stderr, "xrn5816ctl: the module may have taken the write and be restarting\n");
            else
                std::fprintf(stderr, "xrn5816ctl: the module may have taken the write; read it with: %s\n",
                             ReadBackCommand(session, target, session.args[0], session.args[1]).c_str());
        }
        return status;
    }
    // Reached with this result just for a restarting write, as the test above has returned for the
    // others. An Application write that was answered with XRN_OK skips the wait and is reported as
    // restarting at once.
    if (result == XRN_REPLY_IGNORED) {
        if (int status = ReportRestart(session, "writing " + Describe(target)))
            return status;
    }
    if (restarts) {
        // Nothing answers a read-back while the module restarts.
        if (session.json) {
            // JsonValue supplies the addressing keys, and its empty value is then taken out:
            // nothing was read back, and an empty string could be mistaken for what the module
            // holds.
            QJsonObject json = JsonValue(target, {});
            json.remove(QStringLiteral("value"));
            json.insert(QStringLiteral("restarting"), true);
            PrintJson(json);
        }
        // Goes to standard error, so without --json standard output stays empty and a script does
        // not take the note for a value.
        std::fprintf(stderr, "xrn5816ctl: written; the module restarts and answers again once it is up\n");
        return CTL_EXIT_OK;
    }
    // Prints what the module reports, not what was typed, so a value the module changed or did not
    // take shows up here.
    return ReadAndPrint(session, target, "reading back", false);
}

int RunResetCounter(CtlSession &session)
{
    CtlTarget target;
    // The category is fixed, so the one argument is the setting, and -i is checked along with it.
    if (int status = CheckTarget(session, std::to_string(kAsiInputCategory), session.args[0], &target))
        return status;
    // A counter is recognised by its 64-bit type, not by a list of setting numbers; a setting of
    // another type is refused before the port is opened.
    if (target.row->type != XRN_TYPE_U64)
        return session.Usage(Describe(target) + " is no counter");
    // CheckTarget lets an index go up to 65535, as wide as the frame allows. Input ports are far
    // fewer, so the tighter limit is applied here.
    if (target.index >= XRN_ASI_INPUT_COUNT)
        return session.Usage("input port " + std::to_string(target.index) + " is outside 0 to " +
                             std::to_string(XRN_ASI_INPUT_COUNT - 1));
    if (int status = session.OpenPort())
        return status;
    const XrnResult result = XrnResetCounter(int32_t(target.row->setting), target.index);
    if (result != XRN_OK) {
        const int status = session.Failed("resetting " + Describe(target), result);
        // The request went out whole: only its answer is missing.
        if (XrnReplyLost(result))
            std::fprintf(stderr, "xrn5816ctl: the module may have reset the counter; read it with: %s\n",
                         ReadBackCommand(session, target, "0x83", session.args[0]).c_str());
        return status;
    }
    // Counting may go on between the reset and this read, so the value printed need not be 0.
    return ReadAndPrint(session, target, "reading back", false);
}

// The settings the window shows, in the order it reads them.
struct CtlShownGroup {
    // Each setting listed with a category must be in the catalogue, as RunListing looks it up and
    // uses the row without a test.
    int32_t category;
    // Indexes run from 0 to one less than this, so 4 reads indexes 0, 1, 2 and 3.
    int32_t indexCount; // 1 for plain categories; channels or ports otherwise
    // Read and printed in this order, so moving a number changes the output of info and dump.
    std::vector<int32_t> settings;
};

// Must stay above kDumpGroups, which copies both entries. Objects in one source file are
// initialised in the order they are defined, so the other way round the copy would be made from a
// vector not yet constructed.
const std::vector<CtlShownGroup> kInfoGroups = {
    {1, 1, {1, 3, 4, 5, 6, 8, 9, 10, 11}},
    {2, 1, {1, 2, 3, 5}},
};

// Makes 128 reads in a full run: 9 and 4 from the two shared groups, 11 for category 3, and 13
// settings at 4 indexes for both 0x82 and 0x83. Category 3 leaves out setting 5, which is the
// Reboot write.
const std::vector<CtlShownGroup> kDumpGroups = {
    kInfoGroups[0],
    kInfoGroups[1],
    {3, 1, {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12}},
    {0x82, 4, {3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
    {0x83, 4, {1, 2, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14}},
};

// Reads every setting of the groups in order and prints one line each (or
// one JSON object at the end); stops at the first failed exchange.
int RunListing(CtlSession &session, const std::vector<CtlShownGroup> &groups, bool windowFormat)
{
    // Opened once for the whole listing; the reads below share it.
    if (int status = session.OpenPort())
        return status;
    // Filled with --json alone and printed after the last read, so a failure midway leaves
    // standard output without any JSON. The plain form prints as it goes, and the lines before the
    // failure remain.
    QJsonArray values;
    for (const CtlShownGroup &group : groups) {
        // The index is the outer loop, so every setting of channel 0 comes before the first of
        // channel 1, which keeps the lines of one channel together.
        for (int32_t index = 0; index < group.indexCount; ++index) {
            for (int32_t setting : group.settings) {
                const CtlTarget target{XrnFindSetting(group.category, setting), index};
                CtlValue value;
                // Retried per setting: one damaged reply costs one more exchange, not a new start
                // of the listing.
                const XrnResult result =
                    session.ReadRetrying(*target.row, index, &value, "reading " + Describe(target));
                if (result != XRN_OK)
                    return session.Failed("reading " + Describe(target), result);
                // The two formats differ in looks, not in what is read: info asks for the
                // window's, such as v2.3 for a version, and dump for the one get prints.
                const std::string text =
                    windowFormat ? CtlFormatWindowValue(*target.row, value) : CtlFormatValue(*target.row, value);
                if (session.json) {
                    values.append(JsonValue(target, text));
                    continue;
                }
                std::printf("%s\t%d\t%d\t%s\t%s\n", Hex2(target.row->category).c_str(), int(target.row->setting),
                            int(index), target.row->name, text.c_str());
                // Nobody reads the rest: the lost output is reported at the end.
                if (!CtlFlushOutput())
                    return CTL_EXIT_OK;
            }
        }
    }
    if (session.json)
        PrintJson(QJsonObject{{QStringLiteral("values"), values}});
    return CTL_EXIT_OK;
}

int RunInfo(CtlSession &session)
{
    return RunListing(session, kInfoGroups, true);
}

int RunDump(CtlSession &session)
{
    return RunListing(session, kDumpGroups, false);
}

int RunReboot(CtlSession &session)
{
    // Does the same as "set 3 5 1" by a shorter way: there is no target or value to check, so it
    // starts by opening the port.
    if (int status = session.OpenPort())
        return status;
    // The row is wanted for its name in the message, and it has to be in the catalogue because it
    // is dereferenced here.
    if (int status = ConfirmModuleBeforeRestart(session, *XrnFindSetting(kNetworkCategory, kRebootSetting)))
        return status;
    // Index 0 and value 1, the value RunSet insists on for this setting. Since no reply is
    // awaited, XRN_REPLY_IGNORED is the expected result; XRN_OK is accepted as well, and both go
    // on to ReportRestart, which finds out whether the module really restarts.
    const XrnResult result = XrnSetValue(kNetworkCategory, kRebootSetting, 0, 1);
    if (result != XRN_REPLY_IGNORED && result != XRN_OK)
        return session.Failed("sending the Reboot write", result);
    if (int status = ReportRestart(session, "sending the Reboot write"))
        return status;
    // Printed after the restart has been confirmed, so this object does not appear for a write
    // that was lost or refused.
    if (session.json)
        PrintJson(QJsonObject{{QStringLiteral("reboot"), QStringLiteral("sent")}});
    std::fprintf(stderr, "xrn5816ctl: Reboot sent; the module restarts\n");
    return CTL_EXIT_OK;
}

} // namespace

// Each row gives the name, the usage line, a one-line summary, the long help, the number of
// arguments, whether -i is taken, and the handler. The number must match what the handler uses:
// RunGet reads args[0] and args[1], RunSet goes on to args[2], and neither checks the size. A new
// command needs a row here for CtlFindCommand to find it. The help texts state limits and exit
// statuses as plain text, so a change in behaviour has to be carried over by hand.
const CtlCommand CtlCommands[] = {
    {"ports", "ports", "serial ports found, one per line, in discovery order",
     "Lists the serial ports the system reports, in its order; printer ports\n"
     "(LPT...) are left out. Needs no port and talks to no module.\n",
     0, CtlIndexUse::None, RunPorts},
    {"scan", "scan [PORT...]", "which ports have a module: type, serial number and firmware version",
     "Probes each PORT (every serial port the system lists when none is named;\n"
     "pseudo-terminals only when named) at the same time, up to 32 at once, so\n"
     "the scan takes about one reply time-out for every 32 ports. A probe only\n"
     "reads: the device type, then, where a module answers, its serial number\n"
     "and firmware version; the port's line settings and low-latency mode are\n"
     "given back when it ends. Prints one line per port:\n"
     "  PORT<TAB>TYPE<TAB>SERIAL<TAB>FIRMWARE   a module, texts as the window shows them\n"
     "  PORT<TAB>-<TAB>REASON                    no module identified (no answer, permission\n"
     "                                           denied, in use by another program, not a serial\n"
     "                                           port, a module that refuses the read ...)\n"
     "With --json: {\"ports\":[{\"port\":...,\"found\":true,\"type\":...,\"serial\":...,\n"
     "\"firmware\":...},{\"port\":...,\"found\":false,\"reason\":...}]}.\n"
     "A damaged reply is read again (once; --retries N); silence is not.\n"
     "Exit status 0 when at least one module was found, 1 when none was.\n"
     "Example: xrn5816ctl scan /dev/ttyUSB0 /dev/ttyUSB1\n",
     CTL_ANY_ARG_COUNT, CtlIndexUse::None, CtlRunScan},
    {"info", "info", "category 1 and 2 values, formatted as the window shows them",
     "Reads the device properties (category 1) and the configuration (category 2)\n"
     "and prints one line per setting: category, setting, index, name, value,\n"
     "separated by tabs. Values look as in the window (v2.3, 12.345.678, XRN-5816).\n"
     "A failed exchange is tried again as with 'get'.\n",
     0, CtlIndexUse::None, RunInfo},
    {"get", "get CAT SETTING [-i INDEX]", "read one setting and print its value",
     "Reads one setting and prints its value alone on one line: numbers in\n"
     "decimal, IPv4 dotted, MAC and IPv6 as the window shows them. CAT, SETTING\n"
     "and INDEX are decimal or 0x hexadecimal; INDEX (default 0) is the channel\n"
     "or port of categories 0x80 and up.\n"
     "An exchange that fails on a time-out, a checksum or a malformed reply is\n"
     "tried again (once; --retries N).\n"
     "Example: xrn5816ctl get 0x83 4 -i 2\n",
     2, CtlIndexUse::Optional, RunGet},
    {"set", "set CAT SETTING VALUE [-i INDEX]", "write one setting, read it back, print the value read back",
     "Writes one setting, reads it back and prints the value read back. VALUE is\n"
     "a whole number (decimal or 0x hexadecimal) within the setting's range:\n"
     "0-255, 0-65535 or 0-4294967295 by its size, -2147483648 to 2147483647 for\n"
     "signed settings; dotted IPv4 (four numbers 0-255, nothing after them) for\n"
     "IPv4 settings, IPv6 text for IPv6 settings. A value that does not parse or\n"
     "does not fit the setting is refused and nothing is sent. Neither the write\n"
     "nor the read-back is tried again when it fails.\n"
     "Counters and the MAC address cannot be written. After a write of the\n"
     "Application (2 2) or Reboot (3 5, which takes only 1) the module restarts:\n"
     "nothing is read back, and the write is sent once a module has answered a\n"
     "read of its device type (exit 1 when none does; a line that only echoes\n"
     "the request is no module).\n"
     "Example: xrn5816ctl set 0x82 8 5000 -i 1\n",
     3, CtlIndexUse::Optional, RunSet},
    {"reset-counter", "reset-counter SETTING -i INDEX",
     "reset a category 0x83 counter and print what the module reports",
     "Resets one of the ASI input counters (category 0x83: 5 valid count,\n"
     "6 violation count, 14 bitrate overflow count) of input port INDEX (0-3),\n"
     "then reads the counter back and prints it.\n"
     "Example: xrn5816ctl reset-counter 14 -i 0\n",
     1, CtlIndexUse::Required, RunResetCounter},
    {"dump", "dump", "every setting the window shows: categories 1, 2, 3, 0x82 for channels 0-3, 0x83 for ports 0-3",
     "Reads every setting the window shows and prints one line per setting:\n"
     "category, setting, index, name, value, separated by tabs. Values as 'get'\n"
     "prints them. A failed exchange is tried again as with 'get'.\n",
     0, CtlIndexUse::None, RunDump},
    {"reboot", "reboot", "send the Reboot write",
     "Sends the Reboot write (category 3 setting 5); the module restarts and\n"
     "does not answer it. It is sent once a module has answered a read of its\n"
     "device type (exit 1 when none does), as is 'set 3 5 1'. A module that\n"
     "refuses it answers at once with an error or busy reply and does not\n"
     "restart: exit 1, naming the reply. A restarting module falls silent and\n"
     "sends start-up bytes; one that sends nothing for 2.5 s is read once\n"
     "more: answered at once, the write was lost and the module does not\n"
     "restart (exit 1, XRN_REPLY_IGNORED; send it again).\n",
     0, CtlIndexUse::None, RunReboot},
    {"upgrade", "upgrade FILE", "upload a firmware image, wait for the restart, print the new firmware version",
     "Uploads FILE (a firmware image, *.xrn) unchanged in 1024-byte parts by the\n"
     "upgrade procedure of the module's device type, follows the module through\n"
     "programming and verification, then waits for it to restart (up to 60 s)\n"
     "and prints the firmware version it runs, as the window shows it (v2.3).\n"
     "A module that answers at once after the closing Reboot write, with nothing\n"
     "that shows a restart, gets the write once more; if that one does nothing\n"
     "either, the run fails at the restart (XRN_REPLY_IGNORED). A refused\n"
     "Reboot write (an error or busy reply) is sent once more too; refused\n"
     "again, the run fails at the restart with the reply's result. So is one\n"
     "that could not be sent (the adapter pulled just before it), once the\n"
     "port is back and the module answers.\n"
     "On a terminal standard error shows a progress bar (phase, percentage, bytes\n"
     "sent, time left); otherwise one line per phase.\n"
     "With --json: one object with result (XRN_OK only when the whole run\n"
     "succeeded, else the code of the step that failed), failed (null, or the\n"
     "step that failed: \"upload\", \"restart\" or \"firmware\"), uploaded (the\n"
     "image went through), bytes, parts, restarted, firmware.\n"
     "A missing, unreadable or empty FILE, one that is no regular file, or one\n"
     "over 65535 parts (67107840 bytes) is refused (exit status 2, nothing\n"
     "sent); a failed upload exits 1 and names the result code. A failed or\n"
     "interrupted upload leaves the module as it stopped; run the upgrade\n"
     "again.\n"
     "Example: xrn5816ctl -p /dev/ttyUSB0 upgrade xrn5816_v2_4.xrn\n",
     1, CtlIndexUse::None, CtlRunUpgrade},
    {"config", "config save|diff|apply FILE [--dry-run]",
     "keep every setting the window writes in a file; compare a module with it, or apply it",
     "save FILE   reads every setting the window can write (categories 2 and 3,\n"
     "            0x82 for channels 1-4, 0x83 for ports 1-4) and writes them to FILE\n"
     "            (INI text), with the module's type, serial number, firmware\n"
     "            version and production date in [Cat0x01_Device_properties].\n"
     "            A FILE that cannot be made is found before anything is read\n"
     "            (exit status 2); one that cannot be written whole after the\n"
     "            reads (a full disk) is left as it was (exit status 5).\n"
     "diff FILE   prints each setting whose module value differs from the file:\n"
     "              SECTION/KEY: module VALUE, file VALUE\n"
     "            exit status 0 when none differ, 4 when some do.\n"
     "apply FILE  writes the settings that differ and reads each back, printing\n"
     "              written: SECTION/KEY: OLD -> NEW\n"
     "            Volatile storage first, then switches that turn something off,\n"
     "            the other settings, and switches that turn something on; ends\n"
     "            with \"Persist all settings\" when it wrote anything while Volatile\n"
     "            storage is on. The Application is never written (a change\n"
     "            restarts the module): it is reported when it differs. A write the\n"
     "            module refuses is reported and the others still applied (exit\n"
     "            status 1); any other failed exchange stops it, a write the module\n"
     "            may have taken reported first ('written, not read back', 'may\n"
     "            have been written'), and with Volatile storage on it says how many\n"
     "            writes are not known to be stored. With --dry-run nothing is\n"
     "            written: 'would write' lines ('may write' for the static IPv4\n"
     "            settings when DHCP would be switched off).\n"
     "            Nothing is written while the module runs its failsafe application,\n"
     "            nor when a setting cannot be read: every one is read first.\n"
     "diff and apply first check the whole file (every key present, none unknown,\n"
     "values in range, addresses well formed): any problem exits 2, every problem\n"
     "listed, nothing sent. While the file has DHCP on (04_DHCP_enabled=1) the\n"
     "IPv4 address, subnet and gateway are the module's lease and are neither\n"
     "compared nor written.\n"
     "Example: xrn5816ctl -p /dev/ttyUSB0 config save site-a.ini\n",
     2, CtlIndexUse::None, CtlRunConfig},
    {"watch", "watch [--interval SECONDS] [--count N]",
     "poll the inputs' status, rates and counters and show them live",
     "Polls the module every SECONDS (default 1, at least 0.2): for each of the\n"
     "four ASI inputs (category 0x83, numbered 1-4 as the window numbers them)\n"
     "the status, the current state, the TS rate, #Valid, #Violations and\n"
     "#Dropped (bitrate overflow count), and the channel settings status\n"
     "(category 3 setting 12). --count N stops after N polls; otherwise it runs\n"
     "until interrupted (Ctrl+C ends it, the port given back).\n"
     "On a terminal: a table redrawn in place with each counter's increase since\n"
     "the last poll and its rate per second; an input without a valid signal or\n"
     "whose #Dropped grew is shown in red, or marked with '!' when NO_COLOR is\n"
     "set. After a failed poll the table stays and says which poll it is.\n"
     "Otherwise, or with --json: one JSON object per poll and line: time (UTC),\n"
     "poll, result, inputs (input, status, state, ts_rate, and the counters\n"
     "valid, violations, dropped as strings; from the second poll on increase\n"
     "and per_second; trouble when the input stands out), channel_status, and\n"
     "seconds since the last successful poll. A failed poll prints\n"
     "{\"time\",\"poll\",\"result\",\"error\"} with the result code and the next\n"
     "poll goes on; a port that goes away is let go at once and opened again at\n"
     "the next poll.\n"
     "Exit status after --count N polls: 0, or 1 when the last poll failed.\n"
     "Example: xrn5816ctl -p /dev/ttyUSB0 watch --interval 0.5\n",
     0, CtlIndexUse::None, CtlRunWatch},
    {"exporter", "exporter [--listen ADDR:PORT] [--min-interval SECONDS]",
     "serve the module's status to Prometheus over HTTP (/metrics)",
     "Serves GET /metrics in the Prometheus text exposition format on ADDR:PORT\n"
     "(default 127.0.0.1:9816; an IPv6 address in brackets, [::1]:9816; port 0\n"
     "takes a free port). The address and port served are printed on standard\n"
     "error. GET / is a short page linking to /metrics; other paths get 404,\n"
     "other methods on these two 405, requests with a body or oversized headers\n"
     "are refused.\n"
     "Each scrape polls the module once (the values 'watch' reads, and its type,\n"
     "serial number and firmware version); a scrape that comes less than\n"
     "--min-interval SECONDS (default 1, at least 0.2) after the last poll began\n"
     "is answered from it (one in the interval's last tenth, at most its last\n"
     "250 ms, waits for a poll of its own), and scrapes that come during a poll\n"
     "share it: the port sees one exchange at a time. While the module does not\n"
     "answer, xrn5816_up is 0 and the exporter goes on serving; a port that goes\n"
     "away is let go at once and opened again at the next scrape.\n"
     "Metrics: xrn5816_up, xrn5816_info{type,serial,firmware},\n"
     "per input (input=\"1\"..\"4\"): xrn5816_asi_ts_rate_bits_per_second,\n"
     "xrn5816_asi_valid_packets_total, xrn5816_asi_violations_total,\n"
     "xrn5816_asi_dropped_packets_total, xrn5816_asi_status, xrn5816_asi_active;\n"
     "xrn5816_channel_settings_valid, xrn5816_scrape_duration_seconds,\n"
     "xrn5816_exchange_failures_total{result}.\n"
     "Runs until stopped (SIGTERM, Ctrl+C). Exit status 3 when the port does not\n"
     "open or the address cannot be listened on.\n"
     "Example: xrn5816ctl -p /dev/ttyUSB0 exporter --listen 0.0.0.0:9816\n",
     0, CtlIndexUse::None, CtlRunExporter},
};

// Worked out from the array, so it follows when a row is added or removed.
const int CtlCommandCount = int(sizeof CtlCommands / sizeof CtlCommands[0]);

// The name must match in full and in case: "get" is found, "Get" and "ge" are not. The pointer
// leads into the static table, so it stays valid for the whole run and is not freed; an unknown or
// empty name gives null, which the caller has to test.
const CtlCommand *CtlFindCommand(const std::string &name)
{
    for (const CtlCommand &command : CtlCommands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}
