// A simulated XRN-5816 (or 5800/5857) module: its settings, its request
// parser, its firmware upgrade procedures, its reboot and the faults it can
// be told to make. Plain C++; the transport (a pseudo-terminal, or the
// protocol's hooks in-process) lives elsewhere and hands bytes in with the
// time they arrived.
//
// Time is a plain number of milliseconds chosen by the caller (a steady
// clock, or a virtual clock in tests). Everything that changes with time
// (counters, upgrade stages, the end of a reboot) is worked out from the
// time handed to each call, so the model never sleeps and never spins.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

using SimBytes = std::vector<uint8_t>;

// A fault that hits request number n (1-based, counting every well-formed
// request the module took in) when n equals `nth` or is a multiple of `every`.
struct SimCountFault {
    int64_t nth = 0;
    int64_t every = 0;
    bool Hits(int64_t n) const { return (nth > 0 && n == nth) || (every > 0 && n % every == 0); }
};

// A category/setting pair; setting -1 stands for every setting of the category.
struct SimSettingRef {
    int32_t category = 0;
    int32_t setting = -1;
    bool Matches(int32_t cat, int32_t set) const { return cat == category && (setting < 0 || set == setting); }
};

// A reply held back: request number `request` (1-based) is answered `ms`
// milliseconds later than it would be. The module answers in order, so the
// replies after it wait behind it.
struct SimLateBy {
    int64_t request = 0;
    double ms = 0;
};

struct SimFaults {
    SimCountFault drop;         // no reply at all
    SimCountFault late;         // reply sent after the category's time-out
    std::vector<SimLateBy> lateBy; // chosen replies sent that much later
    SimCountFault badChecksum;  // reply with a wrong checksum
    std::vector<SimSettingRef> busy;   // answered with letter B
    std::vector<SimSettingRef> error;  // answered with letter E
    bool failProgramming = false;      // upgrade: programming stage fails
    bool failVerify = false;           // upgrade: verification fails
    bool silent = false;               // never answers
    bool echo = false;                 // sends each request back as it came
    int64_t loseReboots = 0;           // the first so many Reboot writes do nothing
};

struct SimConfig {
    uint32_t deviceType = 5816;
    uint32_t mode = 0;                // category 2 setting 1
    uint32_t application = 1;         // category 2 setting 2 (1 normal, 0 failsafe)
    bool applicationGiven = false;    // true: overrides what a state file holds
    uint32_t firmwareVersion = 23;    // category 1 setting 3, shown as v2.3
    uint32_t serialNumber = 16001234; // category 1 setting 4, shown as 16.001.234
    double turnaroundMs = 0;          // delay between a request's last byte and the reply
    double rebootMs = 3000;           // silence after a reboot command
    double lateExtraMs = 200;         // a late reply comes this long after the time-out
    double programMs = 1500;          // length of the programming stage of an upgrade
    std::string statePath;            // settings loaded at start, written when persisted
    std::string saveFirmwarePath;     // reassembled upgrade image written here
    SimFaults faults;
};

// Bytes the module puts on the line at a given time.
struct SimEmission {
    enum Kind { Reply, Noise };
    double atMs = 0;
    SimBytes bytes;
    Kind kind = Reply;
    double requestMs = 0;  // when the request it answers was complete
};

struct SimStats {
    int64_t requests = 0;        // well-formed requests taken in
    int64_t replies = 0;         // replies sent (exchanges)
    int64_t unanswered = 0;      // requests left without reply (faults, reboot write, silence, reboot)
    int64_t requestBytes = 0;    // bytes of the well-formed requests
    int64_t replyBytes = 0;      // bytes of the replies
    int64_t noiseBytes = 0;      // start-up noise
    int64_t discardedBytes = 0;  // garbage, malformed frames, bad checksums
    int64_t reboots = 0;
};

// Unpacks the 7-bit packed form of an upload block: each byte carries 7
// bits, least significant bit first; the result has floor(7*len/8) bytes.
SimBytes SimUnpack7Bit(const uint8_t *packed, size_t length);
// The packed form of `data`: ceil(8n/7) bytes, each 0x80 plus 7 bits.
SimBytes SimPack7Bit(const uint8_t *data, size_t length);

// A request frame (STX ... ETX) with its checksum, for tests and tools.
// `body` is everything between STX and the checksum.
SimBytes SimFrame(const std::string &body);

// The answer of a factory-fresh module (no files, no faults) to `length`
// bytes from the line: the reply bytes, or nothing. Pure: no state is kept
// between calls. For fuzzers.
SimBytes SimRespond(const uint8_t *bytes, size_t length);

class SimModule {
public:
    explicit SimModule(const SimConfig &config, double nowMs = 0);

    // Takes bytes from the line as they arrived at `nowMs`. Finds the frames
    // in the stream (resynchronising on STX, dropping garbage) and returns
    // what the module sends in answer, in order. Never throws on any input.
    std::vector<SimEmission> Feed(const uint8_t *bytes, size_t length, double nowMs);

    // One complete frame, STX first and ETX last, outside any stream. A
    // malformed frame or a bad checksum gives no emission. For fuzzers.
    std::vector<SimEmission> HandleFrame(const uint8_t *frame, size_t length, double nowMs);

    // Called for every request frame taken in ("REQ"), every byte run thrown
    // away ("BAD") and every request ignored during a reboot ("IGN").
    std::function<void(double atMs, const char *what, const uint8_t *bytes, size_t length)> observer;

    const SimStats &Stats() const { return stats_; }
    const SimConfig &Config() const { return config_; }
    bool Rebooting(double nowMs) const { return nowMs < rebootEndMs_; }
    // The last reassembled upgrade image (empty until an upload completes).
    const SimBytes &LastImage() const { return image_; }
    int32_t UpgradesCompleted() const { return imagesCompleted_; }

    // The stored value of a setting as on the wire (most significant byte
    // first; 16-byte values in memory order); nullopt when there is none.
    std::optional<SimBytes> Value(int32_t category, int32_t setting, int32_t index, double nowMs);

private:
    struct Key {
        int32_t category, setting, index;
        bool operator<(const Key &o) const
        {
            return category != o.category ? category < o.category
                 : setting != o.setting   ? setting < o.setting
                                          : index < o.index;
        }
    };
    struct Counter {
        uint64_t base = 0;   // value at refMs
        double refMs = 0;
        double perSecond = 0;
        uint64_t At(double nowMs) const;
    };
    enum class Access { ReadOnly, ReadWrite, Command, Block };
    enum class WriteOutcome { Echo, Error, Silent };

    void SetDefaults();
    void Set(int32_t cat, int32_t set, int32_t idx, uint64_t value);
    void SetBytes(int32_t cat, int32_t set, int32_t idx, const SimBytes &bytes);
    uint64_t Number(int32_t cat, int32_t set, int32_t idx) const;
    bool CategoryPresent(int32_t category) const;
    std::optional<Access> AccessOf(int32_t category, int32_t setting) const;
    bool IndexValid(int32_t category, int32_t index) const;

    std::optional<SimBytes> Read(int32_t cat, int32_t set, int32_t idx, double nowMs);
    WriteOutcome Write(int32_t cat, int32_t set, int32_t idx, const uint8_t *data, size_t length, double nowMs,
                       bool hexData, SimBytes &echo);
    WriteOutcome WriteCommand(int32_t cat, int32_t set, uint64_t value, double nowMs);
    WriteOutcome WriteBlock(int32_t cat, int32_t idx, const uint8_t *data, size_t length, SimBytes &echo);

    void UpdateTime(double nowMs);
    void RecomputeRates(double nowMs);
    double ChannelBitrate(int32_t channel) const;
    bool BitrateExceeded() const;
    void StoreValue(const Key &key, const SimBytes &bytes, bool toFlash);
    void PersistAll();
    void LoadState();
    void SaveState() const;
    void StartReboot(double nowMs);
    void ResetUpgrade();
    bool AssembleImage(int32_t partsExpected);
    void SaveImage();

    SimBytes BuildReply(int32_t cat, int32_t set, bool indexed, int32_t idx, char letter, const SimBytes &data) const;

    SimConfig config_;
    SimStats stats_;
    std::map<Key, SimBytes> live_;
    std::map<Key, SimBytes> persisted_;
    uint32_t flashWrites_ = 0;
    std::map<Key, Counter> counters_;
    double bootMs_ = 0;
    double rebootEndMs_ = -1;
    int64_t rebootsLost_ = 0; // Reboot writes that did nothing (--lose-reboots)

    // Stream framing.
    SimBytes pending_;
    bool inFrame_ = false;

    // Upgrade (all procedures).
    std::map<int32_t, SimBytes> parts_;
    SimBytes image_;
    int32_t imagesCompleted_ = 0;
    int32_t command86_ = 0;
    int32_t stage86_ = 0;          // 0 idle, 1 programming, 2 verifying, 3 final stage
    double stageStartMs_ = 0;
    bool uploadBroken_ = false;
    bool partsChanged_ = false;    // a block arrived since the image was last saved    // a part is missing or could not be decoded
    uint32_t errorReason_ = 0;
    uint32_t errorInfo_ = 0;
    double eraseEndMs_ = -1;
    bool programming80_ = false;
    double program80StartMs_ = 0;
    uint32_t lastPart_ = 0;
};
