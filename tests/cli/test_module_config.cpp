// The apply of a configuration against a scripted module: what the real
// module may do and the simulator never does (refuse a write, keep another
// value than the one written); and what a save may replace.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <map>
#include <set>
#include <string>
#include <tuple>

#include "fake_transport.h"
#include "module_config.h"

namespace {

using Key = std::tuple<int, int, int>; // category, setting, index

// A module that keeps what is written, refuses writes of `refused` with an
// error reply and reads back its old value for writes of `sticky`.
struct ScriptedModule {
    std::map<Key, std::string> values; // hex digits of each setting, absent: all zero
    std::set<Key> refused;
    std::set<Key> sticky;
    int writes = 0;

    fake::Bytes Answer(const fake::Bytes &frame)
    {
        // STX "40" CAT SET letter [INDEX] [DATA] checksum ETX
        const std::string body(frame.begin() + 1, frame.end() - 3);
        const int category = std::stoi(body.substr(2, 2), nullptr, 16);
        const int setting = std::stoi(body.substr(4, 2), nullptr, 16);
        const char letter = body[6];
        const bool indexed = XrnCategoryIndexed(category) != 0;
        const int index = indexed ? std::stoi(body.substr(7, 4), nullptr, 16) : 0;
        const std::string head = body.substr(0, indexed ? 11 : 7);
        const Key key{category, setting, index};
        std::string reply = head;
        if (letter == 'w') {
            ++writes;
            const std::string data = body.substr(head.size());
            if (refused.count(key))
                return fake::Frame(reply.replace(6, 1, "E"));
            if (!sticky.count(key))
                values[key] = data;
            return fake::Frame(reply.replace(6, 1, "W") + data);
        }
        const auto it = values.find(key);
        const std::string data =
            it != values.end() ? it->second : std::string(2 * XrnSettingSize(category, setting), '0');
        return fake::Frame(reply.replace(6, 1, "R") + data);
    }
};

// The file's values: every setting 0, the normal application.
ConfigValues FileValues()
{
    ConfigValues values(ConfigEntries().size());
    for (size_t i = 0; i < values.size(); ++i) {
        if (ConfigEntries()[i].role == ConfigRole::Application)
            values[i].number = 1;
    }
    return values;
}

size_t EntryOf(int category, int setting, int index)
{
    for (size_t i = 0; i < ConfigEntries().size(); ++i) {
        const ConfigEntry &e = ConfigEntries()[i];
        if (int(e.row->category) == category && int(e.row->setting) == setting && e.index == index)
            return i;
    }
    ADD_FAILURE() << "no entry " << category << "/" << setting << "/" << index;
    return 0;
}

TEST(ModuleConfigApply, RefusedWritesAreReportedAndTheOthersApplied)
{
    FakeTransport port;
    ScriptedModule module;
    port.responder = [&module](const fake::Bytes &frame) { return module.Answer(frame); };
    module.values[{2, 2, 0}] = "01";
    ConfigValues file = FileValues();
    file[EntryOf(0x82, 8, 1)].number = 5000;
    file[EntryOf(0x82, 8, 2)].number = 6000;
    file[EntryOf(0x82, 8, 3)].number = 7000;
    module.refused.insert({0x82, 8, 1});
    module.sticky.insert({0x82, 8, 3});

    std::vector<ConfigStep> steps;
    const ConfigApplyEnd end =
        ConfigApply(file, false, CtlReadSetting, [&](const ConfigStep &s) { steps.push_back(s); });
    EXPECT_EQ(end.result, XRN_OK) << end.failedWhat;
    EXPECT_EQ(end.written, 1);
    EXPECT_EQ(end.refused, 2);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].kind, ConfigStep::Refused);
    EXPECT_EQ(steps[0].result, XRN_E_ERROR_REPLY);
    EXPECT_EQ(steps[1].kind, ConfigStep::Written);
    EXPECT_EQ(steps[1].entry->Name().toStdString(), "Cat0x82_IP_transmit_channel_3/08_UDP_port");
    EXPECT_EQ(steps[2].kind, ConfigStep::Refused);
    EXPECT_EQ(steps[2].result, XRN_OK);
    EXPECT_EQ(steps[2].readBack.number, 0u);
    EXPECT_EQ(module.writes, 3);
    EXPECT_EQ(module.values[Key(0x82, 8, 2)], "1770");
}

TEST(ModuleConfigApply, NothingIsWrittenInTheFailsafeApplication)
{
    FakeTransport port;
    ScriptedModule module;
    port.responder = [&module](const fake::Bytes &frame) { return module.Answer(frame); };
    ConfigValues file = FileValues();
    file[EntryOf(0x82, 8, 1)].number = 5000;
    const ConfigApplyEnd end = ConfigApply(file, false, CtlReadSetting, [](const ConfigStep &) {});
    EXPECT_TRUE(end.failsafe);
    EXPECT_EQ(module.writes, 0);
    EXPECT_EQ(port.sent.size(), 1u);
}

// Saved over a pipe (or a device such as /dev/null), the configuration
// leaves it as it is: only a regular file is replaced by the saved one.
TEST(ModuleConfigFile, OnlyARegularFileIsReplaced)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString pipe = dir.filePath(QStringLiteral("pipe.ini"));
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    QString why;
    EXPECT_FALSE(ConfigWriteFile(pipe, {}, ConfigIdentity{}, FileValues(), &why));
    EXPECT_EQ(why.toStdString(), "not a regular file");
    struct stat status = {};
    ASSERT_EQ(stat(QFile::encodeName(pipe).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size(), 1);

    const QString file = dir.filePath(QStringLiteral("site.ini"));
    ASSERT_TRUE(ConfigWriteFile(file, {}, ConfigIdentity{}, FileValues(), &why)) << why.toStdString();
    EXPECT_TRUE(QFileInfo(file).isFile());
}

// Saved through a link, the configuration replaces the file the link names,
// with its scratch files beside that file: the link's own folder may be one
// where nothing can be made (here /proc, where the open file's link lives).
TEST(ModuleConfigFile, ALinkIsFollowedToTheFileItNames)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString target = dir.filePath(QStringLiteral("site.ini"));
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("; old\n") == 6);
    file.flush();
    const QString link = QStringLiteral("/proc/self/fd/%1").arg(file.handle());
    ASSERT_TRUE(QFileInfo(link).isSymLink());
    QString why;
    EXPECT_TRUE(ConfigWriteFile(link, {}, ConfigIdentity{}, FileValues(), &why)) << why.toStdString();
    file.close();
    QFile saved(target);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_TRUE(saved.readAll().contains("[Cat0x03_Network]"));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// A file replaced by a save keeps its owner, group and permissions: saved
// with sudo over a technician's own file, it became root's.
TEST(ModuleConfigFile, AReplacedFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give a file to another user";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("site.ini"));
    const QByteArray native = QFile::encodeName(path);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write("; old\n") == 6);
    file.close();
    const uid_t technician = 65534;
    const gid_t group = 65534;
    ASSERT_EQ(chown(native.constData(), technician, group), 0);
    ASSERT_EQ(chmod(native.constData(), 0640), 0);
    QString why;
    ASSERT_TRUE(ConfigWriteFile(path, {}, ConfigIdentity{}, FileValues(), &why)) << why.toStdString();
    struct stat status = {};
    ASSERT_EQ(stat(native.constData(), &status), 0);
    EXPECT_EQ(status.st_uid, technician);
    EXPECT_EQ(status.st_gid, group);
    EXPECT_EQ(status.st_mode & 07777, 0640u);
    EXPECT_GT(status.st_size, 100);
}

// A disk that cannot take the whole file (here: a file size limit, which
// fails writes as a full disk does): the save says so and the file keeps
// its old text, whichever write runs out of room, and nothing is left
// beside it. QSettings alone reported such a failed write as none and the
// file was replaced by its comment lines.
TEST(ModuleConfigFile, AFileTheDiskCannotHoldLeavesTheOldOne)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QStringList header = {QStringLiteral("saved by a test")};
    ConfigIdentity identity{"v2.3", "16.001.234", "XRN-5816", "2019.6"};
    QString why;
    const QString whole = dir.filePath(QStringLiteral("whole.ini"));
    ASSERT_TRUE(ConfigWriteFile(whole, header, identity, FileValues(), &why)) << why.toStdString();
    const qint64 wholeSize = QFileInfo(whole).size();
    ASSERT_GT(wholeSize, 1000);
    ASSERT_TRUE(QFile::remove(whole));

    const QString path = dir.filePath(QStringLiteral("site.ini"));
    const QByteArray old = "; the site's old configuration\n";
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    for (const qint64 limit : {qint64(old.size()), qint64(300), wholeSize / 2, wholeSize - 1}) {
        SCOPED_TRACE(limit);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(old) == old.size());
        file.close();

        const auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit small = before;
        small.rlim_cur = rlim_t(limit);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        why.clear();
        const bool written = ConfigWriteFile(path, header, identity, FileValues(), &why);
        setrlimit(RLIMIT_FSIZE, &before);
        std::signal(SIGXFSZ, previous);

        EXPECT_FALSE(written);
        EXPECT_FALSE(why.isEmpty());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old);
        file.close();
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }
}

// A port name with line breaks (a link can be named so) stays inside its
// comment line: the file reads back whole, with no section or setting that
// the name brought in.
TEST(ModuleConfigFile, LineBreaksInTheHeaderStayInTheComment)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("site.ini"));
    const QStringList header = ConfigFileHeader(QStringLiteral("xrn5816ctl"),
                                                QStringLiteral("/tmp/x\n[Cat0x03_Network]\n01_IPv4_address=1.2.3.4"));
    QString why;
    ASSERT_TRUE(ConfigWriteFile(path, header, ConfigIdentity{}, FileValues(), &why)) << why.toStdString();
    ConfigValues values;
    QStringList problems;
    EXPECT_TRUE(ConfigReadFile(path, &values, &problems)) << qPrintable(problems.join(QStringLiteral("; ")));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll().contains("/tmp/x\\x0A[Cat0x03_Network]\\x0A01_IPv4_address=1.2.3.4"));
}

// Saves FileValues() to `path`; `text` is the file as saved.
void SaveFileValues(const QString &path, QByteArray *text)
{
    QString why;
    ASSERT_TRUE(ConfigWriteFile(path, {}, ConfigIdentity{}, FileValues(), &why)) << why.toStdString();
    QFile saved(path);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    *text = saved.readAll();
}

// Writes `text` to `path` and reads it as a configuration file: whether it
// was taken, and the problems found.
bool ReadText(const QString &path, const QByteArray &text, QStringList *problems)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size()) {
        ADD_FAILURE() << "cannot write " << qPrintable(path);
        return false;
    }
    file.close();
    ConfigValues values;
    return ConfigReadFile(path, &values, problems);
}

// A configuration file saved in a folder of its own: `path`, its text `text`.
class SavedModuleConfigFile : public testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        path = dir.filePath(QStringLiteral("site.ini"));
        ASSERT_NO_FATAL_FAILURE(SaveFileValues(path, &text));
    }

    QTemporaryDir dir;
    QString path;
    QByteArray text;
};

// A setting given twice is refused however the second is spelt: QSettings
// reads "%5F" as "_" and "\\" as "/", ends a line at a CR too, and joins
// lines after a backslash or inside quotes.
TEST_F(SavedModuleConfigFile, ASettingGivenTwiceIsRefusedInEverySpelling)
{

    const struct {
        const char *name;
        QByteArray text;
    } cases[] = {
        {"as saved", text},
        {"escaped key", text + "\n[Cat0x03_Network]\n01_IPv4%5Faddress=10.0.0.9\n"},
        {"escaped section", text + "\n[Cat0x03%5FNetwork]\n01_IPv4_address=10.0.0.9\n"},
        {"wide escape", text + "\n[Cat0x03_Network]\n01_IPv4%U005Faddress=10.0.0.9\n"},
        {"backslash path", text + "\n[General]\nCat0x03_Network\\01_IPv4_address=10.0.0.9\n"},
        {"CR line ends", QByteArray(text + "[Cat0x03_Network]\n01_IPv4_address=10.0.0.9\n").replace('\n', '\r')},
        {"comment after the section", text + "\n[Cat0x03_Network] ; edited later\n01_IPv4_address=10.0.0.9\n"},
        // A backslash joins the next line to a section line, and a quote left
        // open carries it over line ends: "[X]" is no section of its own.
        {"section line joined to the next", text + "\n[Cat0x03_Network]\\\n[X]\n01_IPv4_address=10.0.0.9\n"},
        {"quote open on a section line", text + "\n[Cat0x03_Network] \"\n[X]\n\"\n01_IPv4_address=10.0.0.9\n"},
        // A vertical tab or form feed in front of "[" makes no section line.
        {"vertical tab before a section", text + "\n[Cat0x03_Network]\n\v[X]\n01_IPv4_address=10.0.0.9\n"},
        {"form feed before a section", text + "\n[Cat0x03_Network]\n\f[X]\n01_IPv4_address=10.0.0.9\n"},
        // QSettings trims a key of every blank, form feed and vertical tab too.
        {"vertical tab after the key", text + "\n[Cat0x03_Network]\n01_IPv4_address\v=10.0.0.9\n"},
        {"form feed before the key", text + "\n[Cat0x03_Network]\n\f01_IPv4_address=10.0.0.9\n"},
        // A good file whose section line has a comment after it.
        {"as saved, with a comment after a section",
         QByteArray(text).replace("[Cat0x82_IP_transmit_channel_2]", "[Cat0x82_IP_transmit_channel_2] ; the second")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QStringList problems;
        const bool plain = c.text == text || !c.text.contains("10.0.0.9");
        EXPECT_EQ(ReadText(path, c.text, &problems), plain) << qPrintable(problems.join(QStringLiteral("; ")));
        EXPECT_EQ(problems, plain
                                ? QStringList()
                                : QStringList{QStringLiteral("Cat0x03_Network/01_IPv4_address: given more than once")});
    }
}

// A line that begins with '#' is a comment, as the manual says, whatever it
// holds: QSettings alone read "# a = b" as a key "# a" and carried a line
// with a quote on over the settings after it, so the file was refused.
TEST_F(SavedModuleConfigFile, LinesThatBeginWithAHashAreComments)
{
    const QByteArray line = "\n08_UDP_port=0\n";
    ASSERT_TRUE(text.contains(line));
    const char *comments[] = {
        "# a comment",
        "# a = b",
        "#08_UDP_port=6000",
        "# the \"office\" module's port",
        "#\"",
        "  \t# indented, \"quoted",
        "#[Cat0x03_Network]",
    };
    for (const char *comment : comments) {
        SCOPED_TRACE(comment);
        const QByteArray edited = QByteArray(text).replace(text.indexOf(line), line.size(),
                                                           "\n" + QByteArray(comment) + "\n08_UDP_port=5000\n");
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(edited), edited.size());
        file.close();
        ConfigValues values;
        QStringList problems;
        EXPECT_TRUE(ConfigReadFile(path, &values, &problems)) << qPrintable(problems.join(QStringLiteral("; ")));
        ASSERT_EQ(values.size(), ConfigEntries().size());
        EXPECT_EQ(values[EntryOf(0x82, 8, 0)].number, 5000u);
        EXPECT_EQ(values[EntryOf(0x82, 8, 1)].number, 0u);
    }
}

// QSettings reads files only: a file with '#' comments is read from a copy
// in the folder for temporary files. Without a usable one such a file is
// refused with the reason; any other is read as it is.
TEST_F(SavedModuleConfigFile, OnlyHashCommentsNeedAFolderForTemporaryFiles)
{
    const QString aFile = dir.filePath(QStringLiteral("plain-file"));
    {
        QFile file(aFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    const QByteArray before = qgetenv("TMPDIR");
    const bool wasSet = qEnvironmentVariableIsSet("TMPDIR");
    for (const QString &tmpdir : {dir.filePath(QStringLiteral("no-such-folder")), aFile}) {
        SCOPED_TRACE(qPrintable(tmpdir));
        qputenv("TMPDIR", tmpdir.toLocal8Bit());
        QStringList problems;
        EXPECT_TRUE(ReadText(path, text, &problems)) << qPrintable(problems.join(QStringLiteral("; ")));
        problems.clear();
        EXPECT_FALSE(ReadText(path, "# site A\n" + text, &problems));
        ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join(QStringLiteral("; ")));
        EXPECT_TRUE(problems[0].startsWith(QStringLiteral("cannot be read: its '#' comments need a copy of it in "
                                                          "the folder for temporary files (")))
            << qPrintable(problems[0]);
        EXPECT_TRUE(problems[0].contains(tmpdir)) << qPrintable(problems[0]);
    }
    if (wasSet)
        qputenv("TMPDIR", before);
    else
        qunsetenv("TMPDIR");
}

// Values spelt as encoded data ("@Variant(...)", "@ByteArray(...)", also
// behind escapes) are refused before any is decoded: a number so spelt was
// taken, and lists nested deep enough overflowed the stack while decoding.
TEST_F(SavedModuleConfigFile, EncodedValuesAreRefusedUndecoded)
{
    ASSERT_TRUE(text.contains("\n08_UDP_port=0\n"));

    // A list holding a list holding ... an int.
    QByteArray nested = "@Variant(";
    for (int depth = 0; depth < 200000; ++depth)
        nested += "\\0\\0\\0\\t\\0\\0\\0\\x1";
    nested += "\\0\\0\\0\\x2\\0\\0\\0\\x5)";
    const struct {
        const char *name;
        QByteArray value;
    } cases[] = {
        {"an int as data", "@Variant(\\0\\0\\0\\x2\\0\\0\\0\\x5)"},
        {"bytes", "@ByteArray(1234)"},
        {"quoted", "\"@ByteArray(1234)\""},
        {"'@' spelt as an escape", "\\x40ByteArray(1234)"},
        {"in a list", "5, @ByteArray(1234)"},
        {"nested deep", nested},
    };
    const QByteArray line = "\n08_UDP_port=0\n";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray edited =
            QByteArray(text).replace(text.indexOf(line), line.size(), "\n08_UDP_port=" + c.value + "\n");
        QStringList problems;
        EXPECT_FALSE(ReadText(path, edited, &problems));
        ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join(QStringLiteral("; ")));
        EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Cat0x82_IP_transmit_channel_1/08_UDP_port: '")))
            << qPrintable(problems[0]);
        EXPECT_TRUE(problems[0].endsWith(QStringLiteral("' is not a value: it holds '@' or '\\'")))
            << qPrintable(problems[0]);
    }
    // Also the value of an empty key, which QSettings decodes too.
    QStringList problems;
    EXPECT_FALSE(ReadText(path, text + "\n[Cat0x02_Configuration]\n=" + nested + "\n", &problems));
    ASSERT_EQ(problems.size(), 1) << qPrintable(problems.join(QStringLiteral("; ")));
    EXPECT_TRUE(problems[0].startsWith(QStringLiteral("Cat0x02_Configuration: '@Variant("))) << qPrintable(problems[0]);
}

// A file that is no configuration text is refused with the reason alone: a
// file of gigabytes was read whole, twice, and ended the program when memory
// ran out; UTF-16 text (an editor's "Unicode") gave a list of every key
// missing and unknown.
TEST_F(SavedModuleConfigFile, FilesThatAreNoConfigurationTextAreRefusedWithTheReason)
{
    QByteArray utf16 = "\xFF\xFE";
    for (const char c : text)
        utf16 += QByteArray(1, c) + '\0';

    const struct {
        const char *name;
        QByteArray text;
        qint64 size; // the file made this large (sparse), or left as written
        QString problem;
    } cases[] = {
        {"17 MiB", text, 17 * 1024 * 1024,
         QStringLiteral("17825792 bytes, too large for a configuration file (at most 16777216)")},
        {"UTF-16", utf16, -1, QStringLiteral("UTF-16 text (an editor's 'Unicode'); save it as UTF-8")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(c.text), c.text.size());
        if (c.size >= 0)
            ASSERT_TRUE(file.resize(c.size));
        file.close();
        ConfigValues values;
        QStringList problems;
        EXPECT_FALSE(ConfigReadFile(path, &values, &problems));
        EXPECT_EQ(problems, QStringList{c.problem});
    }
}

} // namespace
