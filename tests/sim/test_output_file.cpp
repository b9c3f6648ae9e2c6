// The simulator's output files (--state, --stats): a regular file is
// replaced whole; a pipe or a device named instead is written into and stays
// what it is.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "sim_output_file.h"
#include "sim_test_files.h"

namespace {

bool IsPipe(const std::string &path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 && S_ISFIFO(status.st_mode);
}

TEST(SimOutputFile, RegularFileIsReplacedWhole)
{
    const std::string path = simtest::TempPath("output.txt");
    ASSERT_TRUE(SimWriteOutputFile(path, "first, and longer\n"));
    ASSERT_TRUE(SimWriteOutputFile(path, "second\n"));
    const SimBytes bytes = simtest::ReadFile(path);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "second\n");
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    std::remove(path.c_str());
}

TEST(SimOutputFile, PipeIsWrittenIntoNeverReplaced)
{
    const std::string path = simtest::TempPath("output.fifo");
    std::remove(path.c_str());
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);

    // No reader: nothing is written, and the simulator does not wait for one.
    EXPECT_FALSE(SimWriteOutputFile(path, "lost\n"));
    EXPECT_TRUE(IsPipe(path));

    const int reader = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    EXPECT_TRUE(SimWriteOutputFile(path, "requests=3\n"));
    char buffer[64] = {};
    EXPECT_EQ(read(reader, buffer, sizeof buffer - 1), 11);
    EXPECT_STREQ(buffer, "requests=3\n");
    close(reader);
    EXPECT_TRUE(IsPipe(path));
    EXPECT_NE(access((path + ".tmp").c_str(), F_OK), 0);
    std::remove(path.c_str());
}

} // namespace
