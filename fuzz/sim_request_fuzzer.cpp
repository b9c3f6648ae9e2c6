// The simulator's framer and request parser fed arbitrary byte streams.
//
// Three ways through the same bytes:
//   - SimRespond, the factory-fresh module answering the whole stream at once;
//   - a module fed the stream in chunks of varying length, time moving on
//     from chunk to chunk;
//   - a second module handed the frames one by one (cut out of the stream
//     here, by the framing rules: STX starts a frame, ETX ends it, a frame
//     that grows past the longest one is noise) at the time their last byte
//     arrived.
// The chunked module and the frame-by-frame module must answer alike. Every
// reply must be well formed (STX, hex header with the module's address,
// status letter, hex data, correct checksum, ETX) and must name the
// category, setting and index of the request it answers, with the data size
// the protocol promises for that letter.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim_module.h"
#include "xrn_catalogue.h"
#include "xrn_handler.h"

namespace {

// What the simulator takes as one frame at most before it calls the rest noise.
constexpr size_t kMaxFrame = 4096;

void Check(bool condition, const char *what, const SimBytes &request = {}, const SimBytes &reply = {})
{
    if (condition)
        return;
    std::fprintf(stderr, "sim request fuzzer: %s\n  request:", what);
    for (uint8_t b : request)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n  reply:");
    for (uint8_t b : reply)
        std::fprintf(stderr, " %02X", b);
    std::fprintf(stderr, "\n");
    std::abort();
}

bool IsHex(uint8_t c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool AllHex(const uint8_t *p, size_t n)
{
    for (size_t i = 0; i < n; ++i)
        if (!IsHex(p[i]))
            return false;
    return true;
}

uint32_t Hex(const uint8_t *p, int32_t digits)
{
    return static_cast<uint32_t>(XrnHexToNumber(p, digits));
}

// Data bytes a reply with `letter` carries for a request of cat/set.
// -1: any count is acceptable (no such rule).
int32_t ExpectedDataBytes(uint32_t cat, uint32_t set, char letter)
{
    if (letter == 'E')
        return 0;
    if (letter == 'R')
        return XrnSettingSize(static_cast<int32_t>(cat), static_cast<int32_t>(set));
    // W echoes and B answers: the size the host's receive is sized on.
    if (cat == 0x80 && set == 2)
        return 2;
    if ((cat == 0x85 && set == 3) || (cat == 0x86 && set == 7))
        return 0;
    return XrnSettingSize(static_cast<int32_t>(cat), static_cast<int32_t>(set));
}

// Checks one reply against the request frame it answers.
void CheckReply(const SimBytes &request, const SimBytes &reply)
{
    const size_t n = reply.size();
    Check(n >= 11, "reply shorter than the shortest frame", request, reply);
    Check(reply[0] == XRN_STX && reply[n - 1] == XRN_ETX, "reply not framed by STX and ETX", request, reply);
    Check(AllHex(&reply[1], 6) && AllHex(&reply[8], n - 9), "reply text not hex", request, reply);
    Check(Hex(&reply[1], 2) == static_cast<uint32_t>(XRN_MODULE_ADDRESS), "reply from another address", request,
          reply);
    Check(Hex(&reply[n - 3], 2) == XrnChecksum(&reply[1], static_cast<int32_t>(n - 4)), "reply checksum wrong",
          request, reply);

    // The request got past the module's checks, so its header is hex.
    const uint32_t cat = Hex(&request[3], 2);
    const uint32_t set = Hex(&request[5], 2);
    Check(Hex(&reply[3], 2) == cat && Hex(&reply[5], 2) == set, "reply names another category or setting",
          request, reply);

    const char letter = static_cast<char>(reply[7]);
    const bool read = request[7] == 'r' || request[7] == 'R';
    Check(letter == 'E' || letter == 'B' || letter == (read ? 'R' : 'W'), "reply letter does not fit the request",
          request, reply);

    // Requests of a catalogued indexed category carry an index, and so does
    // their reply; the simulator takes unknown categories from 0x80 up as
    // indexed too.
    const bool indexed = XrnFindCategory(static_cast<int32_t>(cat)) ? XrnCategoryIndexed(static_cast<int32_t>(cat)) != 0
                                                                     : cat >= 0x80;
    const size_t dataStart = indexed ? 12 : 8;
    Check(n >= dataStart + 3 && (n - dataStart - 3) % 2 == 0, "reply data not whole bytes", request, reply);
    if (indexed)
        Check(Hex(&reply[8], 4) == Hex(&request[8], 4), "reply names another index", request, reply);
    const int32_t expected = ExpectedDataBytes(cat, set, letter);
    Check(expected < 0 || static_cast<int32_t>((n - dataStart - 3) / 2) == expected,
          "reply data size is not the setting's", request, reply);
}

// Splits `stream` into the frames the framer takes: from an STX to the next
// ETX, restarting at every STX, dropping a frame that grows past kMaxFrame.
// Each frame comes with the position of its last byte.
std::vector<std::pair<SimBytes, size_t>> CutFrames(const uint8_t *data, size_t size)
{
    std::vector<std::pair<SimBytes, size_t>> frames;
    SimBytes pending;
    bool inFrame = false;
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (b == XRN_STX) {
            pending.assign(1, b);
            inFrame = true;
        } else if (inFrame) {
            pending.push_back(b);
            if (b == XRN_ETX) {
                frames.emplace_back(pending, i);
                pending.clear();
                inFrame = false;
            } else if (pending.size() > kMaxFrame) {
                pending.clear();
                inFrame = false;
            }
        }
    }
    return frames;
}

std::vector<SimBytes> Replies(const std::vector<SimEmission> &emissions)
{
    std::vector<SimBytes> replies;
    for (const SimEmission &e : emissions)
        if (e.kind == SimEmission::Reply)
            replies.push_back(e.bytes);
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Chunk lengths and the time between chunks follow from the input's
    // size, so that one input always takes the same path.
    static const size_t kChunks[] = {1, 7, 64, 3, 512, 2, 29};
    static const double kStepMs[] = {0.5, 250, 3, 1800, 40, 3100, 0};

    // A factory-fresh module is the same every time: copy one instead of
    // building its settings again for every input.
    static const SimModule fresh{SimConfig{}};
    SimModule chunked = fresh;
    std::vector<double> arrivedMs(size, 0);
    std::vector<SimBytes> streamReplies;
    size_t at = 0;
    double now = 0;
    for (size_t k = size; at < size; ++k) {
        const size_t length = std::min(kChunks[k % 7], size - at);
        for (size_t i = at; i < at + length; ++i)
            arrivedMs[i] = now;
        for (SimBytes &r : Replies(chunked.Feed(data + at, length, now)))
            streamReplies.push_back(std::move(r));
        at += length;
        now += kStepMs[k % 7];
    }

    SimModule framed = fresh;
    std::vector<SimBytes> frameReplies;
    for (const auto &[frame, last] : CutFrames(data, size)) {
        const std::vector<SimBytes> replies = Replies(framed.HandleFrame(frame.data(), frame.size(), arrivedMs[last]));
        Check(replies.size() <= 1, "more than one reply to one frame", frame);
        for (const SimBytes &reply : replies) {
            CheckReply(frame, reply);
            frameReplies.push_back(reply);
        }
    }
    Check(streamReplies == frameReplies, "the stream and its frames one by one were answered differently");
    Check(chunked.Stats().requests == framed.Stats().requests && chunked.Stats().replies == framed.Stats().replies,
          "the stream and its frames one by one were counted differently");

    // The pure answer of a fresh module at one instant: whole frames only,
    // each well formed.
    const SimBytes pure = SimRespond(data, size);
    size_t start = 0;
    for (size_t i = 0; i < pure.size(); ++i) {
        if (pure[i] != XRN_ETX)
            continue;
        const SimBytes reply(pure.begin() + static_cast<std::ptrdiff_t>(start),
                             pure.begin() + static_cast<std::ptrdiff_t>(i + 1));
        Check(reply.size() >= 11 && reply[0] == XRN_STX && AllHex(&reply[1], 6)
                  && Hex(&reply[reply.size() - 3], 2) == XrnChecksum(&reply[1], static_cast<int32_t>(reply.size() - 4)),
              "SimRespond gave a broken frame", {}, reply);
        start = i + 1;
    }
    Check(start == pure.size(), "SimRespond ended inside a frame", {}, pure);
    return 0;
}
