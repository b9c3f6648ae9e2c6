// A firmware image held in memory for the length of its upload. It is read
// whole before the first part goes out, so that the module gets the file as
// it was then: a file rewritten or replaced during the upload (a copy still
// running, a build writing its output) would otherwise send the first parts
// of one image and the rest of another.
#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <vector>

#include "xrn_result.h"

class XrnFirmwareImage
{
  public:
    // How much Load reads at a time.
    static constexpr int64_t LOAD_PIECE_BYTES = 256 * 1024;

    // Reads `size` bytes from `stream`: false when it holds fewer, or more
    // (a file that changed since its size was taken). A file on a slow
    // place (a network share, a USB stick) takes long to read whole:
    // `between`, when given, is called after each piece of at most
    // LOAD_PIECE_BYTES but the last, with the bytes read so far, so that the
    // caller can keep its window alive; when it returns false the load stops
    // (false).
    bool Load(std::istream &stream, int64_t size, const std::function<bool(int64_t)> &between = {});

    // Takes the image as it stands.
    void Assign(std::vector<uint8_t> bytes);

    // The next `count` bytes, for the upgrade engine's data source;
    // XRN_E_UPG_FILE_ERROR when fewer are left.
    XrnResult ReadPart(uint8_t *buffer, int32_t count);

    int64_t Size() const { return int64_t(bytes_.size()); }
    // Bytes handed out so far.
    int64_t Delivered() const { return int64_t(next_); }

  private:
    std::vector<uint8_t> bytes_;
    size_t next_ = 0;
};
