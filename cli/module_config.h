// A module's whole configuration: every setting the window can write, read
// from the module, kept in a configuration file, compared with the module
// and written back to it. No output of its own: the command-line tool (and
// the window) decide how to show what happens.
//
// The file is INI text read and written by Qt's QSettings: Qt Core is
// already a dependency of the tool and the window, QSettings is well kept
// and reads what a technician's editor leaves (comments, blanks, either
// line ending), and INI is a text a technician can read, edit and keep under
// version control without learning a format. One section per window group
// (per channel and per port for categories 0x82 and 0x83), one key per
// setting, named by the window's field label with its setting number in
// front ("08_UDP_port"), values in the window's text forms. QSettings keeps
// sections and keys sorted, so the numbers in the names also keep the file
// in the window's order.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

#include "ctl_values.h"
#include "xrn_catalogue.h"
#include "xrn_result.h"

// What apply does with a setting.
enum class ConfigRole {
    Setting,     // written when it differs
    Switch,      // turns something on or off: written before the other settings when it turns it off, after them
                 // when it turns it on
    Dhcp,        // a Switch; while the file has it on, the static IPv4 addresses are neither compared nor written
    StaticIpv4,  // a Setting that the module shows as the DHCP lease while DHCP is on
    Storage,     // Volatile storage: written before every other setting
    Application, // compared and reported, never written: a change restarts the module
};

struct ConfigEntry {
    const XrnSettingRow *row;
    int32_t index; // channel or port 0-3; 0 for categories 2 and 3
    QString section;
    QString key;
    ConfigRole role;

    // "section/key", as diff and apply name the setting.
    QString Name() const { return section + QLatin1Char('/') + key; }
};

// Every setting of a configuration, in the order of the file.
const std::vector<ConfigEntry> &ConfigEntries();

// One value per entry of ConfigEntries, in its order.
using ConfigValues = std::vector<CtlValue>;

// The module a configuration was saved from, as the window shows it; the
// file keeps it for the record and nothing reads it back.
struct ConfigIdentity {
    std::string firmware;
    std::string serialNumber;
    std::string type;
    std::string productionDate;
};

// Reads one setting (the command-line tool tries a damaged exchange again).
using ConfigReader = std::function<XrnResult(const XrnSettingRow &row, int32_t index, CtlValue *value)>;

// The section of the file that holds the identity.
extern const char CONFIG_IDENTITY_SECTION[];

// The value as the file and the reports show it: the window's text forms.
std::string ConfigText(const ConfigEntry &entry, const CtlValue &value);

// True when the two values of the entry's setting are equal.
bool ConfigSameValue(const ConfigEntry &entry, const CtlValue &a, const CtlValue &b);

// Reads the identity and every setting, in the file's order. On failure
// returns the failed read's result with *failedRead naming it ("reading
// section/key"); the outputs then hold what was read so far.
XrnResult ConfigReadModule(const ConfigReader &read, ConfigIdentity *identity, ConfigValues *values,
                           std::string *failedRead);

// Writes the file: `header` (comment lines, each without its "; "), the
// identity section and every setting. Replaces FILE whole or leaves it as it
// was. False with *why set when it cannot be written.
bool ConfigWriteFile(const QString &path, const QStringList &header, const ConfigIdentity &identity,
                     const ConfigValues &values, QString *why);

// Reads the file and checks all of it: a file that cannot be read or is no
// INI text, keys that are missing, unknown or given twice, values that do not
// parse or do not fit their setting (the tool's value rules, ctl_values.h).
// The identity section is not looked at. True with *values filled when
// nothing is wrong; false with every problem in *problems ("section/key: what
// is wrong", the file's own text with its control characters as \xNN).
bool ConfigReadFile(const QString &path, ConfigValues *values, QStringList *problems);

// Whether `value`, read from the module for `row`, is its Application and
// names the failsafe one: nothing is written to such a module.
bool ConfigShowsFailsafe(const XrnSettingRow &row, const CtlValue &value);

// Whether the entry is compared with the module for a file holding `file`:
// all but the static IPv4 addresses while the file has DHCP on.
bool ConfigCompared(const ConfigEntry &entry, const ConfigValues &file);

// The comment lines at the top of a saved file: which program saved it
// from which port and when, and how the file is laid out and used.
QStringList ConfigFileHeader(const QString &program, const QString &port);

// A setting whose module value differs from the file's.
struct ConfigDifference {
    const ConfigEntry *entry;
    CtlValue module;
    CtlValue file;
};

// Reads every setting the file's values are compared on (ConfigCompared),
// in the order of the file, and lists those that differ. On a failed read
// returns its result with *failedRead naming it; *differences then holds
// what was found so far.
XrnResult ConfigDiffer(const ConfigValues &file, const ConfigReader &read, std::vector<ConfigDifference> *differences,
                       std::string *failedRead);

// One event of an apply (or of its dry run), in the order they happen.
struct ConfigStep {
    enum Kind {
        Written,       // written, and the read-back matches the file
        WrittenUnread, // the module answered the write, its read-back failed: the apply stops after it
        MaybeWritten,  // the write's reply was lost or damaged (result): the module may have taken it; the apply
                       // stops after it
        WouldWrite,    // dry run: differs, would be written
        MayWrite,      // dry run that would turn DHCP off: a static IPv4 address, written if the stored one
                       // (which the module does not show while DHCP is on) differs
        Refused,       // the module refused the write (result), or read back another value (readBack)
        NotWritten,    // the Application differs: apply never writes it
        Persisted,     // "Persist all settings" sent (entry null)
        WouldPersist   // dry run: it would be sent (entry null)
    };
    Kind kind;
    const ConfigEntry *entry;
    CtlValue module;   // the module's value before
    CtlValue file;     // the file's value
    CtlValue readBack; // Refused with XRN_OK: what the module read back
    XrnResult result;  // Refused, MaybeWritten: the write's result
    // Written (or maybe written) while Volatile storage was on: held in the
    // module's memory only until Persist all settings. Volatile storage
    // itself is stored at once.
    bool unstored = false;
};

// How an apply ended.
struct ConfigApplyEnd {
    XrnResult result = XRN_OK; // a failed exchange that stopped the apply, else XRN_OK
    std::string failedWhat;    // what that exchange was
    bool failsafe = false;     // stopped before any write: the module runs its failsafe application
    int written = 0;           // WrittenUnread and MaybeWritten count too
    int refused = 0;
    bool volatileStorage = false; // Volatile storage was on (in the module or the file) when writes began
    int unstored = 0;             // the steps of `written` that are unstored until Persist all settings
};

// Makes the module match `file`: reads each setting in a safe order (Volatile
// storage first; switches that turn something off; the other settings;
// switches that turn something on), writes only those that differ, reads
// each back (every read through `read`). The Application is compared and
// reported, never written. A write the module refuses (error or busy reply,
// or another value read back) is reported and the apply goes on; any other
// failed exchange stops it, a failed read-back after its write is reported
// (WrittenUnread), and so is a write whose reply was lost (MaybeWritten).
// When anything was written and Volatile storage was on before or is on
// after, it ends with "Persist all settings". Nothing is written to a module
// that runs its failsafe application. With `dryRun` no write is sent: the
// steps say what would be written. Every step goes to `report`.
ConfigApplyEnd ConfigApply(const ConfigValues &file, bool dryRun, const ConfigReader &read,
                           const std::function<void(const ConfigStep &)> &report);
