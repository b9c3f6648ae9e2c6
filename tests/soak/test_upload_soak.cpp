// Firmware uploads over the real serial port, one after the other, by all
// three procedures (modules of type 5816, 5800 and 5857), against
// simulators that drop, delay or garble replies, fail programming or
// verification, with bit flips and garbage added on this side. A failed
// upload must be reported as a failure; an upload reported as done must have
// left exactly the file's bytes in the module (the simulator writes each
// image it put together to its --save-firmware file); an upload that met no
// fault must succeed, and so must one whose only faults were late replies to
// status, progress, verify or busy polls (the late reply lands after the
// next request).
//
// XRN_SOAK_UPLOADS sets the uploads per simulator and procedure (default
// 2), XRN_SOAK_SEED the random seed.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "com_port.h"
#include "fault_line.h"
#include "sim_process.h"
#include "xrn_handler.h"
#include "xrn_result.h"
#include "xrn_upgrade.h"

namespace {

// Simulator timing kept short: the upgrade's stages and the restart.
constexpr int kProgramMs = 100;
constexpr int kRebootMs = 150;
// A late reply comes this long after its time-out: after the poll interval
// of 300 ms, so that a late reply to a poll lands after the next request.
constexpr int kLateMs = 400;
// After a failed upload the line is taken as settled once it has been
// quiet this long (late replies come kLateMs after their time-out).
constexpr int kQuietMs = 700;

// The device types of the three procedures.
struct Procedure {
    const char *type;
    int number;
};
const Procedure kProcedures[] = {{"5816", 3}, {"5800", 1}, {"5857", 2}};

// The reads the upgrade engine polls: "Busy", procedure 1's "Progress" and
// "Error", procedure 2's "Verify", procedure 3's "Status" and "Progress".
bool IsPoll(std::pair<int32_t, int32_t> request)
{
    static const std::pair<int32_t, int32_t> polls[] = {{0x01, 12}, {0x80, 5}, {0x80, 6},
                                                        {0x85, 4},  {0x86, 3}, {0x86, 4}};
    return std::find(std::begin(polls), std::end(polls), request) != std::end(polls);
}
// Generous bound for the start-up text after the restart that ends a
// successful upload.
constexpr int kRestartBoundMs = 10000;

// Reads and throws away what the module sends until the line has been quiet
// for `quietMs`; with `awaitSomething`, first waits (up to kRestartBoundMs)
// for the first bytes. Returns the number of bytes thrown away.
long Settle(ComPort &port, bool awaitSomething, int quietMs)
{
    uint8_t buffer[256];
    long total = 0;
    int32_t got = 0;
    if (awaitSomething) {
        port.ReceiveComData(buffer, 1, &got, kRestartBoundMs);
        total += got;
    }
    do {
        port.ReceiveComData(buffer, sizeof buffer, &got, quietMs);
        total += got;
    } while (got > 0);
    return total;
}

struct SimRun {
    const char *name;
    QStringList arguments;
    int64_t dropEvery, lateEvery, badChecksumEvery;  // 0: none
    uint32_t flipOneIn, garbageOneIn;                // faults on this side, per reply
    bool mayPass;                                    // false: every upload must fail
};

const SimRun kRuns[] = {
    {"bit flips and garbage", {}, 0, 0, 0, 40, 40, true},
    {"dropped replies", {"--drop-every", "29"}, 29, 0, 0, 0, 0, true},
    {"late replies", {"--late-every", "11", "--late-ms", QString::number(kLateMs)}, 0, 11, 0, 0, 0, true},
    // Programming long enough for several polls of every kind.
    {"late replies, long programming",
     {"--program-ms", "3000", "--late-every", "13", "--late-ms", QString::number(kLateMs)},
     0,
     13,
     0,
     0,
     0,
     true},
    {"bad checksums", {"--bad-checksum-every", "19"}, 0, 0, 19, 0, 0, true},
    {"all of them mixed",
     {"--drop-every", "47", "--late-every", "41", "--late-ms", QString::number(kLateMs), "--bad-checksum-every", "37"},
     47,
     41,
     37,
     80,
     80,
     true},
    {"programming fails", {"--fail-programming"}, 0, 0, 0, 0, 0, false},
    {"verification fails", {"--fail-verify"}, 0, 0, 0, 0, 0, false},
};

bool Hits(int64_t every, int64_t first, int64_t last)
{
    // A multiple of `every` in [first, last].
    return every > 0 && last >= first && last / every > (first - 1) / every;
}

long Multiples(int64_t every, int64_t last)
{
    return every > 0 ? static_cast<long>(last / every) : 0;
}

// The firmware the data source hands out.
std::vector<uint8_t> g_image;
size_t g_read = 0;

XrnResult ReadImage(uint8_t *buffer, int32_t count)
{
    if (count < 0 || g_read + static_cast<size_t>(count) > g_image.size())
        return XRN_E_UPG_FILE_ERROR;
    std::copy_n(g_image.begin() + static_cast<std::ptrdiff_t>(g_read), count, buffer);
    g_read += static_cast<size_t>(count);
    return XRN_OK;
}

using UploadSoak = SoakTest;

TEST_F(UploadSoak, FailuresAreReportedAndEverySuccessLeftTheExactImage)
{
    const long uploads = EnvNumber("XRN_SOAK_UPLOADS", 2);
    const uint32_t seed = SoakSeed();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString savedPath = dir.filePath(QStringLiteral("saved.xrn"));
    std::mt19937 random(seed);

    std::map<std::string, long> faults, outcomes;
    long successes = 0, cleanUploads = 0, latePollUploads = 0;
    const auto started = std::chrono::steady_clock::now();

    for (const SimRun &run : kRuns) {
        for (const Procedure &procedure : kProcedures) {
            SCOPED_TRACE(std::string(run.name) + ", procedure " + std::to_string(procedure.number));
            QStringList arguments{"--exit-with-parent",
                                  "--save-firmware",
                                  savedPath,
                                  "--program-ms",
                                  QString::number(kProgramMs),
                                  "--reboot-ms",
                                  QString::number(kRebootMs),
                                  "--type",
                                  procedure.type};
            arguments << run.arguments;
            SimProcess sim(arguments);
            ASSERT_FALSE(sim.Path().isEmpty()) << "the simulator did not start";
            ComPort port;
            ASSERT_EQ(port.OpenComPort(sim.Path()), COM_PORT_OPENED) << qPrintable(port.LastOpenErrorText());
            FaultLine line(port, random());
            line.Install();
            line.KeepRequests();
            line.InjectAtRandom(run.flipOneIn, run.garbageOneIn);
            XrnInstallUpgradeFunctions(&ReadImage, nullptr);
            const std::string where = std::string(run.name) + ", procedure " + std::to_string(procedure.number);

            for (long u = 0; u < uploads; ++u) {
                g_image.resize(1 + random() % 5120);
                for (uint8_t &b : g_image)
                    b = static_cast<uint8_t>(random());
                g_read = 0;
                QFile::remove(savedPath);

                const int64_t firstRequest = line.Requests() + 1;
                const long flipsBefore = line.Flips(), garbageBefore = line.GarbageBursts();
                const XrnResult result = XrnUpgradeFirmware(static_cast<int32_t>(g_image.size()));
                const int64_t lastRequest = line.Requests();
                const bool hostFaults = line.Flips() != flipsBefore || line.GarbageBursts() != garbageBefore;
                const bool otherFaults = Hits(run.dropEvery, firstRequest, lastRequest) ||
                                         Hits(run.badChecksumEvery, firstRequest, lastRequest) || hostFaults ||
                                         !run.mayPass;
                // The late replies this upload met: to polls, and to anything else.
                long latePolls = 0, lateOthers = 0;
                for (int64_t n = firstRequest; run.lateEvery > 0 && n <= lastRequest; ++n) {
                    if (n % run.lateEvery == 0)
                        ++(IsPoll(line.RequestOf(n)) ? latePolls : lateOthers);
                }
                faults["late reply to a poll"] += latePolls;
                faults["late reply to another request"] += lateOthers;
                const bool faulted = otherFaults || latePolls > 0 || lateOthers > 0;
                ++outcomes[where + ": " + ResultText(result)];

                if (result == XRN_OK) {
                    ++successes;
                    EXPECT_TRUE(run.mayPass) << "upload " << u << " reported done though the module fails every one";
                    QFile saved(savedPath);
                    ASSERT_TRUE(saved.open(QIODevice::ReadOnly))
                        << "upload " << u << " of " << g_image.size() << " bytes reported done, but no image arrived";
                    const QByteArray bytes = saved.readAll();
                    EXPECT_TRUE(
                        bytes.size() == static_cast<qsizetype>(g_image.size()) &&
                        std::equal(g_image.begin(), g_image.end(), reinterpret_cast<const uint8_t *>(bytes.data())))
                        << "upload " << u << " reported done, but the module holds " << bytes.size()
                        << " bytes that are not the file's " << g_image.size();
                }
                if (!faulted) {
                    ++cleanUploads;
                    EXPECT_EQ(result, XRN_OK) << "upload " << u << " of " << g_image.size()
                                              << " bytes met no fault but gave " << ResultText(result);
                } else if (!otherFaults && lateOthers == 0) {
                    // Only late replies to polls: each poll is made again.
                    ++latePollUploads;
                    EXPECT_EQ(result, XRN_OK) << "upload " << u << " met only " << latePolls
                                              << " late replies to polls but gave " << ResultText(result);
                }
                // Let the restart after a success (its Reboot write was the
                // last request, unless the module dropped it; procedure 2
                // writes none), or the late replies of a failure, pass
                // before the next upload.
                const bool restarting =
                    result == XRN_OK && procedure.number != 2 && !Hits(run.dropEvery, lastRequest, lastRequest);
                Settle(port, restarting, restarting ? 100 : kQuietMs);
            }
            const int64_t requests = line.Requests();
            faults["dropped reply"] += Multiples(run.dropEvery, requests);
            faults["bad checksum (simulator)"] += Multiples(run.badChecksumEvery, requests);
            faults["single bit flipped"] += line.Flips();
            faults["garbage burst before the reply"] += line.GarbageBursts();
            if (!run.mayPass)
                faults[std::string("uploads against a module whose ") + run.name] += uploads;
            port.CloseComPort();
            XrnResetHandler();
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();

    std::printf("upload soak: %ld uploads per simulator and procedure, %zu simulators, 3 procedures, %.1f s "
                "(seed %u)\n",
                uploads, std::size(kRuns), seconds, seed);
    PrintCounts("faults injected", faults);
    PrintCounts("outcomes", outcomes);
    std::printf("  uploads that met no fault: %ld; uploads whose only faults were late replies to polls: %ld; "
                "successes: %ld, each with the exact image\n",
                cleanUploads, latePollUploads, successes);
    EXPECT_GT(successes, 0);
    EXPECT_GT(cleanUploads, 0);
}

} // namespace
