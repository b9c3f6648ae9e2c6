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
