/*
 * Keeps a whole image in memory and hands it out front to back through one cursor, next_, which
 * both ways of filling it set back to 0.
 */
#include "xrn_firmware_image.h"

#include <algorithm>
#include <cstring>
#include <utility>

bool XrnFirmwareImage::Load(std::istream &stream, int64_t size, const std::function<bool(int64_t)> &between)
{
    bytes_.clear();
    next_ = 0;
    if (size < 0)
        return false;
    bytes_.resize(size_t(size));
    int64_t done = 0;
    while (done < size) {
        const int64_t piece = std::min(size - done, LOAD_PIECE_BYTES);
        stream.read(reinterpret_cast<char *>(bytes_.data()) + done, std::streamsize(piece));
        if (stream.gcount() != std::streamsize(piece)) {
            bytes_.clear();
            return false;
        }
        done += piece;
        // A 600 KiB image comes in pieces of 256, 256 and 88 KiB, so the callback sees 262144,
        // then 524288; stopping leaves the image empty.
        if (done < size && between && !between(done)) {
            bytes_.clear();
            return false;
        }
    }
    // Nothing may follow: the file grew since its size was taken.
    if (stream.peek() != std::istream::traits_type::eof()) {
        bytes_.clear();
        return false;
    }
    // The peek at the end has set the stream's eof state, which would make later reads fail.
    stream.clear();
    return true;
}

void XrnFirmwareImage::Assign(std::vector<uint8_t> bytes)
{
    bytes_ = std::move(bytes);
    next_ = 0;
}

XrnResult XrnFirmwareImage::ReadPart(uint8_t *buffer, int32_t count)
{
    // The subtraction cannot wrap, as next_ never passes the size; a refused call leaves the
    // cursor where it was.
    if (!buffer || count < 0 || size_t(count) > bytes_.size() - next_)
        return XRN_E_UPG_FILE_ERROR;
    if (count > 0)
        std::memcpy(buffer, bytes_.data() + next_, size_t(count));
    next_ += size_t(count);
    return XRN_OK;
}
