// Micro-benchmarks of the work the program does on top of the line: one
// transaction through in-memory hooks (frame built, checksummed, sent,
// reply checked and decoded), the packing of one firmware part, and the
// IPv6 address texts.
//
// A benchmark that stands for one exchange reports that exchange's line
// time at 115200 baud as the counter wire_ns, so that xrn-bench can show
// the CPU share of the line.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "address_text.h"
#include "xrn_handler.h"
#include "xrn_setting_access.h"
#include "xrn_upgrade.h"

namespace {

constexpr double kByteNs = 10.0 / 115200.0 * 1e9;

// The canned reply the receive hook hands back, built once per benchmark,
// and how much of it the current exchange has read: a reply is read in
// pieces (its shortest frame first, then the rest).
std::vector<uint8_t> g_reply;
size_t g_replyRead = 0;

std::vector<uint8_t> BuildReply(const char *text)
{
    std::vector<uint8_t> frame;
    frame.push_back(XRN_STX);
    frame.insert(frame.end(), text, text + std::strlen(text));
    const uint8_t sum = XrnChecksum(frame.data() + 1, static_cast<int32_t>(frame.size() - 1));
    static const char digits[] = "0123456789ABCDEF";
    frame.push_back(static_cast<uint8_t>(digits[sum >> 4]));
    frame.push_back(static_cast<uint8_t>(digits[sum & 0x0F]));
    frame.push_back(XRN_ETX);
    return frame;
}

XrnResult MemoryReceive(void *, int32_t, uint8_t *buffer, int32_t wanted, int32_t *received, int32_t)
{
    const int32_t n = std::min<int32_t>(wanted, static_cast<int32_t>(g_reply.size() - g_replyRead));
    std::memcpy(buffer, g_reply.data() + g_replyRead, static_cast<size_t>(n));
    g_replyRead += static_cast<size_t>(n);
    *received = n;
    return n == wanted ? XRN_OK : (n ? XRN_E_TIME_OUT : XRN_E_RX_FAILED);
}

int32_t g_sentBytes = 0;

XrnResult MemoryTransmit(void *, int32_t, const uint8_t *buffer, int32_t length)
{
    benchmark::DoNotOptimize(buffer);
    g_sentBytes = length;
    g_replyRead = 0; // a new request: its reply comes from the start
    return XRN_OK;
}

int32_t NoSleep(void *, int32_t)
{
    return 0;
}

void InstallMemoryHooks(const char *replyText)
{
    XrnResetHandler();
    g_reply = BuildReply(replyText);
    XrnInstallHooks(nullptr, MemoryReceive, MemoryTransmit, NoSleep, nullptr);
}

// Read category 1 setting 5 (device type): the 11-byte request and the
// 19-byte reply of the worked example's size.
void BM_TransactRead(benchmark::State &state)
{
    InstallMemoryHooks("400105R000016B8");
    uint32_t value = 0;
    for (auto _ : state) {
        if (XrnGetValue(1, 5, 0, &value) != XRN_OK || value != 5816)
            state.SkipWithError("the read failed");
        benchmark::DoNotOptimize(value);
    }
    state.counters["wire_ns"] = static_cast<double>(g_sentBytes + static_cast<int32_t>(g_reply.size())) * kByteNs;
}
BENCHMARK(BM_TransactRead);

// Read category 0x83 setting 4 index 2: an indexed 15-byte request and
// 23-byte reply.
void BM_TransactIndexedRead(benchmark::State &state)
{
    InstallMemoryHooks("408304R0002000012D4");
    uint32_t value = 0;
    for (auto _ : state) {
        if (XrnGetValue(0x83, 4, 2, &value) != XRN_OK || value != 0x12D4)
            state.SkipWithError("the read failed");
        benchmark::DoNotOptimize(value);
    }
    state.counters["wire_ns"] = static_cast<double>(g_sentBytes + static_cast<int32_t>(g_reply.size())) * kByteNs;
}
BENCHMARK(BM_TransactIndexedRead);

// One upload block of procedure 3: a 1024-byte part packed and sent as a
// 1188-byte write, its 15-byte reply checked.
void BM_UploadBlock(benchmark::State &state)
{
    InstallMemoryHooks("408607W0001");
    for (int i = 0; i < XRN_UPG_PART_SIZE; ++i)
        XrnHandler.partBuffer[i] = static_cast<uint8_t>(i * 37 + 11);
    for (auto _ : state) {
        const int32_t length = XrnPack7Bit(XRN_UPG_PART_SIZE);
        if (XrnWriteBlock(0x86, 7, 1, length) != XRN_OK)
            state.SkipWithError("the block failed");
    }
    state.counters["wire_ns"] = static_cast<double>(g_sentBytes + static_cast<int32_t>(g_reply.size())) * kByteNs;
}
BENCHMARK(BM_UploadBlock);

void BM_Pack7Bit1024(benchmark::State &state)
{
    XrnResetHandler();
    for (int i = 0; i < XRN_UPG_PART_SIZE; ++i)
        XrnHandler.partBuffer[i] = static_cast<uint8_t>(i * 37 + 11);
    for (auto _ : state) {
        benchmark::DoNotOptimize(XrnPack7Bit(XRN_UPG_PART_SIZE));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * XRN_UPG_PART_SIZE);
}
BENCHMARK(BM_Pack7Bit1024);

void BM_Ipv6Parse(benchmark::State &state)
{
    Ipv6Address address;
    for (auto _ : state) {
        benchmark::DoNotOptimize(address.Parse("fd00:10::5"));
        benchmark::DoNotOptimize(address.Parse("2001:db8:85a3:8d3:1319:8a2e:370:7348"));
    }
}
BENCHMARK(BM_Ipv6Parse);

void BM_Ipv6Format(benchmark::State &state)
{
    Ipv6Address a("fd00:10::5");
    Ipv6Address b("2001:db8:85a3:8d3:1319:8a2e:370:7348");
    for (auto _ : state) {
        benchmark::DoNotOptimize(a.Format());
        benchmark::DoNotOptimize(b.Format());
    }
}
BENCHMARK(BM_Ipv6Format);

} // namespace

BENCHMARK_MAIN();
