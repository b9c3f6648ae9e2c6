// xrn5816ctl config save, diff and apply against the simulated module: a
// saved file brings back every changed value, writes only what differs, and
// a file with any problem is refused whole before anything is sent.
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QRegularExpression>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "ctl_fixture.h"
#include "sim_process.h"

namespace {

// The letter of a logged request frame: 'r' for a read, 'w' for a write.
char RequestLetter(const QString &hexFrame)
{
    const QByteArray frame = QByteArray::fromHex(hexFrame.toLatin1());
    return frame.size() > 7 ? frame.at(7) : '\0';
}

// A change made with 'set' and the value the saved file holds for it.
struct Change {
    QStringList set; // CAT SETTING VALUE [-i INDEX]
    QString setting; // section/key in the file
    QString saved;   // the value before the change, as saved
};

const Change kChanges[] = {
    {{"2", "3", "1"}, "Cat0x02_Configuration/03_Volatile_Storage", "0"},
    {{"3", "1", "10.1.2.3"}, "Cat0x03_Network/01_IPv4_address", "192.168.10.5"},
    {{"3", "10", "fe80::99"}, "Cat0x03_Network/10_IPv6_gateway", "fd00:10::1"},
    {{"3", "11", "0"}, "Cat0x03_Network/11_Port_enable", "1"},
    {{"0x82", "3", "1", "-i", "0"}, "Cat0x82_IP_transmit_channel_1/03_FEC_enable", "0"},
    {{"0x82", "8", "5000", "-i", "1"}, "Cat0x82_IP_transmit_channel_2/08_UDP_port", "1234"},
    {{"0x82", "6", "239.1.2.3", "-i", "3"}, "Cat0x82_IP_transmit_channel_4/06_IPv4", "239.10.0.4"},
    {{"0x82", "14", "ff0e::7", "-i", "2"}, "Cat0x82_IP_transmit_channel_3/14_IPv6", "ff0e::10:3"},
    {{"0x83", "8", "0", "-i", "0"}, "Cat0x83_ASI_input_port_1/08_Enable", "1"},
    {{"0x83", "10", "55", "-i", "2"}, "Cat0x83_ASI_input_port_3/10_Max_bitrate", "80"},
};

class CtlConfigTest : public CtlTest
{
  protected:
    QString FilePath() const { return config.filePath("site.ini"); }

    // Saves the simulator's factory configuration, then makes the changes.
    void SaveAndChange()
    {
        ASSERT_NO_FATAL_FAILURE(StartSim());
        const CtlRun save = RunOnSim({"config", "save", FilePath()});
        ASSERT_EQ(save.exitCode, kOk) << qPrintable(save.err);
        for (const Change &change : kChanges) {
            const CtlRun set = RunOnSim(QStringList{"set"} + change.set);
            ASSERT_EQ(set.exitCode, kOk) << qPrintable(change.set.join(' ')) << qPrintable(set.err);
        }
    }

    // Where the read of channel 2's UDP port just before its write comes
    // among the requests of a dry run of the file (0 first), on a fresh
    // simulator with the flash in `state`; -1 when it is not there. (Every
    // setting is read once before the first write, and again just before
    // its own write.)
    qsizetype UdpPortReadPosition(const QString &state)
    {
        RestartSim({"--state", state});
        EXPECT_EQ(RunOnSim({"config", "apply", "--dry-run", FilePath()}).exitCode, kOk);
        const QString udpPortRead = QString::fromLatin1(QByteArray("408208r0001").toHex()).toUpper();
        return LoggedRequests(LogPath()).lastIndexOf(QRegularExpression("^02" + udpPortRead + ".*"));
    }

    // Saves the file from a module with Volatile storage on, its flash in
    // `state`.
    void SaveWithVolatileStorage(const QString &state)
    {
        ASSERT_NO_FATAL_FAILURE(StartSim({"--state", state}));
        ASSERT_EQ(RunOnSim({"set", "2", "3", "1"}).exitCode, kOk);
        ASSERT_EQ(RunOnSim({"set", "2", "4", "1"}).exitCode, kOk);
        ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    }

    // The letters of the requests the simulator logged from `from` on.
    QString LettersFrom(qsizetype from) const
    {
        QString letters;
        const QStringList requests = LoggedRequests(LogPath());
        for (qsizetype i = from; i < requests.size(); ++i)
            letters += QChar::fromLatin1(RequestLetter(requests[i]));
        return letters;
    }

    // Replaces the first `line` (a whole line of the file) with
    // `replacement`; an empty replacement removes the line.
    void EditFile(const QString &line, const QString &replacement)
    {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        QString text = QString::fromUtf8(file.readAll());
        file.close();
        const qsizetype at = text.indexOf('\n' + line + '\n');
        ASSERT_GE(at, 0) << qPrintable(line);
        text.replace(at + 1, line.size() + 1, replacement.isEmpty() ? QString() : replacement + '\n');
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
    }
};

TEST_F(CtlConfigTest, SavedFileRestoresEveryChangedValue)
{
    ASSERT_NO_FATAL_FAILURE(SaveAndChange());

    CtlRun diff = RunOnSim({"config", "diff", FilePath()});
    EXPECT_EQ(diff.exitCode, kDifferent) << qPrintable(diff.err);
    EXPECT_EQ(diff.out.count('\n'), int(std::size(kChanges))) << qPrintable(diff.out);
    for (const Change &change : kChanges)
        EXPECT_TRUE(
            diff.out.contains(QString("%1: module %2, file %3\n").arg(change.setting, change.set[2], change.saved)))
            << qPrintable(change.setting) << "\n"
            << qPrintable(diff.out);

    const CtlRun apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    for (const Change &change : kChanges) {
        EXPECT_TRUE(
            apply.out.contains(QString("written: %1: %2 -> %3\n").arg(change.setting, change.set[2], change.saved)))
            << qPrintable(apply.out);
        QStringList get{"get", change.set[0], change.set[1]};
        get += change.set.mid(3);
        EXPECT_EQ(RunOnSim(get).out, change.saved + '\n') << qPrintable(get.join(' '));
    }
    // Volatile storage was on when the apply began: the values go to flash.
    EXPECT_TRUE(apply.out.endsWith("written: Persist all settings\n")) << qPrintable(apply.out);
    // Volatile storage before everything else; the switches that turn
    // something off before the other settings, those that turn it on after.
    const QStringList lines = apply.out.split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(lines.first().contains("03_Volatile_Storage")) << qPrintable(apply.out);
    EXPECT_LT(lines.indexOf(QRegularExpression(".*channel_1/03_FEC_enable.*")),
              lines.indexOf(QRegularExpression(".*/01_IPv4_address.*")));
    EXPECT_GT(lines.indexOf(QRegularExpression(".*port_1/08_Enable.*")),
              lines.indexOf(QRegularExpression(".*port_3/10_Max_bitrate.*")));
    EXPECT_GT(lines.indexOf(QRegularExpression(".*/11_Port_enable.*")),
              lines.indexOf(QRegularExpression(".*channel_4/06_IPv4.*")));

    diff = RunOnSim({"config", "diff", FilePath()});
    EXPECT_EQ(diff.exitCode, kOk) << qPrintable(diff.out);
    EXPECT_TRUE(diff.out.isEmpty()) << qPrintable(diff.out);

    // A second apply only reads.
    const qsizetype before = LoggedRequests(LogPath()).size();
    const CtlRun again = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(again.exitCode, kOk) << qPrintable(again.err);
    EXPECT_TRUE(again.out.isEmpty()) << qPrintable(again.out);
    EXPECT_TRUE(again.err.contains("nothing written")) << qPrintable(again.err);
    const QString letters = LettersFrom(before);
    EXPECT_FALSE(letters.isEmpty());
    EXPECT_FALSE(letters.contains('w')) << qPrintable(letters);
}

TEST_F(CtlConfigTest, DryRunSendsNoWrite)
{
    ASSERT_NO_FATAL_FAILURE(SaveAndChange());
    const qsizetype before = LoggedRequests(LogPath()).size();
    const CtlRun dryRun = RunOnSim({"config", "apply", "--dry-run", FilePath()});
    EXPECT_EQ(dryRun.exitCode, kOk) << qPrintable(dryRun.err);
    EXPECT_TRUE(dryRun.out.contains("would write: Cat0x82_IP_transmit_channel_2/08_UDP_port: 5000 -> 1234\n"))
        << qPrintable(dryRun.out);
    EXPECT_TRUE(dryRun.out.endsWith("would write: Persist all settings\n")) << qPrintable(dryRun.out);
    EXPECT_FALSE(LettersFrom(before).contains('w'));
    EXPECT_EQ(RunOnSim({"config", "diff", FilePath()}).exitCode, kDifferent);
}

// The Application restarts the module: apply reports it and leaves it.
TEST_F(CtlConfigTest, ApplicationIsReportedNotWritten)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    ASSERT_NO_FATAL_FAILURE(EditFile("02_Application=1", "02_Application=0"));
    const qsizetype before = LoggedRequests(LogPath()).size();
    const CtlRun apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    EXPECT_TRUE(apply.out.startsWith("not written: Cat0x02_Configuration/02_Application: module 1, file 0"))
        << qPrintable(apply.out);
    EXPECT_EQ(apply.err,
              "xrn5816ctl: the module matches '" + FilePath() + "' but for its Application; nothing written\n");
    EXPECT_FALSE(LettersFrom(before).contains('w'));
}

// With DHCP on the module shows its lease in place of the static IPv4
// addresses: DHCP is switched off before they are compared and written,
// and a file with DHCP on neither compares nor writes them.
TEST_F(CtlConfigTest, DhcpGovernsTheStaticAddresses)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "3", "1", "10.1.2.3"}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "3", "4", "1"}).exitCode, kOk);
    // The dry run cannot switch DHCP off: the module still shows its lease,
    // so the static addresses may be written or not.
    const qsizetype before = LoggedRequests(LogPath()).size();
    CtlRun apply = RunOnSim({"config", "apply", "--dry-run", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    const QString lease =
        " (the module shows its DHCP lease, %1, while DHCP is on; written if its stored value differs)\n";
    EXPECT_EQ(apply.out,
              "would write: Cat0x03_Network/04_DHCP_enabled: 1 -> 0\n"
              "may write: Cat0x03_Network/01_IPv4_address: ? -> 192.168.10.5" +
                  lease.arg("192.168.10.117") + "may write: Cat0x03_Network/02_IPv4_subnet: ? -> 255.255.255.0" +
                  lease.arg("255.255.255.0") + "may write: Cat0x03_Network/03_IPv4_gateway: ? -> 192.168.10.1" +
                  lease.arg("192.168.10.1"));
    EXPECT_EQ(LettersFrom(before).count('w'), 0);

    apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    EXPECT_EQ(apply.out, "written: Cat0x03_Network/04_DHCP_enabled: 1 -> 0\n"
                         "written: Cat0x03_Network/01_IPv4_address: 10.1.2.3 -> 192.168.10.5\n");

    ASSERT_NO_FATAL_FAILURE(EditFile("04_DHCP_enabled=0", "04_DHCP_enabled=1"));
    ASSERT_NO_FATAL_FAILURE(EditFile("01_IPv4_address=192.168.10.5", "01_IPv4_address=10.9.9.9"));
    EXPECT_EQ(RunOnSim({"config", "diff", FilePath()}).out, "Cat0x03_Network/04_DHCP_enabled: module 0, file 1\n");
    apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    EXPECT_EQ(apply.out, "written: Cat0x03_Network/04_DHCP_enabled: 0 -> 1\n");
    ASSERT_EQ(RunOnSim({"set", "3", "4", "0"}).exitCode, kOk);
    EXPECT_EQ(RunOnSim({"get", "3", "1"}).out, "192.168.10.5\n");

    // DHCP is on at 1 only, as the window and the module read it: at 2 the
    // module uses, and shows, its static address, which the file keeps.
    ASSERT_NO_FATAL_FAILURE(EditFile("04_DHCP_enabled=1", "04_DHCP_enabled=2"));
    EXPECT_EQ(RunOnSim({"config", "diff", FilePath()}).out,
              "Cat0x03_Network/01_IPv4_address: module 192.168.10.5, file 10.9.9.9\n"
              "Cat0x03_Network/04_DHCP_enabled: module 0, file 2\n");
    apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    EXPECT_EQ(apply.out, "written: Cat0x03_Network/04_DHCP_enabled: 0 -> 2\n"
                         "written: Cat0x03_Network/01_IPv4_address: 192.168.10.5 -> 10.9.9.9\n");
    EXPECT_EQ(RunOnSim({"get", "3", "1"}).out, "10.9.9.9\n");
}

// Every problem of the file is listed, and nothing at all is sent.
TEST_F(CtlConfigTest, FileWithProblemsIsRefusedWhole)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    const struct {
        QString line;
        QString replacement;
        const char *problem;
    } edits[] = {
        {"08_UDP_port=1234", "08_UDP_port=70000", "channel_1/08_UDP_port: '70000' is outside 0 to 65535"},
        {"13_Time_to_live=32", "13_Time_to_live=-1", "channel_1/13_Time_to_live: '-1' is outside 0 to 255"},
        {"06_IPv4=239.10.0.2", "06_IPv4=239.10.0", "channel_2/06_IPv4: '239.10.0' is not a usable IPv4 address"},
        {"10_IPv6_gateway=fd00:10::1", "10_IPv6_gateway=fd00::10::1",
         "Network/10_IPv6_gateway: 'fd00::10::1' is not an IPv6 address"},
        {"01_Packet_size=1", "01_Packet_size=1,2", "port_2/01_Packet_size: '1,2' is not a whole number"},
        {"09_Polarity=0", "", "Cat0x83_ASI_input_port_1/09_Polarity: missing"},
        {"02_Application=1", "02_Application=1\nBogus_key=1", "Cat0x02_Configuration/Bogus_key: unknown setting"},
        // Two values for one setting: neither is taken.
        {"01_IPv4_address=192.168.10.5", "01_IPv4_address=192.168.10.5\n01_IPv4_address=10.0.0.2",
         "Cat0x03_Network/01_IPv4_address: given more than once"},
        // The file's own text is shown with its control characters escaped,
        // so that it cannot act on the terminal.
        {"03_Volatile_Storage=0", "03_Volatile_Storage=0\nBad\x1b[31m\x07key=1",
         "Cat0x02_Configuration/Bad\\x1B[31m\\x07key: unknown setting"},
        {"09_TP_per_IP=7", "09_TP_per_IP=7\x1b[2J", "channel_1/09_TP_per_IP: '7\\x1B[2J' is not a whole number"},
    };
    for (const auto &edit : edits)
        ASSERT_NO_FATAL_FAILURE(EditFile(edit.line, edit.replacement));
    const qsizetype before = LoggedRequests(LogPath()).size();
    for (const char *action : {"apply", "diff"}) {
        const CtlRun run = RunOnSim({"config", action, FilePath()});
        EXPECT_EQ(run.exitCode, kUsage) << action;
        for (const auto &edit : edits)
            EXPECT_TRUE(run.err.contains(edit.problem)) << edit.problem << "\n" << qPrintable(run.err);
        EXPECT_TRUE(run.err.contains("refused (10 problems); nothing sent")) << qPrintable(run.err);
        EXPECT_TRUE(run.out.isEmpty()) << qPrintable(run.out);
        EXPECT_FALSE(run.err.contains(QChar(0x1b))) << qPrintable(run.err);
    }
    EXPECT_EQ(LoggedRequests(LogPath()).size(), before);
}

TEST_F(CtlConfigTest, UsageErrorsSendNothing)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    QFile notIni(config.filePath("broken.ini"));
    ASSERT_TRUE(notIni.open(QIODevice::WriteOnly));
    notIni.write("[Cat0x02_Configuration\nnot a line\n");
    notIni.close();
    // Saved over, a pipe (like /dev/null) would be replaced by a file.
    const QString pipe = config.filePath("pipe.ini");
    ASSERT_EQ(mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    const struct {
        QStringList arguments;
        const char *message;
    } cases[] = {
        {{"config", "load", "x.ini"}, "unknown action 'load': save, diff or apply"},
        {{"config", "save"}, "usage: xrn5816ctl config save|diff|apply FILE [--dry-run]"},
        {{"config", "diff", "--dry-run", "x.ini"}, "only 'config apply' takes --dry-run"},
        {{"get", "1", "3", "--dry-run"}, "'get' takes no --dry-run"},
        {{"config", "apply", config.filePath("none.ini")}, "none.ini: no such file"},
        {{"config", "apply", config.path()}, "not a regular file"},
        {{"config", "diff", notIni.fileName()}, "not INI text"},
        {{"config", "save", config.path()}, "is a folder"},
        {{"config", "save", config.filePath("no-folder/site.ini")}, "no folder"},
        {{"config", "save", pipe}, "pipe.ini' is not a regular file"},
        // A folder in which no file can be made (as root too).
        {{"config", "save", "/proc/xrn5816-site.ini"}, "cannot write '/proc/xrn5816-site.ini'"},
        {{"config", "save", ""}, "no file named"},
        // A name longer than the file system takes (255 bytes).
        {{"config", "save", config.filePath(QString(300, 'a') + ".ini")}, "File name too long"},
    };
    for (const auto &c : cases) {
        const CtlRun run = RunOnSim(c.arguments);
        EXPECT_EQ(run.exitCode, kUsage) << qPrintable(c.arguments.join(' '));
        EXPECT_TRUE(run.err.contains(c.message)) << qPrintable(run.err);
    }
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList{});
    struct stat status = {};
    ASSERT_EQ(stat(QFile::encodeName(pipe).constData(), &status), 0);
    EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A file name that is not valid in the local encoding is refused before
// anything is sent or written: read as text it would name another file (the
// one beside it here, whose name is the lossy text form).
TEST_F(CtlConfigTest, FileNameThatIsNotValidUtf8IsRefused)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    QFile twin(QFile::decodeName(QFile::encodeName(config.filePath("site")) + "\xff.ini"));
    ASSERT_TRUE(twin.open(QIODevice::WriteOnly));
    twin.close();
    for (const char *action : {"save", "diff", "apply"}) {
        SCOPED_TRACE(action);
        QProcess ctl;
        StartCtl(ctl,
                 {"-c", "exec \"$0\" -p \"$1\" config \"$2\" \"$3$(printf '\\377').ini\"", XRN_CTL_PROGRAM, sim->Path(),
                  action, config.filePath("site")},
                 "/bin/sh");
        ASSERT_TRUE(ctl.waitForFinished(kRunTimeoutMs));
        EXPECT_EQ(ctl.exitCode(), kUsage);
        EXPECT_TRUE(ctl.readAllStandardError().contains("\xff.ini': the name is not valid in the local encoding"));
    }
    EXPECT_EQ(LoggedRequests(LogPath()), QStringList{});
    EXPECT_EQ(twin.size(), 0);
    EXPECT_EQ(QDir(config.path()).entryList({"site*"}, QDir::Files), QStringList{twin.fileName().section('/', -1)});
}

// A module holding 255.255.255.255 (as erased flash reads) is saved, and the
// file is compared with it and applied to it like any other.
TEST_F(CtlConfigTest, AllOnesAddressSurvivesTheRoundTrip)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_EQ(RunOnSim({"set", "3", "3", "255.255.255.255"}).exitCode, kOk);
    const CtlRun set = RunOnSim({"set", "0x82", "6", "255.255.255.255", "-i", "3"});
    ASSERT_EQ(set.exitCode, kOk) << qPrintable(set.err);
    EXPECT_EQ(set.out, "255.255.255.255\n");
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    const CtlRun diff = RunOnSim({"config", "diff", FilePath()});
    EXPECT_EQ(diff.exitCode, kOk) << qPrintable(diff.err);
    const qsizetype before = LoggedRequests(LogPath()).size();
    const CtlRun apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kOk) << qPrintable(apply.err);
    EXPECT_EQ(LettersFrom(before).count('w'), 0);
}

// A name as long as the file system takes is saved under that name (the
// program's own files beside it have short names of their own); a link to a
// file not made yet makes that file.
TEST_F(CtlConfigTest, SaveTakesTheLongestName)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    const QString path = config.filePath(QString(251, 'a') + ".ini");
    const CtlRun save = RunOnSim({"config", "save", path});
    ASSERT_EQ(save.exitCode, kOk) << qPrintable(save.err);
    EXPECT_EQ(RunOnSim({"config", "diff", path}).exitCode, kOk);
    EXPECT_EQ(QDir(config.path()).entryList(QDir::Files | QDir::Hidden).filter(".xrn5816"), QStringList{});

    // A link to a file not made yet: the file is made, the link kept.
    const QString target = config.filePath("target.ini");
    const QString link = config.filePath("link.ini");
    ASSERT_TRUE(QFile::link(target, link));
    const CtlRun linked = RunOnSim({"config", "save", link});
    ASSERT_EQ(linked.exitCode, kOk) << qPrintable(linked.err);
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(RunOnSim({"config", "diff", target}).exitCode, kOk);
}

// A module in its failsafe application takes no settings: the JSON object
// says the run stopped, as the exit status does, instead of reading as a
// module that matches.
TEST_F(CtlConfigTest, FailsafeApplicationStopsTheApplyInJsonToo)
{
    ASSERT_NO_FATAL_FAILURE(StartSim());
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    // Also when the module refuses the reads of groups it does not run.
    for (const QStringList &refusing : {QStringList(), QStringList{"--error", "0x83"}}) {
        SCOPED_TRACE(qPrintable(refusing.join(' ')));
        ASSERT_NO_FATAL_FAILURE(RestartSim(QStringList{"--application", "0"} + refusing));
        const CtlRun apply = RunOnSim({"--json", "config", "apply", FilePath()});
        EXPECT_EQ(apply.exitCode, kExchangeFailed);
        const QJsonObject json = QJsonDocument::fromJson(apply.out.toUtf8()).object();
        EXPECT_EQ(json.value("failed").toString(), "the module runs its failsafe application") << qPrintable(apply.out);
        EXPECT_EQ(json.value("steps").toArray().size(), 0);
        EXPECT_EQ(LettersFrom(0).count('w'), 0);
    }
}

// A failed exchange stops the apply: nothing after it is written.
TEST_F(CtlConfigTest, FailedExchangeStopsTheApply)
{
    const QString state = config.filePath("flash.txt");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--state", state}));
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5000", "-i", "1"}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5001", "-i", "2"}).exitCode, kOk);

    // Where the read of channel 2's UDP port comes among the apply's
    // exchanges: the write after it is the one that gets no answer.
    const qsizetype position = UdpPortReadPosition(state);
    ASSERT_GE(position, 0);

    ASSERT_NO_FATAL_FAILURE(RestartSim({"--state", state, "--drop", QString::number(position + 2)}));
    const CtlRun apply = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kExchangeFailed);
    EXPECT_TRUE(apply.err.contains("writing Cat0x82_IP_transmit_channel_2/08_UDP_port failed: XRN_E_RX_FAILED"))
        << qPrintable(apply.err);
    // The write went out; only its reply is missing: the module may have
    // taken it. Volatile storage is off: nothing is said of storing.
    EXPECT_EQ(apply.out, "may have been written: Cat0x82_IP_transmit_channel_2/08_UDP_port: 5000 -> 1234\n");
    EXPECT_FALSE(apply.err.contains("Volatile storage")) << qPrintable(apply.err);
    EXPECT_EQ(LettersFrom(0).count('w'), 1);
}

// A setting the module cannot give, late in the order, ends the apply before
// its first write: the module is not left half made to match the file.
TEST_F(CtlConfigTest, SettingThatCannotBeReadStopsTheApplyBeforeAnyWrite)
{
    const QString state = config.filePath("flash.txt");
    ASSERT_NO_FATAL_FAILURE(StartSim({"--state", state}));
    ASSERT_EQ(RunOnSim({"config", "save", FilePath()}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "3", "1", "10.1.2.3"}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5000", "-i", "1"}).exitCode, kOk);

    const struct {
        QStringList fault;
        QString failed; // the read that stops the run
        QString result;
    } cases[] = {
        {{"--busy", "0x83:10"}, "reading Cat0x83_ASI_input_port_1/10_Max_bitrate", "XRN_E_BUSY_REPLY"},
        {{"--error", "0x82:15"}, "reading Cat0x82_IP_transmit_channel_1/15_FEC_dimension", "XRN_E_ERROR_REPLY"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.fault.join(' ')));
        ASSERT_NO_FATAL_FAILURE(RestartSim(QStringList{"--state", state} + c.fault));
        const CtlRun apply = RunOnSim({"--json", "config", "apply", FilePath()});
        EXPECT_EQ(apply.exitCode, kExchangeFailed);
        EXPECT_TRUE(apply.err.contains(c.failed + " failed: " + c.result)) << qPrintable(apply.err);
        EXPECT_TRUE(apply.err.contains("nothing was written")) << qPrintable(apply.err);
        const QJsonObject json = QJsonDocument::fromJson(apply.out.toUtf8()).object();
        EXPECT_EQ(json.value("steps").toArray().size(), 0) << qPrintable(apply.out);
        EXPECT_EQ(json.value("failed").toString(), c.failed);
        EXPECT_EQ(json.value("result").toString(), c.result);
        EXPECT_EQ(LettersFrom(0).count('w'), 0);
    }
}

// A write the module answered whose read-back gets no reply: the read-back
// is tried again (it is a read); when that fails too, the write is reported
// as written but not read back, the run says where it stopped (also in its
// JSON object), and with Volatile storage on that what it wrote is not
// known to be stored (Persist all settings was not sent, and a second run
// would find nothing to write).
TEST_F(CtlConfigTest, WriteWhoseReadBackFailsIsReported)
{
    const QString state = config.filePath("flash.txt");
    ASSERT_NO_FATAL_FAILURE(SaveWithVolatileStorage(state));
    ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5000", "-i", "1"}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "2", "4", "1"}).exitCode, kOk);

    // The request number of the write's read-back: the read of the setting,
    // the write, then the read-back.
    const qsizetype position = UdpPortReadPosition(state);
    ASSERT_GE(position, 0);
    const QString readBack = QString::number(position + 3);
    const QString line = "Cat0x82_IP_transmit_channel_2/08_UDP_port: 5000 -> 1234";

    // One lost reply: the read-back's second try takes it.
    ASSERT_NO_FATAL_FAILURE(RestartSim({"--state", state, "--drop", readBack}));
    const CtlRun retried = RunOnSim({"config", "apply", FilePath()});
    EXPECT_EQ(retried.exitCode, kOk) << qPrintable(retried.err);
    EXPECT_TRUE(retried.out.contains("written: " + line + "\nwritten: Persist all settings"))
        << qPrintable(retried.out);

    for (const bool json : {false, true}) {
        SCOPED_TRACE(json ? "json" : "text");
        ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5000", "-i", "1"}).exitCode, kOk);
        ASSERT_EQ(RunOnSim({"set", "2", "4", "1"}).exitCode, kOk);
        ASSERT_NO_FATAL_FAILURE(RestartSim({"--state", state, "--drop", readBack}));
        QStringList arguments = {"--retries", "0", "config", "apply", FilePath()};
        if (json)
            arguments.prepend("--json");
        const CtlRun apply = RunOnSim(arguments);
        EXPECT_EQ(apply.exitCode, kExchangeFailed);
        EXPECT_TRUE(apply.err.contains("reading back Cat0x82_IP_transmit_channel_2/08_UDP_port failed"))
            << qPrintable(apply.err);
        EXPECT_TRUE(
            apply.err.contains("Volatile storage is on: 1 setting(s) written while it was are not known to be stored"))
            << qPrintable(apply.err);
        if (json) {
            const QJsonObject object = ParseJson(apply.out);
            EXPECT_EQ(object["failed"].toString(), "reading back Cat0x82_IP_transmit_channel_2/08_UDP_port");
            EXPECT_EQ(object["result"].toString(), "XRN_E_RX_FAILED");
            const QJsonArray steps = object["steps"].toArray();
            ASSERT_EQ(steps.size(), 1);
            EXPECT_EQ(steps[0].toObject()["outcome"].toString(), "written, not read back");
        } else {
            EXPECT_EQ(apply.out, "written, not read back: " + line + "\n");
        }
    }
}

// Volatile storage itself is stored at once, and so is every write after
// the apply turned it off: a run that stops then says nothing of storing.
TEST_F(CtlConfigTest, StoppedRunThatTurnedVolatileStorageOffSaysNothingOfStoring)
{
    const QString state = config.filePath("flash.txt");
    ASSERT_NO_FATAL_FAILURE(SaveWithVolatileStorage(state));
    ASSERT_NO_FATAL_FAILURE(EditFile("03_Volatile_Storage=1", "03_Volatile_Storage=0"));
    ASSERT_EQ(RunOnSim({"set", "0x82", "8", "5000", "-i", "1"}).exitCode, kOk);
    ASSERT_EQ(RunOnSim({"set", "2", "4", "1"}).exitCode, kOk);

    // The UDP port's read-back: after its read (0-based in the dry run's
    // log), the Volatile storage write and read-back, and its own write.
    const qsizetype position = UdpPortReadPosition(state);
    ASSERT_GE(position, 0);
    ASSERT_NO_FATAL_FAILURE(RestartSim({"--state", state, "--drop", QString::number(position + 5)}));
    const CtlRun apply = RunOnSim({"--retries", "0", "config", "apply", FilePath()});
    EXPECT_EQ(apply.exitCode, kExchangeFailed);
    EXPECT_EQ(apply.out, "written: Cat0x02_Configuration/03_Volatile_Storage: 1 -> 0\n"
                         "written, not read back: Cat0x82_IP_transmit_channel_2/08_UDP_port: 5000 -> 1234\n");
    EXPECT_FALSE(apply.err.contains("Volatile storage is on")) << qPrintable(apply.err);
}

} // namespace
