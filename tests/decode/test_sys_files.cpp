// The platform's file calls that extraction writes through, on the real file system: a
// create that never opens what is already there, and temporary names that do not meet.
#include <gtest/gtest.h>
#include <stdio.h>

#include <filesystem>
#include <set>
#include <string>

#include "tests/decode/decode_harness.h"

TEST(SysCreate, OpensOnlyAFreeName)
{
    std::string dir = fresh_dir("sys_create");
    sys_file f = sys_default.create((dir + "new.bmp").c_str());
    ASSERT_NE(f, 0);
    ASSERT_NE(f, SYS_FILE_TAKEN);
    EXPECT_EQ(sys_default.write(f, "abc", 3), 3u);
    sys_default.close(f);
    EXPECT_EQ(read_file(dir + "new.bmp"), bytes({'a', 'b', 'c'}));

    // Backslashes as on Windows.
    std::string back = dir + "new.bmp";
    for (char& c : back)
        if (c == '/') c = '\\';
    EXPECT_EQ(sys_default.create(back.c_str()), SYS_FILE_TAKEN);
    EXPECT_EQ(sys_default.create((dir + "new.bmp").c_str()), SYS_FILE_TAKEN);
    EXPECT_EQ(read_file(dir + "new.bmp"), bytes({'a', 'b', 'c'}));

    std::filesystem::create_directories(dir + "folder");
    EXPECT_EQ(sys_default.create((dir + "folder").c_str()), SYS_FILE_TAKEN);
    EXPECT_TRUE(std::filesystem::is_directory(dir + "folder"));

    EXPECT_EQ(sys_default.create((dir + "missing/x.bmp").c_str()), 0);
    EXPECT_EQ(sys_default.create(""), 0);
}

#ifdef _WIN32
// A device's name would open the device: it counts as taken, and no file appears.
TEST(SysCreate, ADeviceNameIsTaken)
{
    EXPECT_EQ(sys_default.create("NUL"), SYS_FILE_TAKEN);
}
#endif

TEST(SysCreateTemp, NamesDoNotMeetExistingFilesOrEachOther)
{
    std::string dir = fresh_dir("sys_temp");
    char first[dec::TMP_PATH_BYTES];
    sys_file f = sys_default.create_temp((dir + "page.bmp").c_str(), first, sizeof first);
    ASSERT_NE(f, 0);
    sys_default.close(f);
    std::string name = std::filesystem::path(first).filename().string();
    // "pa", one to four hex digits (Wine leaves out leading zeros), ".tmp".
    ASSERT_GE(name.size(), 7u) << name;
    ASSERT_LE(name.size(), 10u) << name;
    EXPECT_EQ(name.substr(0, 2), "pa");
    EXPECT_EQ(name.substr(name.size() - 4), ".tmp");
    const int width = (int)name.size() - 6;

    // The names that would come next, taken already by files of someone else's.
    uint32_t digits = (uint32_t)std::stoul(name.substr(2, width), nullptr, 16);
    const std::string theirs = "someone else's";
    std::set<std::string> planted;
    for (uint32_t i = 1; i <= 3; i++) {
        char other[16];
        snprintf(other, sizeof other, "pa%0*X.tmp", width, (digits + i) & 0xFFFFu);
        write_text(dir + other, theirs);
        planted.insert(other);
    }
    std::set<std::string> seen = {name};
    for (int i = 0; i < 5; i++) {
        char path[dec::TMP_PATH_BYTES];
        f = sys_default.create_temp((dir + "page.bmp").c_str(), path, sizeof path);
        ASSERT_NE(f, 0);
        sys_default.close(f);
        std::string got = std::filesystem::path(path).filename().string();
        EXPECT_TRUE(seen.insert(got).second) << got << " twice";
        EXPECT_EQ(planted.count(got), 0u) << got;
        EXPECT_EQ(std::filesystem::path(path).parent_path(), std::filesystem::path(first).parent_path());
    }
    for (const std::string& other : planted)
        EXPECT_EQ(read_file(dir + other), bytes(theirs.begin(), theirs.end())) << other;
}
