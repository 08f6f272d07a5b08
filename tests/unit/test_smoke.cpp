// A first end-to-end run of the encoder in-process.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

// Encodes two small bitmaps into one archive in-process, then checks the exact console text and
// that the archive exists, not its contents.
TEST(smoke, two_pages_make_an_archive)
{
    std::string dir = fresh_dir("smoke");
    write_file(dir + "a.bmp", make_bmp(picture_from_art({"##.", "..#"})));
    // At one bit a pixel, nine columns need a second byte in each row.
    write_file(dir + "b.bmp", make_bmp(picture_from_art({"#........", ".#.......", "..#......"})));
    std::string out = run_encode({"/d=" + dir + "t.zip", dir + "a.bmp", dir + "b.bmp"});
    EXPECT_EQ(out, "\r\n00:" + dir + "a.bmp\r\n01:" + dir + "b.bmp\r\nok");
    EXPECT_TRUE(file_exists(dir + "t.zip"));
}
