// The image an upload sends: read whole first, handed out part by part.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "xrn_firmware_image.h"

namespace {

// A stream that holds more or fewer bytes than the size taken before is a
// file that changed in between: refused, and nothing is kept.
TEST(FirmwareImage, LoadTakesExactlyTheSizeTaken)
{
    const std::string file(3000, 'a');
    const struct {
        int64_t size;
        bool loads;
    } cases[] = {{3000, true}, {2999, false}, {3001, false}, {0, false}, {-1, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::istringstream stream(file);
        XrnFirmwareImage image;
        EXPECT_EQ(image.Load(stream, c.size), c.loads);
        EXPECT_EQ(image.Size(), c.loads ? c.size : 0);
    }
}

// A large file is read in pieces, and the caller hears of each but the
// last (to keep its window alive); a caller that says stop ends the load
// with nothing kept.
TEST(FirmwareImage, LoadTellsOfEachPieceAndStopsWhenTold)
{
    const int64_t piece = XrnFirmwareImage::LOAD_PIECE_BYTES;
    const struct {
        int64_t size;
        std::vector<int64_t> told;
    } cases[] = {{1, {}}, {piece, {}}, {piece + 1, {piece}}, {2 * piece + 7, {piece, 2 * piece}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.size);
        std::string file(size_t(c.size), '\0');
        for (size_t i = 0; i < file.size(); ++i)
            file[i] = char(i * 7 + 3);
        std::vector<int64_t> told;
        {
            std::istringstream stream(file);
            XrnFirmwareImage image;
            EXPECT_TRUE(image.Load(stream, c.size, [&](int64_t done) {
                told.push_back(done);
                return true;
            }));
            EXPECT_EQ(told, c.told);
            std::string back(file.size(), '\0');
            ASSERT_EQ(image.ReadPart(reinterpret_cast<uint8_t *>(back.data()), int32_t(back.size())), XRN_OK);
            EXPECT_EQ(back, file);
        }
        if (c.told.empty())
            continue;
        std::istringstream stream(file);
        XrnFirmwareImage image;
        EXPECT_FALSE(image.Load(stream, c.size, [](int64_t) { return false; }));
        EXPECT_EQ(image.Size(), 0);
    }
}

// Parts come in order; a part beyond the end is a file error and takes
// nothing.
TEST(FirmwareImage, PartsInOrderUntilTheEnd)
{
    XrnFirmwareImage image;
    image.Assign({1, 2, 3, 4, 5});
    std::vector<uint8_t> part(3);
    ASSERT_EQ(image.ReadPart(part.data(), 3), XRN_OK);
    EXPECT_EQ(part, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(image.ReadPart(part.data(), 3), XRN_E_UPG_FILE_ERROR);
    EXPECT_EQ(image.Delivered(), 3);
    ASSERT_EQ(image.ReadPart(part.data(), 2), XRN_OK);
    EXPECT_EQ(part[0], 4);
    EXPECT_EQ(part[1], 5);
    EXPECT_EQ(image.ReadPart(part.data(), 1), XRN_E_UPG_FILE_ERROR);
    EXPECT_EQ(image.ReadPart(nullptr, 0), XRN_E_UPG_FILE_ERROR);
}

} // namespace
