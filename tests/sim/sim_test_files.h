// Files and firmware images shared by the simulator tests.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "sim_module.h"
#include "xrn_handler.h"

namespace simtest {

// A path in the test's temporary folder, unique to this process.
inline std::string TempPath(const std::string &name)
{
    return std::string(testing::TempDir()) + "sim_" + name + "_" + std::to_string(getpid());
}

inline SimBytes ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return SimBytes(std::istreambuf_iterator<char>(in), {});
}

// The firmware image handed to the upgrade engine part by part (its data
// source has no context, so the image is global).
inline SimBytes g_image;
inline size_t g_offset = 0;

inline XrnResult ReadImage(uint8_t *buffer, int32_t count)
{
    if (count < 0 || g_offset + static_cast<size_t>(count) > g_image.size())
        return XRN_E_UPG_FILE_ERROR;
    std::copy_n(g_image.begin() + static_cast<std::ptrdiff_t>(g_offset), count, buffer);
    g_offset += static_cast<size_t>(count);
    return XRN_OK;
}

// Makes a random image of `size` bytes the next one to upload.
inline void NewImage(size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    g_image.resize(size);
    for (auto &b : g_image)
        b = static_cast<uint8_t>(random());
    g_offset = 0;
}

} // namespace simtest
