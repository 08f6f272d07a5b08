// The command line and the echo file: the split into tokens, the option scans, the page
// list, and the refusal of archive paths that cannot be held whole.
#include <gtest/gtest.h>

#include "tests/support/held_calls.h"
#include "tests/support/test_support.h"

// Static, so the pointer that fake_command_line hands out stays valid after parse returns. The
// next parse reassigns the string, so read whatever points into it before then.
static std::string command_text;
// What the encoder writes to the console during a parse. parse empties it before it starts, so a
// test compares it with the complete expected output and not with an addition to the previous
// case's.
static std::string console_text;

static char* fake_command_line(void)
{
    // The caller gets a writable pointer, which splitting needs: tokens are made in place by
    // writing zero bytes into the text. The string's own terminating zero marks the end of the
    // command line.
    return &command_text[0];
}

static void capture_console_write(sys_file, const void* text, uint32_t n)
{
    // The text arrives with a length, so exactly n bytes are appended and no terminating zero is
    // looked for.
    console_text.append((const char*)text, n);
}

// Every "{d}" in s becomes dir.
static std::string in_dir(std::string s, const std::string& dir)
{
    // The search starts again from the beginning after each replacement, so dir itself must not
    // contain "{d}" or the loop would never end.
    for (size_t at; (at = s.find("{d}")) != std::string::npos;) s.replace(at, 3, dir);
    return s;
}

// The encoder's state as a fresh run has it, the command line "encode" and these arguments
// (quoted as the platform layer rebuilds them), then parse_command_line_fail.
static int parse(const std::vector<std::string>& args)
{
    // This becomes token 0, the program's path. It takes one of the 256 table places, which is why
    // a command line has room for 255 further words.
    command_text = "encode";
    for (const std::string& a : args) {
        // An empty argument has to be written as two quotes. Without them it would add just a
        // blank and vanish among the separators.
        bool quote = a.empty();
        // The byte is taken as unsigned char because, where char is signed, one from 0x80 up would
        // be negative, compare below 0x20 and be quoted needlessly.
        for (unsigned char c : a) quote = quote || c <= 0x20;
        // A quote inside an argument is not escaped. That works for a"b.bmp, where it stands
        // inside an unquoted token, but an argument with both a blank and a quote would be split
        // at that quote.
        command_text += quote ? " \"" + a + "\"" : " " + a;
    }
    console_text.clear();
    sys.command_line = fake_command_line;
    sys.console_write = capture_console_write;
    // Puts the defaults back, orientation 5 and "multi.zip" as the cases expect them, so nothing
    // from the previous case carries over. The caller must call fini_encoder(1) once it has read
    // the results from enc.
    init_encoder();
    return parse_command_line_fail();
}

// Copies the names out of the page table as plain strings. Call it before fini_encoder, because
// names from an echo file depend on a buffer that is kept only until then.
static std::vector<std::string> page_names(void)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < enc.page_count; i++) {
        const page_rec& pg = enc.page_table[i];
        // The copy goes by name_len and the next check wants a zero right behind it, so a length
        // that is too short or too long shows up even where the text itself looks right.
        names.push_back(std::string(pg.name, pg.name_len));
        EXPECT_EQ(pg.name[pg.name_len], 0) << "page " << i;
    }
    return names;
}

// Gives stem0 up to stem(n-1): numbered("t", 300) ends with "t299". The differing numbers show
// which token is missing or out of place.
static std::vector<std::string> numbered(const char* stem, uint32_t n)
{
    std::vector<std::string> names;
    for (uint32_t i = 0; i < n; i++) names.push_back(stem + std::to_string(i));
    return names;
}

static std::string joined(const std::vector<std::string>& names, const char* separator)
{
    std::string text;
    // The separator is left out while text is still empty, not just for the first name. An empty
    // name at the front would therefore get no separator behind it, so the lists passed here start
    // with a non-empty one.
    for (const std::string& n : names) text += (text.empty() ? "" : separator) + n;
    return text;
}

// ---- split_tokens ----

struct split_case {
    // Shown by SCOPED_TRACE when a check fails, since the cases of a table share the same lines of
    // code.
    const char* what;
    std::string text;
    std::vector<std::string> tokens;
};

// Token 0 starts at the first byte without skipping separators, so " a" gives "" and "a", while
// later runs of separators count as one. A closing quote ends its token by itself: "x y"z gives x
// y and then z with no blank between. The literal with control bytes is cut into pieces because d,
// e and f are hex digits and would otherwise be read as part of the \x escape before them.
static const split_case split_cases[] = {
    {"blanks separate", "a b  c", {"a", "b", "c"}},
    {"every byte up to 0x20 separates", "a\tb\r\nc\x01" "d\x1f" "e\x20" "f", {"a", "b", "c", "d", "e", "f"}},
    {"0x21, 0x7f and 0x80..0xff belong to tokens", "!\x7f \x80\xe9\xff", {"!\x7f", "\x80\xe9\xff"}},
    {"a quote groups blanks and is dropped", "\"a b\tc\" d", {"a b\tc", "d"}},
    {"a quote inside an unquoted token is ordinary", "ab\"cd ef", {"ab\"cd", "ef"}},
    {"a quote inside, its group not closed", "x\"y z\"", {"x\"y", "z\""}},
    {"a token right after a closing quote", "\"x y\"z", {"x y", "z"}},
    {"two quoted groups back to back", "\"a\"\"b\"", {"a", "b"}},
    {"an unterminated quote runs to the end", "a \"b c  ", {"a", "b c  "}},
    {"two quotes are an empty token", "\"\" a", {"", "a"}},
    {"an empty token at the end", "a \"\"", {"a", ""}},
    {"a leading blank gives an empty first token", " a", {"", "a"}},
    {"a leading line end gives an empty first token", "\r\na b", {"", "a", "b"}},
    {"separators at the end give no token", "a \r\n\t", {"a"}},
    {"an empty text is one empty token", "", {""}},
    {"a lone quote is one empty token", "\"", {""}},
};

TEST(split_tokens, cases)
{
    for (const split_case& c : split_cases) {
        SCOPED_TRACE(c.what);
        // A copy, because splitting writes into the text and the case table is const.
        std::string text = c.text;
        char* table[MAX_TOKENS] = {};
        uint32_t count = 0;
        split_tokens(&text[0], &count, table);
        // Each string is built up to the first zero byte, so a token whose end was not written
        // would swallow the text behind it and fail the comparison.
        std::vector<std::string> got(table, table + count);
        EXPECT_EQ(got, c.tokens);
        // Tokens are made in place: each points into the text.
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_GE(table[i], &text[0]);
            // The end itself is allowed: for an empty text, token 0 is empty and points at the
            // terminating zero, which is &text[0] + 0.
            EXPECT_LE(table[i], &text[0] + text.size());
        }
    }
}

TEST(split_tokens, stops_at_256_tokens_and_leaves_the_rest_unsplit)
{
    std::vector<std::string> words = numbered("t", 300);
    std::string text = joined(words, " ");
    char* table[MAX_TOKENS] = {};
    uint32_t count = 0;
    // The result 1 says that words are left over; 44 of the 300, t256 to t299, find no place in
    // the table.
    EXPECT_EQ(split_tokens(&text[0], &count, table), 1u);
    ASSERT_EQ(count, 256u);
    EXPECT_EQ(std::string(table[0]), "t0");
    // The four characters of t255 and the zero written over the blank behind it take five bytes,
    // so table[255] + 5 is where t256 starts.
    EXPECT_EQ(std::string(table[255]), "t255");
    // Behind token 255 only its end was written; t256 and the rest are still one text.
    EXPECT_EQ(std::string(table[255] + 5), joined(std::vector<std::string>(words.begin() + 256, words.end()), " "));
}

// Whether words are left behind a full table: only text other than separators counts.
TEST(split_tokens, tells_whether_words_are_left_behind_a_full_table)
{
    // 255 words, t0 to t254, so that the next word in each case takes the last free place and
    // whatever follows it decides the result.
    const std::string w255 = joined(numbered("t", 255), " ");
    const struct {
        const char* what;
        std::string text;
        uint32_t count;
        // The expected return value: 1 when a word would still follow the full table, 0 when just
        // separators or the end of the text do. An empty quoted token counts as a word, so ""
        // behind the 256th gives 1.
        uint32_t left;
    } cases[] = {
        {"255 tokens", w255, 255, 0},
        {"256 tokens", w255 + " last", 256, 0},
        {"256 tokens, then blanks and line ends", w255 + " last \r\n\t \r\n", 256, 0},
        {"256 tokens, then control bytes", w255 + " last\x01\x1f\x20", 256, 0},
        {"256 tokens, the last quoted", w255 + " \"a b\"", 256, 0},
        {"256 tokens, the last an unterminated quote", w255 + " \"a b \r\n", 256, 0},
        {"257 tokens", w255 + " last x", 256, 1},
        {"257 tokens behind line ends", w255 + "\r\nlast\r\n\r\nx\r\n", 256, 1},
        {"an empty quoted token as the 257th", w255 + " last \"\"", 256, 1},
        {"a lone quote as the 257th", w255 + " last \"", 256, 1},
        {"a token right behind the 256th's closing quote", w255 + " \"last\"x", 256, 1},
        {"a byte above 0x7f as the 257th", w255 + " last \xe9", 256, 1},
        {"a zero byte ends the text before a 257th", w255 + " last " + std::string(1, '\0') + "x", 256, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string text = c.text;
        char* table[MAX_TOKENS] = {};
        uint32_t count = 0;
        // Count stays at 256 whether or not words are left over, so the return value is the one
        // sign that the text did not fit.
        EXPECT_EQ(split_tokens(&text[0], &count, table), c.left);
        EXPECT_EQ(count, c.count);
    }
}

// ---- the option scans and the page list ----

struct parse_case {
    const char* what;
    std::vector<std::string> args;                            // "{d}" is the test's directory
    std::vector<std::pair<std::string, std::string>> files;   // written there first
    // 0 when there is at least one page, 1 when there are arguments but no page, 2 when there is
    // no argument at all. A table that overflows gives 3, which has its own test below.
    int result;
    // Expected enc.orient, which stays 5 unless a valid /r= is found.
    uint32_t orient;
    // Expected enc.dst_path, "multi.zip" when no non-empty /d= is found.
    std::string dst;
    // Expected page names in order, with the options taken out.
    std::vector<std::string> pages;
};

static std::vector<parse_case> parse_cases(void)
{
    std::vector<std::string> names256 = numbered("n", 256);
    // One name fewer than an echo file can hold, because the command line gives its first table
    // place to the program's path.
    std::vector<std::string> names255(names256.begin(), names256.begin() + 255);
    const std::vector<std::string> none;
    // An echo file is accepted from two tokens on and then replaces the command line's pages, even
    // if it names none: "/r=3 /r=4" leaves no page and drops one.bmp. Its token 0 is passed over
    // by the option scans, so that case ends with orientation 4, not 3. Options on the command
    // line win over those in the echo file. The text with a zero byte needs its length of 17
    // spelled out, or the string would stop at that zero before the test began.
    return {
        // command line
        {"no argument", {}, {}, 2, 5, "multi.zip", none},
        {"an empty argument is a token, not a page", {""}, {}, 1, 5, "multi.zip", none},
        {"only an option", {"/r=3"}, {}, 1, 3, "multi.zip", none},
        {"/r=9 is ignored", {"/r=9", "one.bmp"}, {}, 0, 5, "multi.zip", {"one.bmp"}},
        {"the first valid /r= wins", {"/R=2", "/r=3", "one.bmp"}, {}, 0, 2, "multi.zip", {"one.bmp"}},
        {"characters behind the digit are ignored", {"/r=7x", "one.bmp"}, {}, 0, 7, "multi.zip", {"one.bmp"}},
        {"invalid /r= tokens do not stop a later one", {"/r=", "/r=0", "/r=a", "/r=4", "one.bmp"}, {}, 0, 4,
         "multi.zip", {"one.bmp"}},
        {"no option without its '='", {"/r3", "/rot=3", "/", "one.bmp"}, {}, 0, 5, "multi.zip", {"one.bmp"}},
        {"d=out.zip is a page name", {"d=out.zip", "one.bmp"}, {}, 0, 5, "multi.zip", {"d=out.zip", "one.bmp"}},
        {"/D=", {"/D=out.zip", "one.bmp"}, {}, 0, 5, "out.zip", {"one.bmp"}},
        {"an empty /d= is ignored, the first non-empty wins", {"/d=", "/d=b.zip", "/d=c.zip", "a.bmp"}, {}, 0, 5,
         "b.zip", {"a.bmp"}},
        {"a quoted /d= holds a blank", {"/d=my dir\\out.zip", "one.bmp"}, {}, 0, 5, "my dir\\out.zip", {"one.bmp"}},
        {"options anywhere, pages in order", {"b.bmp", "/r=1", "a.bmp", "/d=x.zip", "c.bmp"}, {}, 0, 1, "x.zip",
         {"b.bmp", "a.bmp", "c.bmp"}},
        {"a page name with a quote inside", {"a\"b.bmp"}, {}, 0, 5, "multi.zip", {"a\"b.bmp"}},
        {"255 page names on the command line: 255 pages", names255, {}, 0, 5, "multi.zip", names255},

        // echo file
        {"echo file replaces the command line's pages", {"/s={d}list.txt", "one.bmp"},
         {{"list.txt", "two.bmp\r\nthree.bmp\r\n"}}, 0, 5, "multi.zip", {"two.bmp", "three.bmp"}},
        {"/S= in capitals", {"/S={d}list.txt"}, {{"list.txt", "two.bmp three.bmp"}}, 0, 5, "multi.zip",
         {"two.bmp", "three.bmp"}},
        {"one name only: not accepted", {"/s={d}list.txt", "one.bmp"}, {{"list.txt", "two.bmp\r\n"}}, 0, 5,
         "multi.zip", {"one.bmp"}},
        {"its first token is never an option", {"/s={d}list.txt"}, {{"list.txt", "/r=3\r\ntwo.bmp\r\nthree.bmp"}}, 0,
         5, "multi.zip", {"two.bmp", "three.bmp"}},
        {"its options from the second token on", {"/s={d}list.txt"},
         {{"list.txt", "two.bmp\r\n/r=3\r\n/d=e.zip\r\nthree.bmp"}}, 0, 3, "e.zip", {"two.bmp", "three.bmp"}},
        {"command-line options win", {"/r=2", "/s={d}list.txt", "/d=c.zip"},
         {{"list.txt", "two.bmp\r\n/r=3\r\n/d=e.zip\r\nthree.bmp"}}, 0, 2, "c.zip", {"two.bmp", "three.bmp"}},
        {"an invalid /r= on the command line leaves the echo file's", {"/r=9", "/s={d}list.txt"},
         {{"list.txt", "a.bmp /r=6"}}, 0, 6, "multi.zip", {"a.bmp"}},
        {"empty echo file, no page", {"/s={d}empty.txt"}, {{"empty.txt", ""}}, 1, 5, "multi.zip", none},
        {"missing echo file, no page", {"/s={d}missing.txt"}, {}, 1, 5, "multi.zip", none},
        {"missing echo file, pages from the command line", {"/s={d}missing.txt", "one.bmp"}, {}, 0, 5, "multi.zip",
         {"one.bmp"}},
        {"an empty /s= is ignored", {"/s=", "one.bmp"}, {}, 0, 5, "multi.zip", {"one.bmp"}},
        {"/s=missing /s=list: the second is used", {"/s={d}missing.txt", "/s={d}list.txt"},
         {{"list.txt", "two.bmp three.bmp"}}, 0, 5, "multi.zip", {"two.bmp", "three.bmp"}},
        {"the first accepted echo file is used", {"/s={d}list.txt", "/s={d}other.txt"},
         {{"list.txt", "two.bmp three.bmp"}, {"other.txt", "x.bmp y.bmp"}}, 0, 5, "multi.zip",
         {"two.bmp", "three.bmp"}},
        {"/s= inside the echo file is ignored", {"/s={d}list.txt"},
         {{"list.txt", "two.bmp /s={d}other.txt three.bmp"}, {"other.txt", "x.bmp y.bmp"}}, 0, 5, "multi.zip",
         {"two.bmp", "three.bmp"}},
        {"accepted echo file without a page: none at all", {"/s={d}list.txt", "one.bmp"},
         {{"list.txt", "/r=3 /r=4"}}, 1, 4, "multi.zip", none},
        {"a first blank line is an empty first token", {"/s={d}list.txt"}, {{"list.txt", "\r\ntwo.bmp\r\nthree.bmp"}},
         0, 5, "multi.zip", {"two.bmp", "three.bmp"}},
        {"blank lines only: one empty token, not accepted", {"/s={d}list.txt", "one.bmp"}, {{"list.txt", "\r\n\r\n"}}, 0,
         5, "multi.zip", {"one.bmp"}},
        {"a quoted name with blanks", {"/s={d}list.txt"}, {{"list.txt", "\"my page.bmp\" b.bmp"}}, 0, 5, "multi.zip",
         {"my page.bmp", "b.bmp"}},
        {"a zero byte in the echo file ends its text", {"/s={d}list.txt"},
         {{"list.txt", std::string("a.bmp b.bmp\0c.bmp", 17)}}, 0, 5, "multi.zip", {"a.bmp", "b.bmp"}},
        {"no zero byte needed at the file's end", {"/s={d}list.txt"}, {{"list.txt", "a.bmp b.bmp"}}, 0, 5,
         "multi.zip", {"a.bmp", "b.bmp"}},
        {"256 names: 256 pages", {"/s={d}list.txt"}, {{"list.txt", joined(names256, "\r\n")}}, 0, 5, "multi.zip",
         names256},
        {"256 names and line ends: 256 pages", {"/s={d}list.txt"},
         {{"list.txt", joined(names256, "\r\n") + "\r\n\r\n \t"}}, 0, 5, "multi.zip", names256},
    };
}

TEST(parse_command_line, cases)
{
    std::string dir = fresh_dir("cl_parse");
    for (const parse_case& c : parse_cases()) {
        SCOPED_TRACE(c.what);
        // Files stay in the directory from case to case, so a case must write the ones it relies
        // on. No case may write missing.txt, whose absence others depend on.
        for (const auto& f : c.files) write_text(dir + f.first, in_dir(f.second, dir));
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(in_dir(a, dir));
        // Placed before parse so that held() covers the files and blocks the parse takes.
        count_held_calls();
        EXPECT_EQ(parse(args), c.result);
        EXPECT_EQ(enc.orient, c.orient);
        EXPECT_EQ(std::string(enc.dst_path), c.dst);
        EXPECT_EQ(page_names(), c.pages);
        EXPECT_EQ(console_text, "");  // the parse itself reports nothing
        EXPECT_TRUE(held().files.empty());  // the echo file is closed once read
        // An accepted echo file's buffer outlives the parse because the tokens point into it. The
        // checks on enc must therefore come before this call, and the check for leftover blocks
        // after it.
        fini_encoder(1);
        EXPECT_TRUE(held().blocks.empty());
        EXPECT_EQ(held().bad_releases, 0u);
        restore_sys();
    }
}

// A command line or echo file with more words than its table holds (256 tokens, the
// program's path and the options among them) is refused before any bitmap is opened:
// " too many files.", nothing created, only the echo file read. One word fewer is a run.
TEST(parse_command_line, words_beyond_a_full_table_refuse_the_run)
{
    std::string dir = fresh_dir("cl_full");
    // Full paths of pages that are never created. The parse accepts them all the same, since it
    // does not open pages.
    const std::vector<std::string> n257 = numbered("{d}p", 257);
    // The first n of the names; n must not exceed 257.
    auto first = [&](uint32_t n) { return std::vector<std::string>(n257.begin(), n257.begin() + n); };
    auto plus = [](std::vector<std::string> a, const std::vector<std::string>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // Two options use two places: with the program's path and 253 pages that makes 1 + 2 + 253 =
    // 256, exactly full, and 254 pages are one too many.
    const std::vector<std::string> rd = {"/r=1", "/d={d}out.zip"};
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::string echo;   // list.txt, when not empty
        uint32_t pages;     // 0: refused
    } cases[] = {
        {"255 page files", first(255), "", 255},
        {"256 page files", first(256), "", 0},
        {"253 page files and two options", plus(rd, first(253)), "", 253},
        {"254 page files and two options", plus(rd, first(254)), "", 0},
        {"the options behind the page files", plus(first(254), rd), "", 0},
        {"256 options and no page file", std::vector<std::string>(256, "/r=2"), "", 0},
        {"empty arguments are words", plus({"", ""}, first(254)), "", 0},
        {"256 names in the echo file", {"/s={d}list.txt"}, joined(first(256), "\r\n"), 256},
        {"257 names in the echo file", {"/s={d}list.txt"}, joined(first(257), "\r\n"), 0},
        {"254 names and two options in the echo file", {"/s={d}list.txt"}, joined(first(254), " ") + " /r=3 /d=e.zip",
         254},
        {"256 names and an option in the echo file", {"/s={d}list.txt"}, joined(first(256), " ") + " /r=3", 0},
        {"an empty quoted word as the echo file's 257th", {"/s={d}list.txt"}, joined(first(256), " ") + " \"\"", 0},
        {"the command line full, its pages ignored for the echo file",
         plus({"/s={d}list.txt"}, first(254)), joined(first(2), " "), 2},
        {"the command line over, its pages ignored for the echo file",
         plus({"/s={d}list.txt"}, first(255)), joined(first(2), " "), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (!c.echo.empty()) write_text(dir + "list.txt", in_dir(c.echo, dir));
        std::vector<std::string> args;
        for (const std::string& a : c.args) args.push_back(in_dir(a, dir));
        int result = parse(args);
        // Result 3 is kept for a full table with words left over, apart from 1 and 2, which stand
        // for no page and no argument.
        EXPECT_EQ(result, c.pages ? 0 : 3);
        EXPECT_EQ(console_text, c.pages ? "" : " too many files.");
        if (c.pages) {
            EXPECT_EQ(enc.page_count, c.pages);
        }
        fini_encoder(1);
        // Accepted cases stop here because their pages do not exist, so a whole run could not
        // encode them.
        if (c.pages) continue;
        // The whole run: the message alone, and nothing opened but the echo file.
        count_held_calls();
        EXPECT_EQ(run_encode(args), " too many files.");
        std::vector<std::string> read;
        // The echo file is expected among the opened files even when the command line alone is
        // over the limit, so that refusal comes after the echo file has been read.
        if (!c.echo.empty()) read.push_back(dir + "list.txt");
        EXPECT_EQ(held().opened, read);
        EXPECT_TRUE(held().files.empty());
        EXPECT_TRUE(held().blocks.empty());
        restore_sys();
    }
}

// Calls the scans directly, without the parse around them, to pin down that token 0 is never taken
// as an option, even when it looks like one.
TEST(option_scans, take_nothing_from_token_0_or_below_two_tokens)
{
    std::string dir = fresh_dir("cl_token0");
    write_text(dir + "list.txt", "a.bmp b.bmp");
    // The strings own the text that table points into, so they must stay unchanged while the scans
    // run.
    std::vector<std::string> words = {"/r=3", "/d=x.zip", "/s=" + dir + "list.txt"};
    std::vector<char*> table;
    for (std::string& w : words) table.push_back(&w[0]);
    init_encoder();
    // The scans are called here without parse_command_line_fail, so the test sets the flags they
    // report through.
    enc.seen_r = enc.seen_d = enc.seen_s = 0;
    for (uint32_t count : {0u, 1u}) {
        // The table has one entry, so a scan that looked at token 1 in spite of the count would
        // read past its end.
        char* one[1] = {table[0]};
        scan_r_option(count, one);
        one[0] = table[1];
        scan_d_option(count, one);
        one[0] = table[2];
        // 1 is also the result for a list without any /s=, so a valid /s= at token 0 counts as not
        // there.
        EXPECT_EQ(scan_s_option_fail(count, one), 1);
    }
    // With all three as tokens 0..2, only 1 and 2 are looked at.
    scan_r_option(3, table.data());
    scan_d_option(3, table.data());
    EXPECT_EQ(enc.orient, 5u);
    EXPECT_EQ(std::string(enc.dst_path), "x.zip");
    // The /r=3 at token 0 left both the flag and the default 5 alone. seen_s is still 0 because
    // scan_s_option_fail was called with counts 0 and 1 but not with the full table.
    EXPECT_EQ(enc.seen_r, 0u);
    EXPECT_EQ(enc.seen_s, 0u);
    fini_encoder(1);
}

// ---- scan_s_option_fail ----

struct echo_case {
    const char* what;
    std::vector<std::string> tokens;  // behind token 0
    fault_plan faults;
    // 0 accepted, 1 no usable /s= or fewer than two tokens, 2 not opened, 3 empty, 4 no buffer, 5
    // read short.
    int result;
};

// n counts from 1 and the failure happens once: with alloc_fails_at(1) the first /s= gets no
// buffer, while a second one does and is accepted.
static fault_plan alloc_fails_at(uint32_t n)
{
    fault_plan p;
    p.alloc_fail_at = n;
    return p;
}

// The same for reads: read_short_at(1) spoils the first echo file's read and leaves the second
// one's whole.
static fault_plan read_short_at(uint32_t n)
{
    fault_plan p;
    p.read_short_at = n;
    return p;
}

// A failed /s= does not end the scan, and each further attempt overwrites the result: missing and
// then empty gives 3, the other way round gives 2. An accepted file ends it with 0, so a missing
// one behind it no longer matters.
static const echo_case echo_cases[] = {
    {"no /s= token", {"a.bmp", "/r=3"}, {}, 1},
    {"an empty /s=", {"/s="}, {}, 1},
    {"cannot be opened", {"/s={d}missing.txt"}, {}, 2},
    {"a folder cannot be opened as an echo file", {"/s={d}folder"}, {}, 2},
    {"empty", {"/s={d}empty.txt"}, {}, 3},
    {"no buffer", {"/s={d}good.txt"}, alloc_fails_at(1), 4},
    {"read short", {"/s={d}good.txt"}, read_short_at(1), 5},
    {"one token only", {"/s={d}single.txt"}, {}, 1},
    {"blanks only", {"/s={d}blank.txt"}, {}, 1},
    {"accepted", {"/s={d}good.txt"}, {}, 0},
    {"the last tried gives the result: empty", {"/s={d}missing.txt", "/s={d}empty.txt"}, {}, 3},
    {"the last tried gives the result: missing", {"/s={d}empty.txt", "a.bmp", "/s={d}missing.txt"}, {}, 2},
    {"the last tried gives the result: one token", {"/s={d}missing.txt", "/s={d}single.txt"}, {}, 1},
    {"a later one accepted after a failed read", {"/s={d}good.txt", "/s={d}good.txt"}, read_short_at(1), 0},
    {"a later one accepted after a failed buffer", {"/s={d}good.txt", "/s={d}other.txt"}, alloc_fails_at(1), 0},
    {"the first accepted stops the scan", {"/s={d}good.txt", "/s={d}missing.txt"}, {}, 0},
};

TEST(scan_s_option, results)
{
    std::string dir = fresh_dir("cl_echo");
    write_text(dir + "empty.txt", "");
    write_text(dir + "good.txt", "a.bmp\r\nb.bmp\r\n");
    write_text(dir + "other.txt", "x.bmp y.bmp z.bmp");
    // The line end behind the name gives no second token, so this file falls one short of the two
    // that are needed.
    write_text(dir + "single.txt", "a.bmp\r\n");
    // It starts with a blank, which makes one empty first token and nothing more. It is refused
    // like single.txt with 1, not with 3 as an empty file is.
    write_text(dir + "blank.txt", " \r\n\t\r\n");
    fresh_dir("cl_echo/folder");
    for (const echo_case& c : echo_cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> words = {"encode"};
        for (const std::string& t : c.tokens) words.push_back(in_dir(t, dir));
        std::vector<char*> table;
        // Pointers are taken once words is complete, because adding a string afterwards could move
        // the others and leave the table pointing at freed memory.
        for (std::string& w : words) table.push_back(&w[0]);
        init_encoder();
        // Set by hand because the scan runs without the parse, and the checks below read both
        // values.
        enc.seen_s = 0;
        enc.echo_count = 0;
        install_faults(c.faults);
        count_held_calls();
        EXPECT_EQ(scan_s_option_fail((uint32_t)table.size(), table.data()), c.result);
        // The file must be closed on every way out, whether the scan accepted it or failed at the
        // buffer, the read or the token count.
        EXPECT_EQ(enc.echo_file, 0);
        EXPECT_TRUE(held().files.empty());
        if (c.result == 0) {
            // The buffer is kept: the tokens point into it.
            EXPECT_EQ(enc.seen_s, 1u);
            ASSERT_NE(enc.echo_buf, nullptr);
            EXPECT_EQ(held().blocks.size(), 1u);
            EXPECT_GE(enc.echo_count, 2u);
            EXPECT_GE(enc.echo_tokens[0], enc.echo_buf);
            // Called for accepted files alone. After a failure the checks below run without it,
            // which proves that the scan itself released its buffer, as after a short read, where
            // the buffer already existed.
            fini_encoder(1);
        } else {
            EXPECT_EQ(enc.seen_s, 0u);
            EXPECT_EQ(enc.echo_buf, nullptr);
        }
        EXPECT_TRUE(held().blocks.empty());
        EXPECT_EQ(held().bad_releases, 0u);
        restore_sys();
    }
}

// ---- archive paths that cannot be held whole ----

struct dst_case {
    const char* what;
    std::string dst;      // the value of /d=
    const char* refusal;  // the message, or "" when the path is taken
};

static std::vector<dst_case> dst_cases(void)
{
    // The limit is 255 characters: 251 + ".zip" just fits and 252 + ".zip" is 256. A base gets
    // .tif in place of the archive's ending, so a bare 251 fits as 251 + 4 = 255 while a bare 252
    // does not, although the path itself is short enough. For "d/" + a251, with windows_build set
    // the slash counts as part of the base, which makes 253 and too long; otherwise the base is
    // the 251 behind it.
    std::string a251(251, 'a'), a252(252, 'a');
    return {
        {"255 characters ending in .zip", a251 + ".zip", ""},
        {"255 characters ending in .ZIP", a251 + ".ZIP", ""},
        {"256 characters", a252 + ".zip", " dst path too long."},
        {"1000 characters", std::string(1000, 'p'), " dst path too long."},
        {"a base of 251 characters takes .tif", a251, ""},
        {"a base of 252 characters cannot take .tif", a252, " dst name too long."},
        {"a base of 251 behind a backslash", "d:\\" + a251, ""},
        {"a base of 252 behind a backslash", "d\\" + a252, " dst name too long."},
        {"a slash separates the base natively only", "d/" + a251, windows_build ? " dst name too long." : ""},
        {"a base of 251 behind a drive", "C:" + a251, ""},
        {"a base of 252 behind a drive and a slash", "C:/" + a252, " dst name too long."},
        {"a drive alone", "C:", " dst name empty."},
        {"a drive and a backslash", "E:\\", " dst name empty."},
        {"slashes and backslashes only", "/\\/", " dst name empty."},
        {"a trailing backslash does not end the base", std::string(250, 'a') + "\\", ""},
        {"a trailing backslash behind 252", a252 + "\\", " dst name too long."},
        // the length is that of the name once its "." and ".." components are gone
        {"a base of 251 behind ./", "./" + a251, ""},
        {"a base of 250 behind a/../", "a/../" + std::string(250, 'a'), ""},
        {"a base of 252 behind ../", "../" + a252, " dst name too long."},
        {"dot components only", "a/../.", " dst name empty."},
        {"a path ending in ..", "x\\..", " dst name empty."},
        {"a path of 256 ending in ..", std::string(254, 'a') + "..", " dst path too long."},
    };
}

TEST(dst_path, held_whole_or_refused)
{
    for (const dst_case& c : dst_cases()) {
        SCOPED_TRACE(c.what);
        // The page is there so that a missing one cannot be the cause of a failure: with a.bmp
        // given, the result depends on the path.
        int result = parse({"/d=" + c.dst, "a.bmp"});
        if (*c.refusal) {
            EXPECT_NE(result, 0);
            EXPECT_EQ(console_text, c.refusal);
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_EQ(console_text, "");
            // The path is kept as it was typed. Its "." and ".." components are left out when the
            // name is measured, not from dst_path.
            EXPECT_EQ(std::string(enc.dst_path), c.dst);
            // The entry name made from it fits its buffer.
            make_entry_name();
            // Strictly less, so that the terminating zero has room in the buffer too.
            EXPECT_LT(sys_text_len(enc.entry_name), (uint32_t)PATH_BYTES);
        }
        fini_encoder(1);
    }
}

// An empty /d= is passed over in favour of a later one, but one that is too long is not. Neither
// b.zip on the command line nor short.zip in the echo file may take its place, or the archive
// would land somewhere the user did not put first.
TEST(dst_path, a_long_one_is_not_replaced_by_a_later_one)
{
    std::string dir = fresh_dir("cl_dst");
    write_text(dir + "list.txt", "a.bmp /d=short.zip");
    EXPECT_NE(parse({"/d=" + std::string(300, 'x'), "/d=b.zip", "/s=" + dir + "list.txt"}), 0);
    EXPECT_EQ(console_text, " dst path too long.");
    fini_encoder(1);
}

// The refusal comes before anything is opened: no page line, no bitmap, no archive.
TEST(dst_path, refused_before_anything_is_opened)
{
    std::string dir = fresh_dir("cl_refuse");
    // A real bitmap, so that a run that got past the path check would have a page to open and the
    // check on opened files would notice.
    write_file(dir + "a.bmp", make_bmp(picture_from_art({"#."})));
    // The first path is over the limit whatever the length of dir. The second leaves dir out, so
    // its 252 characters pass as a path and fail as a name.
    const std::string cases[][2] = {
        {"/d=" + dir + std::string(256, 'z'), " dst path too long."},
        {"/d=" + std::string(252, 'z'), " dst name too long."},
        {"/d=C:\\", " dst name empty."},
        {"/d=" + dir + "..", " dst name empty."},
    };
    for (const auto& c : cases) {
        count_held_calls();
        EXPECT_EQ(run_encode({c[0], dir + "a.bmp"}), c[1]);
        // Checked after a whole run and not just the parse, so it also covers the steps that would
        // open pages and create the archive.
        EXPECT_TRUE(held().opened.empty());
        restore_sys();
    }
    // The same refusal with the path inside an echo file: only the echo file was opened.
    write_text(dir + "list.txt", dir + "a.bmp /d=" + std::string(256, 'z'));
    count_held_calls();
    EXPECT_EQ(run_encode({"/s=" + dir + "list.txt"}), " dst path too long.");
    EXPECT_EQ(held().opened, std::vector<std::string>{dir + "list.txt"});
    // The echo file was accepted and its buffer kept before the path was refused, so the run has
    // to release it on this way out as well.
    EXPECT_TRUE(held().blocks.empty());
}
