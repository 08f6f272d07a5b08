// The encoder's driver: the usage text, the page lines, the stop at the first failing
// step, the clean-up that releases everything whichever step stopped, and the exit.
#include <gtest/gtest.h>

#include <stdio.h>

#include <filesystem>

#include "tests/support/held_calls.h"
#include "tests/support/test_support.h"

// encode.exe on Windows, encode natively.
static const std::string name = std::string("encode") + sys_program_suffix;
static const std::string usage =
    "\t" + name + " [/r=R] [d=dst.zip] <file_1.bmp> [file_2.bmp ... file_n.bmp]\r\n"
    " or\t" + name + " [/r=R] [d=dst.zip] </s=src>\r\n"
    " where\tR  = 1...8, means tif's orientation(tag=112h);\r\n"
    "\tdst = zip file name;\r\n"
    "\tsrc = echo file, include all bmp name above.";

// Every "{d}" in s becomes dir.
static std::string in_dir(std::string s, const std::string& dir)
{
    for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir);
    return s;
}

static std::vector<std::string> in_dir(const std::vector<std::string>& args, const std::string& dir)
{
    std::vector<std::string> out;
    for (const std::string& a : args) out.push_back(in_dir(a, dir));
    return out;
}

static std::string page_line(uint32_t i, const std::string& name)
{
    char prefix[8];
    snprintf(prefix, sizeof prefix, "\r\n%02x:", i);
    return prefix + name;
}

// Files whose name ends in ".tmp": what an unfinished archive would leave behind.
static int temp_files_in(const std::string& dir)
{
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec))
        if (e.path().extension() == ".tmp") n++;
    return n;
}

// mem_copy gives what a copy of one byte at a time, first to last, gives: with every overlap
// in both directions, a destination inside the source repeats the bytes between the two.
TEST(driver, mem_copy_is_a_forward_byte_copy_whatever_the_overlap)
{
    const uint32_t at = 64;
    for (int shift = -40; shift <= 40; shift++)
        for (uint32_t n = 0; n <= 48; n++) {
            bytes got(200), want(200);
            for (uint32_t i = 0; i < got.size(); i++) got[i] = want[i] = (uint8_t)(i * 7 + 1);
            for (uint32_t i = 0; i < n; i++) want[at + shift + i] = want[at + i];
            mem_copy(got.data() + at + shift, got.data() + at, n);
            ASSERT_TRUE(got == want) << "destination " << shift << " from the source, " << n << " bytes";
        }
}

TEST(driver, usage_text_when_no_page_is_listed)
{
    ASSERT_EQ(usage.size(), 232u + 2 * sys_text_len(sys_program_suffix));
    std::string dir = fresh_dir("drv_usage");
    write_text(dir + "list.txt", "/r=3 /d=x.zip");
    write_text(dir + "one.txt", "a.bmp");
    const std::vector<std::string> cases[] = {
        {},
        {"/r=3"},
        {"/r=3", "/d=x.zip", "/s=", "/rot=2", "/"},
        {"/s={d}missing.txt"},
        {"/s={d}one.txt"},          // not accepted, and no page on the command line
        {"/s={d}list.txt", "a.bmp"},  // accepted, and it names no page
        {""},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(testing::PrintToString(args));
        count_held_calls();
        EXPECT_EQ(run_encode(in_dir(args, dir)), usage);
        EXPECT_TRUE(held().files.empty());
        EXPECT_TRUE(held().blocks.empty());
        restore_sys();
    }
    EXPECT_FALSE(file_exists("multi.zip"));
    EXPECT_FALSE(file_exists("x.zip"));
}

TEST(driver, page_lines_of_256_pages_from_an_echo_file)
{
    std::string dir = fresh_dir("drv_256");
    bytes bmp = make_bmp(picture_from_art({"#..", ".#."}));
    std::string list, expected;
    for (uint32_t i = 0; i < 256; i++) {
        std::string name = dir + "p" + std::to_string(i) + ".bmp";
        write_file(name, bmp);
        list += name + "\r\n";
        expected += page_line(i, name);
    }
    write_text(dir + "list.txt", list);
    std::string out = run_encode({"/s=" + dir + "list.txt", "/d=" + dir + "all.zip"});
    ASSERT_GE(out.size(), expected.size());
    EXPECT_EQ(out.substr(0, expected.size()), expected);
    EXPECT_NE(out.find("\r\nff:" + dir + "p255.bmp"), std::string::npos);
    EXPECT_NE(out.find("\r\n0a:" + dir + "p10.bmp"), std::string::npos);
}

TEST(driver, first_failing_page_stops_the_run)
{
    std::string dir = fresh_dir("drv_stop");
    write_file(dir + "a.bmp", make_bmp(picture_from_art({"#."})));
    write_file(dir + "c.bmp", make_bmp(picture_from_art({".#"})));
    write_text(dir + "text.bmp", std::string(100, 'x'));
    const std::pair<std::string, std::string> cases[] = {
        {"text.bmp", " isnot bmp."},
        {"missing.bmp", " cant open "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        count_held_calls();
        std::string out = run_encode({"/d=" + dir + "t.zip", dir + "a.bmp", dir + c.first, dir + "c.bmp"});
        EXPECT_EQ(out, page_line(0, dir + "a.bmp") + page_line(1, dir + c.first) + c.second);
        for (const std::string& p : held().opened) EXPECT_NE(p, dir + "c.bmp");
        EXPECT_FALSE(file_exists(dir + "t.zip"));
        EXPECT_TRUE(held().files.empty());
        restore_sys();
    }
}

// Whatever step stops the run, the clean-up closes every file and frees every block,
// each once, and no unfinished archive is left.
struct stop_case {
    const char* what;
    std::vector<std::string> args;  // "{d}" is the test's directory
    fault_plan faults;
    std::string console;            // all of it, "{d}" as above
    bool archive;                   // {d}out.zip exists afterwards
};

static std::vector<stop_case> stop_cases(void)
{
    const std::string ab = page_line(0, "{d}a.bmp") + page_line(1, "{d}b.bmp");
    const std::vector<std::string> two = {"/d={d}out.zip", "{d}a.bmp", "{d}b.bmp"};
    const std::vector<std::string> echo = {"/d={d}out.zip", "/s={d}list.txt"};
    std::vector<stop_case> cases = {
        {"no argument", {}, {}, usage, false},
        {"echo file buffer fails", echo, {}, usage, false},
        {"echo file read falls short", echo, {}, usage, false},
        {"archive path too long in the echo file", {"/s={d}long.txt"}, {}, " dst path too long.", false},
        {"second page is not a bitmap", {"/d={d}out.zip", "{d}a.bmp", "{d}text.bmp"}, {},
         page_line(0, "{d}a.bmp") + page_line(1, "{d}text.bmp") + " isnot bmp.", false},
        {"second page cannot be opened", echo, {}, page_line(0, "{d}a.bmp") + page_line(1, "{d}b.bmp") + " cant open ",
         false},
        {"image buffer fails", echo, {}, ab + "alloc mem err.", false},
        {"pixel rows cannot be reached", two, {}, ab + " seek err ", false},
        {"pixel rows fall short", two, {}, ab, false},
        {"archive cannot be created", two, {}, ab + " cant create {d}out.zip", false},
        {"archive folder is missing", {"/d={d}nodir/out.zip", "{d}a.bmp", "{d}b.bmp"}, {},
         ab + " cant create {d}nodir/out.zip", false},
        {"archive write falls short", two, {}, ab + " write err ", false},
        {"archive write falls short amid the pages", two, {}, ab + " write err ", false},
        // the pages are still made after the archive went wrong; a page that fails then
        // ends the run as it would have without the archive's fault
        {"archive write falls short, then a page's rows", two, {}, ab, false},
        {"archive cannot be created, then a page's rows", two, {}, ab, false},
        {"archive cannot be put in place", two, {}, ab + " cant create {d}out.zip", false},
        {"complete, pages from the command line", two, {}, ab + "\r\nok", true},
        {"complete, pages from an echo file", echo, {}, ab + "\r\nok", true},
    };
    cases[1].faults.alloc_fail_at = 1;
    cases[2].faults.read_short_at = 1;
    cases[5].faults.open_fail_at = 3;   // the echo file, a.bmp, b.bmp
    cases[6].faults.alloc_fail_at = 2;  // the echo buffer, the image
    cases[7].faults.seek_wrong_at = 5;  // two per check, then the first page's pixel rows
    cases[8].faults.read_short_at = 3;  // one per check, then the first page's pixel rows
    cases[9].faults.create_fail_at = 1;
    cases[11].faults.write_short_at = 2;
    cases[12].faults.write_short_at = 4;  // page 0's block, behind the archive's start
    cases[13].faults.write_short_at = 4;
    cases[13].faults.read_short_at = 4;   // one per check, page 0's rows, page 1's rows
    cases[14].faults.create_fail_at = 1;
    cases[14].faults.read_short_at = 4;
    cases[15].faults.name_fail_at = 1;
    return cases;
}

TEST(driver, clean_up_releases_everything_whichever_step_stopped)
{
    std::string dir = fresh_dir("drv_clean");
    write_file(dir + "a.bmp", make_bmp(picture_from_art({"##.", "..#"})));
    write_file(dir + "b.bmp", make_bmp(picture_from_art({"#........", ".#.......", "..#......"})));
    write_text(dir + "text.bmp", std::string(100, 'x'));
    write_text(dir + "list.txt", dir + "a.bmp\r\n" + dir + "b.bmp\r\n");
    write_text(dir + "long.txt", dir + "a.bmp /d=" + std::string(256, 'z'));
    for (const stop_case& c : stop_cases()) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        std::filesystem::remove(dir + "out.zip", ec);
        install_faults(c.faults);
        count_held_calls();
        EXPECT_EQ(run_encode(in_dir(c.args, dir)), in_dir(c.console, dir));
        // A run that stopped failed, silently too (rows that fall short say nothing).
        EXPECT_EQ(enc.outcome, c.archive ? RUN_DONE : c.console == usage ? RUN_USAGE : RUN_FAILED);
        EXPECT_TRUE(held().files.empty()) << held().files.size() << " files still open";
        EXPECT_TRUE(held().blocks.empty()) << held().blocks.size() << " blocks still held";
        EXPECT_EQ(held().bad_releases, 0u);
        EXPECT_EQ(enc.tif_image, nullptr);
        EXPECT_EQ(enc.echo_buf, nullptr);
        EXPECT_EQ(enc.zip_out.f, 0);
        EXPECT_EQ(file_exists(dir + "out.zip"), c.archive);
        EXPECT_EQ(temp_files_in(dir), 0);
        restore_sys();
    }
}

TEST(driver, hex_byte_writes_two_lowercase_digits_of_the_low_byte)
{
    const std::pair<uint32_t, const char*> cases[] = {{0, "00"}, {0x0a, "0a"}, {0x9f, "9f"}, {0xff, "ff"}, {0x1ab, "ab"}};
    for (const auto& c : cases) {
        char out[3] = {'?', '?', '!'};
        hex_byte(c.first, out);
        EXPECT_EQ(std::string(out, 2), c.second);
        EXPECT_EQ(out[2], '!');  // no terminator
    }
}

// ---- the end of the process ----

static std::string command_text;

static char* fake_command_line(void)
{
    return &command_text[0];
}

static void quiet_console_write(sys_file, const void*, uint32_t)
{
}

// The exit status tells how the run ended where the platform's programs do (natively);
// the Windows programs end every run with 0.
TEST(driver_DeathTest, the_exit_status_tells_how_the_run_ended)
{
    std::string dir = fresh_dir("drv_exit");
    write_file(dir + "a.bmp", make_bmp(picture_from_art({"#."})));
    const std::pair<std::string, uint32_t> cases[] = {
        {"encode", RUN_USAGE},
        {"encode " + dir + "missing.bmp", RUN_FAILED},
        {"encode /d=" + dir + "t.zip " + dir + "a.bmp", RUN_DONE},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        command_text = c.first;
        sys.command_line = fake_command_line;
        sys.console_write = quiet_console_write;
        EXPECT_EXIT(encode_main(), testing::ExitedWithCode((int)sys_exit_status(c.second)), "");
    }
}

TEST(driver, exit_status_and_program_name_of_this_platform)
{
#ifdef _WIN32
    const uint32_t want[] = {0, 0, 0};
    EXPECT_STREQ(sys_program_suffix, ".exe");
    EXPECT_EQ(sys_own_word("--help"), (uint32_t)OWN_NONE);
    EXPECT_EQ(sys_own_word("--version"), (uint32_t)OWN_NONE);
#else
    const uint32_t want[] = {0, 1, 2};
    EXPECT_STREQ(sys_program_suffix, "");
    EXPECT_EQ(sys_own_word("--help"), (uint32_t)OWN_HELP);
    EXPECT_EQ(sys_own_word("-h"), (uint32_t)OWN_HELP);
    EXPECT_EQ(sys_own_word("--version"), (uint32_t)OWN_VERSION);
#endif
    EXPECT_EQ(sys_exit_status(RUN_DONE), want[0]);
    EXPECT_EQ(sys_exit_status(RUN_FAILED), want[1]);
    EXPECT_EQ(sys_exit_status(RUN_USAGE), want[2]);
    for (const char* word : {"-x.bmp", "--Help", "-help", "--version=1", "-V", "/?", ""})
        EXPECT_EQ(sys_own_word(word), (uint32_t)OWN_NONE) << word;
}
