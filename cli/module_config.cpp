#include "module_config.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QTemporaryFile>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <set>

#include "device_property_text.h"
#include "xrn_setting_access.h"

const char CONFIG_IDENTITY_SECTION[] = "Cat0x01_Device_properties";

namespace {

constexpr int32_t kConfigurationCategory = 2;
constexpr int32_t kPersistAllSetting = 4;
constexpr uint64_t kNormalApplication = 1;

struct KeyRow {
    int32_t setting;
    const char *key;
    ConfigRole role;
};

struct GroupRow {
    int32_t category;
    int32_t count;       // channels or ports; 1 for a plain category
    const char *section; // "%1" stands for the channel or port number 1-4, as the window counts them
    std::vector<KeyRow> keys;
};

// What the window's set buttons and its Change IP Address dialog write, by
// group, with the window's labels. Not here: Reboot, Persist all and the
// counter resets, which are actions, not settings.
const std::vector<GroupRow> kGroups = {
    {2,
     1,
     "Cat0x02_Configuration",
     {{2, "02_Application", ConfigRole::Application}, {3, "03_Volatile_Storage", ConfigRole::Storage}}},
    {3,
     1,
     "Cat0x03_Network",
     {{1, "01_IPv4_address", ConfigRole::StaticIpv4},
      {2, "02_IPv4_subnet", ConfigRole::StaticIpv4},
      {3, "03_IPv4_gateway", ConfigRole::StaticIpv4},
      {4, "04_DHCP_enabled", ConfigRole::Dhcp},
      {7, "07_IP_Version", ConfigRole::Setting},
      {8, "08_IPv6_address", ConfigRole::Setting},
      {9, "09_IPv6_prefix", ConfigRole::Setting},
      {10, "10_IPv6_gateway", ConfigRole::Setting},
      {11, "11_Port_enable", ConfigRole::Switch}}},
    {0x82,
     4,
     "Cat0x82_IP_transmit_channel_%1",
     {{3, "03_FEC_enable", ConfigRole::Switch},
      {4, "04_FEC_cols", ConfigRole::Setting},
      {5, "05_FEC_rows", ConfigRole::Setting},
      {6, "06_IPv4", ConfigRole::Setting},
      {8, "08_UDP_port", ConfigRole::Setting},
      {9, "09_TP_per_IP", ConfigRole::Setting},
      {10, "10_Protocol", ConfigRole::Setting},
      {13, "13_Time_to_live", ConfigRole::Setting},
      {14, "14_IPv6", ConfigRole::Setting},
      {15, "15_FEC_dimension", ConfigRole::Setting}}},
    {0x83,
     4,
     "Cat0x83_ASI_input_port_%1",
     {{1, "01_Packet_size", ConfigRole::Setting},
      {8, "08_Enable", ConfigRole::Switch},
      {9, "09_Polarity", ConfigRole::Setting},
      {10, "10_Max_bitrate", ConfigRole::Setting}}},
};

// The identity: category 1 settings shown as the window shows them.
const struct {
    int32_t setting;
    const char *key;
    std::string ConfigIdentity::*field;
} kIdentityKeys[] = {
    {3, "03_Firmware", &ConfigIdentity::firmware},
    {4, "04_Serial_number", &ConfigIdentity::serialNumber},
    {5, "05_Type", &ConfigIdentity::type},
    {8, "08_Prod_date", &ConfigIdentity::productionDate},
};

std::vector<ConfigEntry> BuildEntries()
{
    std::vector<ConfigEntry> entries;
    for (const GroupRow &group : kGroups) {
        for (int32_t index = 0; index < group.count; ++index) {
            QString section = QString::fromLatin1(group.section);
            if (group.count > 1)
                section = section.arg(index + 1);
            for (const KeyRow &key : group.keys)
                entries.push_back({XrnFindSetting(group.category, key.setting), index, section,
                                   QString::fromLatin1(key.key), key.role});
        }
    }
    return entries;
}

// A switch, DHCP among them, is on at 1 and off at any other value, as the
// window and the module read it.
bool SwitchOn(const CtlValue &value)
{
    return value.number == 1;
}

bool IsSwitchedOn(const ConfigEntry &entry, const CtlValue &value)
{
    return (entry.role == ConfigRole::Switch || entry.role == ConfigRole::Dhcp) && SwitchOn(value);
}

bool IsSwitchedOff(const ConfigEntry &entry, const CtlValue &value)
{
    return (entry.role == ConfigRole::Switch || entry.role == ConfigRole::Dhcp) && !SwitchOn(value);
}

const CtlValue *ValueOfRole(const ConfigValues &values, ConfigRole role)
{
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    for (size_t i = 0; i < entries.size() && i < values.size(); ++i) {
        if (entries[i].role == role)
            return &values[i];
    }
    return nullptr;
}

// The entries in the order apply handles them.
std::vector<size_t> ApplyOrder(const ConfigValues &file)
{
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    std::vector<size_t> order;
    auto take = [&](auto &&wanted) {
        for (size_t i = 0; i < entries.size(); ++i) {
            if (wanted(entries[i], file[i]))
                order.push_back(i);
        }
    };
    take([](const ConfigEntry &e, const CtlValue &) { return e.role == ConfigRole::Application; });
    take([](const ConfigEntry &e, const CtlValue &) { return e.role == ConfigRole::Storage; });
    take(IsSwitchedOff);
    take([&](const ConfigEntry &e, const CtlValue &) {
        return (e.role == ConfigRole::Setting || e.role == ConfigRole::StaticIpv4) && ConfigCompared(e, file);
    });
    take(IsSwitchedOn);
    return order;
}

// A module's refusal of a write, as opposed to a failure of the line.
bool IsRefusal(XrnResult result)
{
    return result == XRN_E_ERROR_REPLY || result == XRN_E_BUSY_REPLY;
}

// Control and format characters as \xNN: an escape sequence would act on
// the user's terminal, a direction mark would turn the text around, a line
// break would end a comment line of the file. With `most` 0 or more, no more
// than about that many characters, then "...".
QString EscapedControls(const QString &text, qsizetype most = -1)
{
    QString escaped;
    for (const QChar c : text) {
        if (most >= 0 && escaped.size() >= most) {
            escaped += QStringLiteral("...");
            break;
        }
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            escaped += QStringLiteral("\\x") + QString::number(c.unicode(), 16).toUpper().rightJustified(2, u'0');
        else
            escaped += c;
    }
    return escaped;
}

// A value QSettings read as text; one with a comma comes back as a list.
QString StoredText(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(',') : stored.toString();
}

} // namespace

const std::vector<ConfigEntry> &ConfigEntries()
{
    static const std::vector<ConfigEntry> entries = BuildEntries();
    return entries;
}

std::string ConfigText(const ConfigEntry &entry, const CtlValue &value)
{
    return CtlFormatValue(*entry.row, value);
}

bool ConfigSameValue(const ConfigEntry &entry, const CtlValue &a, const CtlValue &b)
{
    if (entry.row->type == XRN_TYPE_IPV6)
        return std::memcmp(a.bytes, b.bytes, sizeof a.bytes) == 0;
    return a.number == b.number;
}

bool ConfigShowsFailsafe(const XrnSettingRow &row, const CtlValue &value)
{
    for (const ConfigEntry &entry : ConfigEntries()) {
        if (entry.role == ConfigRole::Application)
            return entry.row == &row && value.number != kNormalApplication;
    }
    return false;
}

bool ConfigCompared(const ConfigEntry &entry, const ConfigValues &file)
{
    if (entry.role != ConfigRole::StaticIpv4)
        return true;
    const CtlValue *dhcp = ValueOfRole(file, ConfigRole::Dhcp);
    return dhcp == nullptr || !SwitchOn(*dhcp);
}

XrnResult ConfigReadModule(const ConfigReader &read, ConfigIdentity *identity, ConfigValues *values,
                           std::string *failedRead)
{
    for (const auto &key : kIdentityKeys) {
        CtlValue value;
        const XrnResult result = read(*XrnFindSetting(1, key.setting), 0, &value);
        if (result != XRN_OK) {
            *failedRead = std::string("reading ") + CONFIG_IDENTITY_SECTION + "/" + key.key;
            return result;
        }
        identity->*key.field = DevicePropertyText(key.setting, uint32_t(value.number));
    }
    values->clear();
    for (const ConfigEntry &entry : ConfigEntries()) {
        CtlValue value;
        const XrnResult result = read(*entry.row, entry.index, &value);
        if (result != XRN_OK) {
            *failedRead = "reading " + entry.Name().toStdString();
            return result;
        }
        values->push_back(value);
    }
    return XRN_OK;
}

namespace {

// A file of the program's own next to FILE, under a short name: FILE's own
// name may be as long as the file system takes, with no room for a suffix.
// When FILE is a link, next to the file it names, which QSaveFile replaces:
// the link's own folder may be read-only or on another disk.
QString ScratchFileBeside(const QString &path)
{
    QFileInfo file(path);
    for (int links = 0; links < 40 && file.isSymLink(); ++links)
        file = QFileInfo(file.symLinkTarget());
    return file.absolutePath() + QStringLiteral("/.xrn5816-config-XXXXXX");
}

// Whether `text` holds the identity and every value, read back as a reader
// of the file will read it. QSettings does not always report a failed write:
// on a full disk it left an empty file with its status saying no error. The
// text is read from a file of its own (a name QSettings has never cached),
// next to FILE, so that a disk too full to hold it fails here too.
bool WrittenWhole(const QString &path, const QByteArray &text, const ConfigIdentity &identity,
                  const ConfigValues &values, QString *why)
{
    QTemporaryFile check(ScratchFileBeside(path));
    if (!check.open() || check.write(text) != text.size() || !check.flush()) {
        *why = check.errorString();
        return false;
    }
    check.close();
    const QSettings settings(check.fileName(), QSettings::IniFormat);
    bool whole = settings.status() == QSettings::NoError;
    const QString identityPrefix = QString::fromLatin1(CONFIG_IDENTITY_SECTION) + QLatin1Char('/');
    for (const auto &key : kIdentityKeys)
        whole = whole && StoredText(settings.value(identityPrefix + QString::fromLatin1(key.key))) ==
                             QString::fromStdString(identity.*key.field);
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    for (size_t i = 0; i < entries.size() && i < values.size(); ++i)
        whole = whole && StoredText(settings.value(entries[i].Name())) ==
                             QString::fromStdString(ConfigText(entries[i], values[i]));
    if (!whole)
        *why = QStringLiteral("the settings could not be written whole (is the disk full?)");
    return whole;
}

} // namespace

bool ConfigWriteFile(const QString &path, const QStringList &header, const ConfigIdentity &identity,
                     const ConfigValues &values, QString *why)
{
    // Only a regular file is replaced: a device such as /dev/null, a pipe or
    // a socket named as FILE would be replaced by a file of ours.
    const QFileInfo existing(path);
    if (existing.exists() && !existing.isFile()) {
        *why = QStringLiteral("not a regular file");
        return false;
    }
    // QSettings writes the settings into a file of its own, next to FILE; the
    // header goes in front of them and the whole replaces FILE at once.
    QTemporaryFile settingsFile(ScratchFileBeside(path));
    if (!settingsFile.open()) {
        *why = settingsFile.errorString();
        return false;
    }
    settingsFile.close();
    {
        QSettings settings(settingsFile.fileName(), QSettings::IniFormat);
        settings.beginGroup(QString::fromLatin1(CONFIG_IDENTITY_SECTION));
        for (const auto &key : kIdentityKeys)
            settings.setValue(QString::fromLatin1(key.key), QString::fromStdString(identity.*key.field));
        settings.endGroup();
        const std::vector<ConfigEntry> &entries = ConfigEntries();
        for (size_t i = 0; i < entries.size() && i < values.size(); ++i)
            settings.setValue(entries[i].Name(), QString::fromStdString(ConfigText(entries[i], values[i])));
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            *why = QStringLiteral("the settings could not be written");
            return false;
        }
    }
    // QSettings has replaced the file it wrote: it is read by its name.
    QFile written(settingsFile.fileName());
    if (!written.open(QIODevice::ReadOnly)) {
        *why = written.errorString();
        return false;
    }
    QByteArray text;
    for (const QString &line : header)
        text += "; " + EscapedControls(line).toUtf8() + '\n';
    text += '\n' + written.readAll();
    if (!WrittenWhole(path, text, identity, values, why))
        return false;

    // The file that is replaced keeps its owner and group (its permissions
    // QSaveFile keeps itself): saved with sudo over a technician's own file,
    // it became root's, and the technician could no longer edit it. Where
    // the system does not let the program give the file away, it stays the
    // program's user's, as a new file would.
    struct stat old {
    };
    const bool replaces = ::stat(QFile::encodeName(path).constData(), &old) == 0 && S_ISREG(old.st_mode);
    // The flush reports a failed write of the last bytes, which the commit
    // alone lets through.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *why = file.errorString();
        return false;
    }
    if (replaces && (old.st_uid != ::geteuid() || old.st_gid != ::getegid()))
        static_cast<void>(::fchown(file.handle(), old.st_uid, old.st_gid));
    if (file.write(text) != text.size() || !file.flush() || !file.commit()) {
        *why = file.errorString();
        return false;
    }
    return true;
}

namespace {

// A text of the file as a message may show it: its control and format
// characters as \xNN, and no more than a line's worth of it.
QString ShownFileText(const QString &text)
{
    return EscapedControls(text, 80);
}

// A section or key of the file as QSettings reads it: "\\" stands for "/",
// "%XX" and "%UXXXX" for the character of that hexadecimal code.
QString UnescapedIniName(const QString &text)
{
    QString name;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\')) {
            name += QLatin1Char('/');
            ++i;
            continue;
        }
        if (c == QLatin1Char('%') && i + 1 < text.size()) {
            const bool wide = text.at(i + 1) == QLatin1Char('U');
            const qsizetype first = i + (wide ? 2 : 1);
            const qsizetype digits = wide ? 4 : 2;
            bool ok = false;
            const uint code = first + digits <= text.size() ? text.mid(first, digits).toUInt(&ok, 16) : 0;
            if (ok) {
                name += QChar(char16_t(code));
                i = first + digits;
                continue;
            }
        }
        name += c;
        ++i;
    }
    return name;
}

// "section/key" as QSettings names it: no empty parts between, before or
// after the slashes.
QString SettingName(const QString &section, const QString &key)
{
    QStringList parts = (section + QLatin1Char('/') + key).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('/'));
}

// One line of an INI text as QSettings reads it: a line ends at LF or CR,
// except inside double quotes or after a backslash (which joins the next
// line to it); a ';' outside quotes ends it (the rest is a comment); lines
// that start with ';' or '#' are comments and give no line.
struct IniLine {
    QByteArray text;
    qsizetype equals = -1; // the first '=' outside quotes, in `text`
};

// An INI text and its lines. A line that starts with '#' is a comment too,
// as in most INI files; QSettings does not take it for one ("# a = b" is a
// key "# a", and a quote in it carries the line on to the next quote), so in
// `text`, the text for QSettings to read, its '#' is a ';'.
struct IniText {
    QByteArray text;
    std::vector<IniLine> lines;
    bool hashComments = false; // `text` has such a ';'
};

// The blanks QSettings skips before a line: not form feed or vertical tab.
bool IsIniSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

IniText ReadIniText(QByteArray data)
{
    if (data.startsWith("\xEF\xBB\xBF"))
        data.remove(0, 3);
    std::vector<IniLine> lines;
    bool hashComments = false;
    const qsizetype size = data.size();
    qsizetype at = 0;
    while (at < size) {
        qsizetype start = at;
        while (start < size && IsIniSpace(data.at(start)))
            ++start;
        qsizetype i = start;
        qsizetype equals = -1;
        bool inQuotes = false;
        while (i < size) {
            const char c = data.at(i++);
            if (c == '=') {
                if (!inQuotes && equals < 0)
                    equals = i - 1;
            } else if (c == '\n' || c == '\r') {
                if (i == start + 1) {
                    ++start;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            } else if (c == '\\') {
                if (i < size) {
                    const char escaped = data.at(i++);
                    if (i < size) {
                        const char next = data.at(i);
                        if ((escaped == '\n' && next == '\r') || (escaped == '\r' && next == '\n'))
                            ++i;
                    }
                }
            } else if (c == '"') {
                inQuotes = !inQuotes;
            } else if (c == ';' || (c == '#' && i == start + 1)) {
                if (i == start + 1) {
                    hashComments = hashComments || c == '#';
                    data[i - 1] = ';';
                    while (i < size && data.at(i) != '\n' && data.at(i) != '\r')
                        ++i;
                    while (i < size && IsIniSpace(data.at(i)))
                        ++i;
                    start = i;
                } else if (!inQuotes) {
                    --i;
                    break;
                }
            }
        }
        at = i;
        if (i > start)
            lines.push_back({data.mid(start, i - start), equals < 0 ? -1 : equals - start});
    }
    return {data, lines, hashComments};
}

// A key line of an INI text: its name ("section/key") as QSettings reads it
// (IniLines; a section's name ends at its ']', names are unescaped) and its
// value as the file spells it.
struct IniEntry {
    QString name;
    QByteArray value;
};

std::vector<IniEntry> IniEntries(const std::vector<IniLine> &lines)
{
    QString section;
    std::vector<IniEntry> entries;
    for (const IniLine &line : lines) {
        if (line.text.startsWith('[')) {
            const qsizetype close = line.text.indexOf(']');
            section = UnescapedIniName(QString::fromUtf8(line.text.mid(1, close < 0 ? -1 : close - 1).trimmed()));
            if (section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0)
                section.clear();
            continue;
        }
        // A line with no '=' gives no key; one that starts with '=' gives a
        // value to an empty key, which QSettings reads as well.
        if (line.equals < 0)
            continue;
        // QSettings trims the key of every blank (form feed and vertical
        // tab too) on both sides: "08_UDP_port\v" is its "08_UDP_port".
        const QByteArray key = line.text.left(line.equals).trimmed();
        entries.push_back(
            {SettingName(section, UnescapedIniName(QString::fromUtf8(key))), line.text.mid(line.equals + 1)});
    }
    return entries;
}

// The keys that the file gives more than once. QSettings keeps the last of
// them without a word; a file that says two things of one setting is refused
// instead, so that what is written is never a guess.
QStringList RepeatedKeys(const std::vector<IniEntry> &entries)
{
    QSet<QString> seen;
    QStringList repeated;
    for (const IniEntry &entry : entries) {
        if (seen.contains(entry.name)) {
            if (!repeated.contains(entry.name))
                repeated.append(entry.name);
        } else {
            seen.insert(entry.name);
        }
    }
    return repeated;
}

// Values with an '@' or a backslash, as problems. No value of this file has
// either, and QSettings reads "@Variant(...)", "@ByteArray(...)" and the like
// (also when spelt with escapes) as encoded data of any type and depth: a
// number written as such data was taken, and data nested deep enough ended
// the program. Such a file is refused before QSettings reads a value of it.
QStringList EncodedValues(const std::vector<IniEntry> &entries)
{
    QStringList problems;
    for (const IniEntry &entry : entries) {
        if (entry.value.contains('@') || entry.value.contains('\\'))
            problems.append(
                QStringLiteral("%1: '%2' is not a value: it holds '@' or '\\'")
                    .arg(ShownFileText(entry.name), ShownFileText(QString::fromUtf8(entry.value.trimmed()))));
    }
    return problems;
}

} // namespace

bool ConfigReadFile(const QString &path, ConfigValues *values, QStringList *problems)
{
    const QFileInfo info(path);
    QFile file(path);
    if (!info.exists()) {
        problems->append(QStringLiteral("no such file"));
        return false;
    }
    if (!info.isFile()) {
        problems->append(QStringLiteral("not a regular file"));
        return false;
    }
    // A saved file is about 2 KB; a file of gigabytes was read whole, twice,
    // and ended the program when memory ran out.
    constexpr qint64 kMostFileSize = 16 * 1024 * 1024;
    if (info.size() > kMostFileSize) {
        problems->append(QStringLiteral("%1 bytes, too large for a configuration file (at most %2)")
                             .arg(info.size())
                             .arg(kMostFileSize));
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        problems->append(QStringLiteral("cannot be read: %1").arg(file.errorString()));
        return false;
    }
    const QByteArray data = file.read(kMostFileSize + 1);
    // QSettings reads UTF-8 only: every key of UTF-16 text came out unknown
    // or missing, with no word of why.
    if (data.startsWith("\xFF\xFE") || data.startsWith("\xFE\xFF")) {
        problems->append(QStringLiteral("UTF-16 text (an editor's 'Unicode'); save it as UTF-8"));
        return false;
    }
    const IniText ini = ReadIniText(data);
    const std::vector<IniEntry> entries = IniEntries(ini.lines);
    problems->append(EncodedValues(entries));
    if (!problems->isEmpty())
        return false;
    // QSettings reads files only: a text with '#' comments is read from a
    // copy of its own with them as ';' ones (a saved file has none).
    std::optional<QTemporaryFile> copy;
    if (ini.hashComments) {
        // Empty when TMPDIR names no folder: the copy would go to "/".
        const QString tempFolder = QDir::tempPath();
        if (!tempFolder.isEmpty())
            copy.emplace(tempFolder + QStringLiteral("/xrn5816-config-XXXXXX"));
        if (!copy || !copy->open() || copy->write(ini.text) != ini.text.size() || !copy->flush()) {
            problems->append(QStringLiteral("cannot be read: its '#' comments need a copy of it in the folder for "
                                            "temporary files (%1), which could not be made: %2")
                                 .arg(copy ? tempFolder : qEnvironmentVariable("TMPDIR"),
                                      copy ? copy->errorString() : QStringLiteral("no such folder")));
            return false;
        }
        copy->close();
    }
    QSettings settings(copy ? copy->fileName() : path, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError) {
        problems->append(QStringLiteral("not INI text: a line is neither [section], key=value nor a comment"));
        return false;
    }

    values->clear();
    QStringList known;
    for (const ConfigEntry &entry : ConfigEntries()) {
        const QString name = entry.Name();
        known.append(name);
        CtlValue value;
        const QVariant stored = settings.value(name);
        if (!stored.isValid()) {
            problems->append(name + QStringLiteral(": missing"));
        } else {
            const QString text = StoredText(stored);
            std::string why;
            if (!CtlParseValue(*entry.row, text.toStdString(), &value, &why))
                problems->append(
                    QStringLiteral("%1: '%2' is %3").arg(name, ShownFileText(text), QString::fromStdString(why)));
        }
        values->push_back(value);
    }
    const QString identityPrefix = QString::fromLatin1(CONFIG_IDENTITY_SECTION) + QLatin1Char('/');
    for (const QString &key : settings.allKeys()) {
        if (!known.contains(key) && !key.startsWith(identityPrefix))
            problems->append(ShownFileText(key) + QStringLiteral(": unknown setting"));
    }
    for (const QString &key : RepeatedKeys(entries)) {
        if (known.contains(key))
            problems->append(key + QStringLiteral(": given more than once"));
    }
    return problems->isEmpty();
}

QStringList ConfigFileHeader(const QString &program, const QString &port)
{
    return {
        QStringLiteral("XRN-5816 module configuration, saved by %1 from %2 on %3.")
            .arg(program, port, QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyy-MM-dd HH:mm 'UTC'"))),
        QStringLiteral("One section per group of the window (channels and ports 1-4 as the window"),
        QStringLiteral("counts them; xrn5816ctl -i 0-3), one setting per line: number and label"),
        QStringLiteral("as in the window, value as the window shows it."),
        QStringLiteral("[%1] records the module this was saved from; apply ignores it.")
            .arg(QLatin1String(CONFIG_IDENTITY_SECTION)),
        QStringLiteral("Compare a module with it: xrn5816ctl config diff FILE"),
        QStringLiteral("Make a module match it:   xrn5816ctl config apply FILE [--dry-run]"),
    };
}

XrnResult ConfigDiffer(const ConfigValues &file, const ConfigReader &read, std::vector<ConfigDifference> *differences,
                       std::string *failedRead)
{
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    differences->clear();
    for (size_t i = 0; i < entries.size() && i < file.size(); ++i) {
        const ConfigEntry &entry = entries[i];
        if (!ConfigCompared(entry, file))
            continue;
        CtlValue module;
        const XrnResult result = read(*entry.row, entry.index, &module);
        if (result != XRN_OK) {
            *failedRead = "reading " + entry.Name().toStdString();
            return result;
        }
        if (!ConfigSameValue(entry, module, file[i]))
            differences->push_back({&entry, module, file[i]});
    }
    return XRN_OK;
}

ConfigApplyEnd ConfigApply(const ConfigValues &file, bool dryRun, const ConfigReader &read,
                           const std::function<void(const ConfigStep &)> &report)
{
    const std::vector<ConfigEntry> &entries = ConfigEntries();
    ConfigApplyEnd end;
    // A dry run that would turn DHCP off: the static IPv4 addresses read
    // after it are still the lease.
    bool leaseShown = false;
    // Whether writes go to the module's memory only (Volatile storage on):
    // the module's value once the setting is read, the file's once it is
    // written.
    bool volatileNow = false;
    for (size_t i : ApplyOrder(file)) {
        const ConfigEntry &entry = entries[i];
        ConfigStep step{ConfigStep::Written, &entry, {}, file[i], {}, XRN_OK};
        end.result = read(*entry.row, entry.index, &step.module);
        if (end.result != XRN_OK) {
            end.failedWhat = "reading " + entry.Name().toStdString();
            return end;
        }
        if (ConfigShowsFailsafe(*entry.row, step.module)) {
            end.failsafe = true;
            return end;
        }
        if (entry.role == ConfigRole::Storage) {
            end.volatileStorage = step.module.number != 0 || file[i].number != 0;
            volatileNow = step.module.number != 0;
        }
        step.unstored = volatileNow && entry.role != ConfigRole::Storage;
        if (leaseShown && entry.role == ConfigRole::StaticIpv4) {
            // The module shows its DHCP lease here, not the stored address
            // that the apply compares once DHCP is off.
            step.kind = ConfigStep::MayWrite;
            report(step);
            continue;
        }
        if (ConfigSameValue(entry, step.module, step.file))
            continue;
        if (entry.role == ConfigRole::Application) {
            step.kind = ConfigStep::NotWritten;
            report(step);
            continue;
        }
        if (dryRun) {
            step.kind = ConfigStep::WouldWrite;
            ++end.written;
            leaseShown = leaseShown || (entry.role == ConfigRole::Dhcp && SwitchOn(step.module));
            report(step);
            continue;
        }
        step.result = CtlWriteSetting(*entry.row, entry.index, step.file);
        // A write the module may have taken is reported before the stop.
        const auto stopAfter = [&](ConfigStep::Kind kind, XrnResult result, const char *what) {
            step.kind = kind;
            ++end.written;
            end.unstored += step.unstored ? 1 : 0;
            report(step);
            end.result = result;
            end.failedWhat = what + entry.Name().toStdString();
            return end;
        };
        if (step.result == XRN_OK) {
            const XrnResult readBack = read(*entry.row, entry.index, &step.readBack);
            if (readBack != XRN_OK)
                return stopAfter(ConfigStep::WrittenUnread, readBack, "reading back ");
            if (!ConfigSameValue(entry, step.readBack, step.file))
                step.kind = ConfigStep::Refused;
        } else if (IsRefusal(step.result)) {
            step.kind = ConfigStep::Refused;
        } else if (XrnReplyLost(step.result)) {
            return stopAfter(ConfigStep::MaybeWritten, step.result, "writing ");
        } else {
            end.result = step.result;
            end.failedWhat = "writing " + entry.Name().toStdString();
            return end;
        }
        if (step.kind == ConfigStep::Refused) {
            ++end.refused;
        } else {
            ++end.written;
            end.unstored += step.unstored ? 1 : 0;
            if (entry.role == ConfigRole::Storage)
                volatileNow = step.file.number != 0;
        }
        report(step);
    }
    if (end.written == 0 || !end.volatileStorage)
        return end;
    ConfigStep persist{dryRun ? ConfigStep::WouldPersist : ConfigStep::Persisted, nullptr, {}, {}, {}, XRN_OK};
    if (!dryRun) {
        end.result = XrnSetValue(kConfigurationCategory, kPersistAllSetting, 0, 1);
        if (end.result != XRN_OK) {
            end.failedWhat = "sending Persist all settings";
            return end;
        }
    }
    report(persist);
    return end;
}
