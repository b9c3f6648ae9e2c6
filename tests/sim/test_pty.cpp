// The xrn5816-sim program over a real pseudo-terminal: replies, the
// protocol library through a termios client, fault options, pacing, reboot,
// link, log, statistics and signals.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>

#include "pty_client.h"
#include "sim_test_files.h"
#include "xrn_setting_access.h"
#include "xrn_upgrade.h"

namespace {

using simtest::Clock;
using simtest::MsSince;
using simtest::PtyClient;

using simtest::TempPath;

// A missing or unreadable file gives an empty string rather than an error, so callers can poll for
// a file that the simulator has yet to create.
std::string ReadText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Waits up to 10 s for a file to hold `text`.
bool WaitForText(const std::string &path, const std::string &text)
{
    const auto start = Clock::now();
    // The whole file is read again on each pass, so a text that the simulator was still writing in
    // one pass is found in a later one.
    while (MsSince(start) < 10000) {
        if (ReadText(path).find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Holds one simulator process and one client on its port. StartSim comes first in a test, because
// PortPath dereferences sim_, which is empty until then. sim_ is optional so that a test can end
// the process and start another with different options.
class SimPty : public testing::Test {
protected:
    void StartSim(const std::vector<std::string> &args)
    {
        sim_.emplace(simtest::Arguments(args));
        // ASSERT_ macros return from the function they stand in, which is why StartSim returns
        // void.
        ASSERT_TRUE(sim_->Path().startsWith("/dev/pts/"))
            << qPrintable(SimProgramPath()) << " gave " << qPrintable(sim_->Path());
        ASSERT_TRUE(client_.Open(PortPath()));
    }
    std::string PortPath() const { return sim_->Path().toStdString(); }
    void TearDown() override
    {
        // The protocol library's handler is reset while the client still exists, then the port is
        // closed, and the process ends last.
        XrnResetHandler();
        client_.Close();
        sim_.reset();
    }

    std::optional<SimProcess> sim_;
    PtyClient client_;
};

// Each reply repeats the six digits of its request with the letter in upper case, r to R and w to
// W; the refused 400199r gets E instead. The 7 given as firmware version comes back as the value
// of 400103.
TEST_F(SimPty, AnswersFramesExactlyAndLogsThem)
{
    const std::string log = TempPath("log");
    StartSim({"--firmware-version", "7", "--log", log});
    const struct {
        std::string request, reply;
    } cases[] = {
        {"400103r", "400103R00000007"},
        {"408304r0002", "408304R000200000000"},
        {"408206r0002", "408206R0002EF0A0003"},
        {"400109w50", "400109W50"},
        {"400199r", "400199E"},
    };
    for (const auto &c : cases) {
        // A frame is STX, the body, two checksum digits and ETX, so four bytes longer than its
        // body: 400199E makes 11.
        const SimBytes expected = SimFrame(c.reply);
        EXPECT_EQ(client_.Ask(SimFrame(c.request), expected.size()), expected) << c.request;
    }
    EXPECT_TRUE(client_.Read(1, 100).empty()) << "nothing unasked";
    // The log is written by another process, hence the wait. The line holds the byte count, the
    // frame in hex and the frame as text. The checksum is the two's complement of the low byte of
    // the body's sum: 408206r0002 adds up to 0x268, and 0x100 - 0x68 is 0x98.
    EXPECT_TRUE(WaitForText(log, " REQ 15 023430383230367230303032393803 <STX>408206r000298<ETX>\n"));
    EXPECT_TRUE(WaitForText(log, " REP 11 0234303031393945383403 <STX>400199E84<ETX>\n"));
    std::remove(log.c_str());
}

TEST_F(SimPty, RawBytesPassUnchanged)
{
    StartSim({});
    // A transmit block of packed bytes (0x80 to 0xFF, 0x8D is CR with the
    // top bit set, 0x91 and 0x93 XON/XOFF likewise) reaches the module as sent.
    const SimBytes data{0x01, 0x0D, 0x11, 0x13, 0x7F, 0xFF, 0x0A};
    // Seven data bytes are 56 bits, which make eight packed bytes of seven bits each.
    const SimBytes packed = SimPack7Bit(data.data(), data.size());
    std::string body = "408607w0001";
    body.append(packed.begin(), packed.end());
    EXPECT_EQ(client_.Ask(SimFrame(body), 15), SimFrame("408607W0001"));
    EXPECT_EQ(client_.Ask(SimFrame("408602w000001"), 17), SimFrame("408602W000001"));
    // CR, LF, XON and XOFF as plain data of a write: an error reply, unchanged.
    EXPECT_EQ(client_.Ask(SimFrame("408607w0002\r\n\x11\x13"), 15), SimFrame("408607E0002"));
}

TEST_F(SimPty, ProtocolLibraryGetsItsResults)
{
    StartSim({"--firmware-version", "7"});
    // From here the library's calls go through this client to the simulator, until TearDown resets
    // the handler.
    client_.Install();
    uint32_t value = 0;
    EXPECT_EQ(XrnGetValue(1, 3, 0, &value), XRN_OK);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(XrnGetValue(0x83, 4, 2, &value), XRN_OK);
    EXPECT_EQ(XrnSetValue(0x82, 8, 1, 5000), XRN_OK);
    // Reading back shows that the simulator stored the 5000, not just that it acknowledged the
    // write.
    EXPECT_EQ(XrnGetValue(0x82, 8, 1, &value), XRN_OK);
    EXPECT_EQ(value, 5000u);
    uint8_t bytes[16];
    // Setting 0x99 of group 1 is the one refused as 400199E in the frame test; the library reports
    // that E as its own result code.
    EXPECT_EQ(XrnGetBytes16(1, 0x99, 0, bytes), XRN_E_ERROR_REPLY);
}

// One request is sent per case, so the counted faults are set to hit number 1, and --busy and
// --error name the setting read below, group 1 and ID 5. The last case has no fault and shows that
// a plain option leaves the exchange working.
TEST(SimPtyFaults, EachFaultOptionGivesItsResultCode)
{
    const struct {
        std::vector<std::string> args;
        XrnResult first;
    } cases[] = {
        {{"--drop", "1"}, XRN_E_RX_FAILED},
        {{"--drop-every", "1"}, XRN_E_RX_FAILED},
        {{"--late", "1"}, XRN_E_RX_FAILED},
        {{"--bad-checksum", "1"}, XRN_E_INCORRECT_CHECKSUM},
        {{"--busy", "1:5"}, XRN_E_BUSY_REPLY},
        {{"--error", "0x01:5"}, XRN_E_ERROR_REPLY},
        {{"--silent"}, XRN_E_RX_FAILED},
        {{"--type", "5800"}, XRN_OK},
    };
    for (const auto &c : cases) {
        // A new session for each case starts the simulator's request count afresh.
        simtest::SimSession session;
        ASSERT_TRUE(session.Start(c.args));
        uint32_t value = 0;
        EXPECT_EQ(XrnGetValue(1, 5, 0, &value), c.first) << c.args[0];
    }
}

// Checks lower bounds only, since scheduling can add any delay but cannot shorten the line time. A
// byte takes ten bits on the line: start, eight data bits and stop.
TEST_F(SimPty, PacingMakesRepliesTakeTheirLineTime)
{
    StartSim({"--baud", "115200"});
    const SimBytes expected = SimFrame("400105R000016B8");
    ASSERT_EQ(expected.size(), 19u);
    for (int i = 0; i < 3; ++i) {
        const auto start = Clock::now();
        ASSERT_EQ(client_.Ask(SimFrame("400105r"), expected.size()), expected);
        // At least the reply's own line time; the request's adds to it.
        EXPECT_GE(MsSince(start), 19 * 10 * 1000.0 / 115200);
    }
    // The baud rate is a start option, so the second half needs a new process; the client leaves
    // the old port before that process ends.
    client_.Close();
    sim_.reset();
    StartSim({"--baud", "9600", "--turnaround-ms", "20"});
    const auto start = Clock::now();
    ASSERT_EQ(client_.Ask(SimFrame("400105r"), expected.size()), expected);
    // Here both directions count: 11 request and 19 reply bytes are 300 bits, 31.25 ms at 9600
    // baud, and the turnaround brings the least time to 51.25 ms.
    EXPECT_GE(MsSince(start), (11 + 19) * 10 * 1000.0 / 9600 + 20);
}

TEST_F(SimPty, RebootGoesSilentThenSendsNoiseThenAnswers)
{
    StartSim({"--reboot-ms", "600"});
    client_.Install();
    // This has to come before the write of 0x50, which would otherwise be kept over the reboot and
    // fail the last check.
    EXPECT_EQ(XrnSetValue(2, 3, 0, 1), XRN_OK);  // volatile storage: next write is not kept
    EXPECT_EQ(XrnSetValue(1, 9, 0, 0x50), XRN_OK);
    // The write that starts the reboot gets no reply to wait for, so the library returns
    // XRN_REPLY_IGNORED rather than XRN_OK.
    EXPECT_EQ(XrnSetValue(3, 5, 0, 1), XRN_REPLY_IGNORED);
    uint32_t value = 0;
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_E_RX_FAILED);
    // Reading the noise here also takes it out of the way of the next reply. It must hold no STX,
    // which a receiver would take for the start of a frame.
    const SimBytes noise = client_.Read(500, 1500);
    ASSERT_FALSE(noise.empty());
    EXPECT_EQ(std::count(noise.begin(), noise.end(), XRN_STX), 0);
    EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
    EXPECT_EQ(value, 5816u);
    EXPECT_EQ(XrnGetValue(1, 9, 0, &value), XRN_OK);
    // 0x42 is the factory value, so the 0x50 written to volatile storage is gone.
    EXPECT_EQ(value, 0x42u);
}

// On Linux the master side of a pseudo-terminal reports a hang-up for as long as nobody has the
// other side open. A program that polls it without pause would then run in a tight loop, which the
// processor time measured here would show.
TEST_F(SimPty, KeepsServingAcrossReopensWithoutSpinning)
{
    StartSim({});
    const SimBytes expected = SimFrame("400105R000016B8");
    for (int i = 0; i < 3; ++i) {
        client_.Close();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_TRUE(client_.Open(PortPath()));
        EXPECT_EQ(client_.Ask(SimFrame("400105r"), expected.size()), expected);
    }
    client_.Close();
    // Adds up the user and system time of the simulator, fields 14 and 15 of its /proc stat line,
    // in clock ticks.
    auto cpuTicks = [this]() {
        std::ifstream stat("/proc/" + std::to_string(sim_->Pid()) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), {});
        // The second field is the program name in parentheses and may itself hold spaces or
        // parentheses, so counting starts after the last one, at field 3.
        std::istringstream fields(text.substr(text.rfind(')') + 2));
        std::string field;
        long ticks = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i)
            if (i == 14 || i == 15)
                ticks += std::stol(field);
        return ticks;
    };
    const long before = cpuTicks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    // An idle simulator with nobody on the port uses next to no processor time.
    EXPECT_LT(cpuTicks() - before, sysconf(_SC_CLK_TCK) / 4);
    ASSERT_TRUE(client_.Open(PortPath()));
    EXPECT_EQ(client_.Ask(SimFrame("400105r"), expected.size()), expected);
}

TEST(SimPtyProgram, LinkStatsAndSignals)
{
    const std::string link = TempPath("link");
    const std::string stats = TempPath("stats");
    // A file left from an earlier run could satisfy the wait below before the signal has had any
    // effect.
    std::remove(stats.c_str());
    SimProcess sim({"--link", QString::fromStdString(link), "--stats", QString::fromStdString(stats)});
    ASSERT_FALSE(sim.Path().isEmpty());
    char target[256] = {};
    // readlink adds no terminator; the zeroed buffer, passed one byte short, supplies it.
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(sim.Path().toStdString(), target);
    PtyClient client;
    ASSERT_TRUE(client.Open(link));
    EXPECT_EQ(client.Ask(SimFrame("400105r"), 19).size(), 19u);
    EXPECT_EQ(client.Ask(SimFrame("400199r"), 11).size(), 11u);
    sim.Signal(SIGUSR1);
    // The signal is handled in the other process at its own time, so the file is polled. The
    // newline in the text keeps a count such as 20 from matching.
    ASSERT_TRUE(WaitForText(stats, "requests=2\n"));
    // The two replies above are 19 and 11 bytes, 30 together; the two requests are 11 bytes each,
    // the 22 checked further down.
    EXPECT_NE(ReadText(stats).find("reply_bytes=30\n"), std::string::npos) << ReadText(stats);
    client.Close();
    EXPECT_EQ(sim.Stop(SIGINT), 0) << "a clean exit on SIGINT";
    struct stat info;
    // lstat looks at the link itself. stat would fail on a link whose pseudo-terminal has gone,
    // even if the link were still there.
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "link removed";
    const std::string text = ReadText(stats);
    // Counts are compared with their values, but times differ from run to run, so for these the
    // key alone is looked for.
    for (const char *key : {"exchanges=2\n", "request_bytes=22\n", "wire_ms=", "turnaround_ms=", "reply_latency_ms_max=",
                            "elapsed_ms="})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
    std::remove(stats.c_str());
}

// A second simulator with the same --link takes the link over; the first,
// ended, leaves the second's link where it is.
TEST(SimPtyProgram, EndedSimulatorLeavesTheLinkOfTheOneAfterIt)
{
    const std::string link = TempPath("shared-link");
    SimProcess first({"--link", QString::fromStdString(link)});
    ASSERT_FALSE(first.Path().isEmpty());
    // The second must start while the first still runs, so that the first finds a link that is no
    // longer its own when it ends.
    SimProcess second({"--link", QString::fromStdString(link)});
    ASSERT_FALSE(second.Path().isEmpty());
    EXPECT_EQ(first.Stop(SIGINT), 0);
    char target[256] = {};
    ASSERT_GT(readlink(link.c_str(), target, sizeof target - 1), 0) << "the link is gone";
    EXPECT_EQ(second.Path().toStdString(), target);
    EXPECT_EQ(second.Stop(SIGINT), 0);
    struct stat info;
    EXPECT_NE(lstat(link.c_str(), &info), 0) << "link removed";
}

TEST(SimPtyProgram, HelpNamesEveryOptionAndBadOptionsAreRefused)
{
    const std::string out = TempPath("help");
    const std::string command = SimProgramPath().toStdString() + " --help > " + out;
    ASSERT_EQ(std::system(command.c_str()), 0);
    const std::string help = ReadText(out);
    for (const char *option : {"--type",
                               "--mode",
                               "--application",
                               "--baud",
                               "--turnaround-ms",
                               "--reboot-ms",
                               "--log",
                               "--save-firmware",
                               "--state",
                               "--link",
                               "--stats",
                               "--drop",
                               "--drop-every",
                               "--late",
                               "--late-by",
                               "--bad-checksum",
                               "--busy",
                               "--error",
                               "--fail-programming",
                               "--fail-verify",
                               "--silent"})
        EXPECT_NE(help.find(option), std::string::npos) << option;
    // Covers an unknown name, missing values, text that is no number, a missing second half,
    // negative numbers and a request number of 0. The quoted values keep their leading space
    // through the shell, as number parsers often skip it and then accept the sign.
    for (const char *bad : {" --bogus", " --baud", " --baud fast", " --busy 0x100", " --drop -1", " --late-by 1",
                            " --late-by 0:500", " --late-by 1:-5", " --late-by 1:2x", " --turnaround-ms ' -5000'",
                            " --late-by '1: -5'"}) {
        // A simulator that took the options would run until stopped.
        const int status =
            std::system(("timeout 20 " + SimProgramPath().toStdString() + bad + " > /dev/null 2>&1").c_str());
        // timeout exits with 124 when it has to stop the program, so a 2 can only come from the
        // program refusing its options.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2) << bad;
    }
    std::remove(out.c_str());
}

TEST(SimPtyUpgrade, SavesTheImageSentOrFailsAsTold)
{
    const struct {
        std::vector<std::string> args;
        XrnResult result;
    } cases[] = {
        {{}, XRN_OK},                                                // procedure 3, packed
        {{"--type", "5800", "--firmware-version", "13"}, XRN_OK},   // procedure 1, hex
        {{"--type", "5800", "--firmware-version", "14"}, XRN_OK},   // procedure 1, packed
        {{"--type", "5857"}, XRN_OK},                                // procedure 2
        {{"--fail-programming"}, XRN_E_UPG_FAILED},
        {{"--fail-verify"}, XRN_E_UPG_VERIFY_FAILED},
    };
    unsigned seed = 5;
    // Each case takes another seed and so another image, and the saved file is removed first, so
    // an image saved by one case cannot pass for that of the next.
    for (const auto &c : cases) {
        const std::string saved = TempPath("firmware");
        std::remove(saved.c_str());
        std::vector<std::string> args{"--save-firmware", saved, "--program-ms", "300", "--reboot-ms", "100"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        simtest::SimSession session;
        ASSERT_TRUE(session.Start(args));
        simtest::NewImage(2500, seed++);
        XrnInstallUpgradeFunctions(&simtest::ReadImage, nullptr);
        // The case's own arguments come last, so the last one labels a failure; the first case,
        // having none, shows as 100.
        const std::string name = args.back();
        EXPECT_EQ(XrnUpgradeFirmware(static_cast<int32_t>(simtest::g_image.size())), c.result) << name;
        // The upload itself was complete in every case.
        EXPECT_EQ(simtest::ReadFile(saved), simtest::g_image) << name;
        std::remove(saved.c_str());
    }
}

// The order of the runs matters. Each reads its values first and writes 0x51 at the end, so what a
// run reads tells whether the write of the one before was kept.
TEST(SimPtyProgram, ModuleOptionsAndStateFileShowInTheValues)
{
    const std::string state = TempPath("state");
    // The third run must find no state file, or it would not read the factory value 0x42.
    std::remove(state.c_str());
    const struct {
        std::vector<std::string> args;
        uint32_t type, mode, application, i2c;
    } runs[] = {
        {{"--type", "5857", "--mode", "2", "--application", "0"}, 5857, 2, 0, 0x42},
        {{}, 5816, 0, 1, 0x42},       // factory-fresh again: nothing was kept
        {{"--state", state}, 5816, 0, 1, 0x42},
        {{"--state", state}, 5816, 0, 1, 0x51},  // written in the run before
    };
    for (const auto &run : runs) {
        // The session ends with each pass, so the next simulator starts after the previous one has
        // gone and can only know its write through the state file.
        simtest::SimSession session;
        ASSERT_TRUE(session.Start(run.args));
        uint32_t value = 0;
        EXPECT_EQ(XrnGetValue(1, 5, 0, &value), XRN_OK);
        EXPECT_EQ(value, run.type);
        EXPECT_EQ(XrnGetValue(2, 1, 0, &value), XRN_OK);
        EXPECT_EQ(value, run.mode);
        EXPECT_EQ(XrnGetValue(2, 2, 0, &value), XRN_OK);
        EXPECT_EQ(value, run.application);
        EXPECT_EQ(XrnGetValue(1, 9, 0, &value), XRN_OK);
        EXPECT_EQ(value, run.i2c);
        EXPECT_EQ(XrnSetValue(1, 9, 0, 0x51), XRN_OK);
    }
    std::remove(state.c_str());
}

} // namespace
