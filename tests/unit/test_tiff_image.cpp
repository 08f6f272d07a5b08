// The TIFF image builder: layout, header and IFD chain, entry names, each bitmap file
// closed once its page is in, and the failures of a run while the image is built.
#include <gtest/gtest.h>

#include "tests/support/test_support.h"

namespace {

std::string console;
std::string root;  // page names are opened relative to it, so that they stay as listed

void capture(sys_file, const void* text, uint32_t n)
{
    console.append((const char*)text, n);
}

sys_file open_in_root(const char* path)
{
    return sys_default.open_read((root + path).c_str());
}

// What the stages below do to the files while the image is built.
std::vector<std::string> events;
uint32_t seek_count;
uint32_t seek_wrong_at;  // 0: never

int64_t record_seek(sys_file f, int64_t offset, int origin)
{
    int64_t pos = sys_default.seek(f, offset, origin);
    if (origin == SYS_SEEK_BEGIN && offset)
        events.push_back("seek " + std::to_string(f) + " to " + std::to_string(offset));
    return ++seek_count == seek_wrong_at ? pos + 1 : pos;
}

void record_close(sys_file f)
{
    if (f != enc.zip_out.f) events.push_back("close " + std::to_string(f));
    sys_default.close(f);
}

struct built {
    int result;
    std::string said;
    bytes image;
    uint32_t head_size;
    std::vector<page_rec> pages;
    std::string entry_name;
    std::vector<sys_file> files;  // each page's file as the check opened it
};

// Every write of the new archive: its start (local header's place, entry name, header
// block), then a block head and the strip with its name for each page.
std::vector<bytes> archive_writes;

uint32_t record_write(sys_file f, const void* buf, uint32_t n)
{
    archive_writes.emplace_back((const uint8_t*)buf, (const uint8_t*)buf + n);
    return sys_default.write(f, buf, n);
}

// Lists and checks the pages (names relative to root), then assembles the image and
// keeps a copy of it, the header region from tif_image and each page as it was written
// out; the clean-up runs before returning.
built build_image(const std::vector<std::string>& names, uint32_t orient,
                  const char* dst = "multi.zip")
{
    built b{};
    init_encoder();
    enc.orient = orient;
    mem_copy(enc.dst_path, dst, sys_text_len(dst) + 1);
    enc.page_count = (uint32_t)names.size();
    for (uint32_t i = 0; i < names.size(); i++) {
        enc.page_table[i].name = names[i].c_str();
        enc.page_table[i].name_len = (uint32_t)names[i].size();
    }
    console.clear();
    events.clear();
    seek_count = 0;
    sys.console_write = capture;
    sys.open_read = open_in_root;
    sys.seek = record_seek;
    sys.close = record_close;
    if (list_pages_fail()) {
        ADD_FAILURE() << "a page was refused:" << console;
        fini_encoder(1);
        return b;
    }
    for (uint32_t i = 0; i < names.size(); i++) b.files.push_back(enc.page_table[i].file);
    events.clear();
    archive_writes.clear();
    sys.write = record_write;
    b.result = assemble_tif_fail();
    b.said = console;
    if (enc.tif_image) b.image.assign(enc.tif_image, enc.tif_image + enc.head_size);
    // The page blocks: written from write 3 on, the last ones perhaps still waiting behind
    // the header region; each a block head (4 bytes for page 0, which begins in the fixed
    // block, else 5) and then its strip and name.
    bytes blocks;
    for (size_t w = 3; w < archive_writes.size(); w++)
        blocks.insert(blocks.end(), archive_writes[w].begin(), archive_writes[w].end());
    if (enc.tif_image) blocks.insert(blocks.end(), enc.tif_image + enc.head_size, enc.tif_image + enc.head_size + enc.stage_fill);
    size_t at = 0;
    for (uint32_t i = 0; i < names.size() && b.result == 0; i++) {
        const page_rec& pg = enc.page_table[i];
        at += i == 0 ? 4 : 5;
        if (at + pg.strip_bytes + pg.name_len > blocks.size()) break;
        b.image.insert(b.image.end(), blocks.begin() + at, blocks.begin() + at + pg.strip_bytes + pg.name_len);
        at += pg.strip_bytes + pg.name_len;
    }
    b.head_size = enc.head_size;
    b.pages.assign(enc.page_table, enc.page_table + names.size());
    b.entry_name = enc.entry_name;
    fini_encoder(1);
    return b;
}

uint32_t le(const bytes& b, uint32_t at, int n)
{
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b.at(at + i);
    return v;
}

struct entry {
    uint32_t tag, type, count, value;
    bool operator==(const entry& o) const
    {
        return tag == o.tag && type == o.type && count == o.count && value == o.value;
    }
};

std::ostream& operator<<(std::ostream& os, const entry& e)
{
    return os << "{0x" << std::hex << e.tag << std::dec << ", " << e.type << ", " << e.count << ", "
              << e.value << "}";
}

// The entries of the IFD at `at`, which must hold exactly eight.
std::vector<entry> entries_at(const bytes& image, uint32_t at)
{
    EXPECT_EQ(le(image, at, 2), 8u) << "entry count of the IFD at " << at;
    std::vector<entry> e;
    for (uint32_t i = 0; i < 8; i++) {
        uint32_t p = at + 2 + 12 * i;
        e.push_back({le(image, p, 2), le(image, p + 2, 2), le(image, p + 4, 4), le(image, p + 8, 4)});
    }
    return e;
}

std::vector<entry> expected_entries(uint32_t width, uint32_t length, uint32_t strip_offset,
                                    uint32_t orient, uint32_t strip_bytes, uint32_t name_len,
                                    uint32_t name_offset)
{
    return {
        {0x100, 3, 1, width},      {0x101, 3, 1, length},      {0x102, 3, 1, 1},
        {0x103, 3, 1, 1},          {0x111, 4, 1, strip_offset}, {0x112, 3, 1, orient},
        {0x117, 4, 1, strip_bytes}, {0x11D, 2, name_len, name_offset},
    };
}

std::string text_at(const bytes& image, uint32_t at, uint32_t n)
{
    return std::string(image.begin() + at, image.begin() + at + n);
}

// An 8 x 8 page whose top row alone is black: with orient 5 every strip byte is 80.
const std::vector<std::string> top_row = {
    "########", "........", "........", "........",
    "........", "........", "........", "........",
};

TEST(tiff_image, one_page_layout_and_header)
{
    root = fresh_dir("tiff_image");
    write_file(root + "p.bmp", make_bmp(picture_from_art(top_row)));
    built b = build_image({"p.bmp"}, 5);
    ASSERT_EQ(b.result, 0) << b.said;
    EXPECT_EQ(b.said, "\r\n00:p.bmp");
    EXPECT_EQ(b.head_size, 110u);
    EXPECT_EQ(b.pages[0].ifd_offset, 8u);
    EXPECT_EQ(b.pages[0].strip_offset, 110u);
    EXPECT_EQ(b.pages[0].strip_bytes, 8u);
    EXPECT_EQ(b.pages[0].name_offset, 118u);
    ASSERT_EQ(b.image.size(), 123u);
    EXPECT_EQ(text_at(b.image, 0, 4), std::string("II\x2A\0", 4));
    EXPECT_EQ(le(b.image, 4, 4), 8u);    // the first IFD
    EXPECT_EQ(le(b.image, 106, 4), 0u);  // no IFD after it
    EXPECT_EQ(entries_at(b.image, 8), expected_entries(8, 8, 110, 5, 8, 5, 118));
    EXPECT_EQ(text_at(b.image, 110, 8), std::string(8, '\x80'));
    EXPECT_EQ(text_at(b.image, 118, 5), "p.bmp");
}

TEST(tiff_image, two_pages_chain_and_body)
{
    root = fresh_dir("tiff_image");
    write_file(root + "a.bmp", make_bmp(picture_from_art(top_row)));
    write_file(root + "bb.bmp", make_bmp(random_picture(100, 30, 3)));
    built b = build_image({"a.bmp", "bb.bmp"}, 5);
    ASSERT_EQ(b.result, 0) << b.said;
    EXPECT_EQ(b.head_size, 212u);
    EXPECT_EQ(le(b.image, 4, 4), 8u);
    EXPECT_EQ(le(b.image, 106, 4), 110u);
    EXPECT_EQ(le(b.image, 208, 4), 0u);
    EXPECT_EQ(entries_at(b.image, 8), expected_entries(8, 8, 212, 5, 8, 5, 220));
    EXPECT_EQ(entries_at(b.image, 110), expected_entries(30, 100, 225, 5, 400, 6, 625));
    ASSERT_EQ(b.image.size(), 631u);
    EXPECT_EQ(text_at(b.image, 212, 8), std::string(8, '\x80'));
    EXPECT_EQ(text_at(b.image, 220, 5), "a.bmp");
    EXPECT_EQ(text_at(b.image, 625, 6), "bb.bmp");
}

// ImageWidth and ImageLength follow the stored rows; width and height change roles for 5 to 8.
TEST(tiff_image, every_orientation_of_a_100_by_30_page)
{
    root = fresh_dir("tiff_image");
    write_file(root + "w.bmp", make_bmp(random_picture(100, 30, 5)));
    for (uint32_t orient = 1; orient <= 8; orient++) {
        built b = build_image({"w.bmp"}, orient);
        ASSERT_EQ(b.result, 0) << b.said;
        bool turned = orient >= 5;
        EXPECT_EQ(b.pages[0].strip_row_bytes, turned ? 4u : 13u);
        uint32_t strip_bytes = turned ? 400 : 390;
        EXPECT_EQ(entries_at(b.image, 8),
                  expected_entries(turned ? 30 : 100, turned ? 100 : 30, 110, orient, strip_bytes, 5,
                                   110 + strip_bytes))
            << "orient " << orient;
        EXPECT_EQ(b.image.size(), 110u + strip_bytes + 5);
    }
}

// A name short enough to sit in the entry's value field is still stored behind the strip.
TEST(tiff_image, short_page_name_is_an_offset_too)
{
    root = fresh_dir("tiff_image");
    write_file(root + "q.b", make_bmp(picture_from_art({"#.#"})));
    built b = build_image({"q.b"}, 1);
    ASSERT_EQ(b.result, 0) << b.said;
    EXPECT_EQ(entries_at(b.image, 8)[7], (entry{0x11D, 2, 3, 111}));
    EXPECT_EQ(text_at(b.image, 111, 3), "q.b");
    EXPECT_EQ(b.image.size(), 114u);
}

// The Windows build keeps its slashes in the name; natively the slash separates as the
// backslash does. On both, no name begins with a drive or a separator.

TEST(tiff_image, entry_name_from_the_archive_path)
{
    struct {
        const char* dst;
        const char* native;
        const char* windows;
    } cases[] = {
        {"multi.zip", "multi.tif", "multi.tif"},
        {"E:\\out\\Pages.ZIP", "Pages.tif", "Pages.tif"},
        {"archive", "archive.tif", "archive.tif"},
        {".zip", ".zip.tif", ".zip.tif"},
        {"a.zip", "a.tif", "a.tif"},
        {"x.ZiP", "x.tif", "x.tif"},
        {"d:\\a\\b.zip.bak", "b.zip.bak.tif", "b.zip.bak.tif"},
        {"dir/out.zip", "out.tif", "dir/out.tif"},
        {"a\\b\\", "b\\.tif", "b\\.tif"},  // a separator with nothing behind it does not separate
        {"a/b/", "b/.tif", "a/b/.tif"},
        {"zip", "zip.tif", "zip.tif"},
        {"a.zipx", "a.zipx.tif", "a.zipx.tif"},
        // drives and leading separators
        {"/srv/scans/book.zip", "book.tif", "srv/scans/book.tif"},
        {"C:/scans/a.zip", "a.tif", "scans/a.tif"},
        {"C:a.zip", "a.tif", "a.tif"},
        {"c:out.zip", "out.tif", "out.tif"},
        {"\\\\server\\share\\x.zip", "x.tif", "x.tif"},
        {"\\x.zip", "x.tif", "x.tif"},
        {"//x.zip", "x.tif", "x.tif"},
        {"C:\\", "", ""},
        {"C:/", "", ""},
        {"C:", "", ""},
        {"/", "", ""},
        {"\\/\\", "", ""},
        {"C:.zip", ".zip.tif", ".zip.tif"},
        {"C:/D:/x.zip", "x.tif", "x.tif"},  // a drive again behind the first: cut as well
        {"C:D:x.zip", "x.tif", "x.tif"},
        {"e:/f/g:h.zip", "h.tif", "f/g:h.tif"},  // a drive inside a Windows name stays
        {"1:a.zip", "1:a.tif", "1:a.tif"},       // only a letter makes a drive
        {"a:", "", ""},
        {"Z:z", "z.tif", "z.tif"},
        // "." and ".." components, "/" and "\\" both separating them
        {"../x.zip", "x.tif", "x.tif"},
        {"./x.zip", "x.tif", "x.tif"},
        {"../../x.zip", "x.tif", "x.tif"},
        {".././x.zip", "x.tif", "x.tif"},
        {"a/../x.zip", "x.tif", "x.tif"},
        {"a/b/../x.zip", "x.tif", "a/x.tif"},
        {"a/./b/./x.zip", "x.tif", "a/b/x.tif"},
        {"a/../../b/x.zip", "x.tif", "b/x.tif"},  // a ".." with nothing left before it
        {"a//../x.zip", "x.tif", "x.tif"},        // the separators go with their component
        {"a//b/x.zip", "x.tif", "a//b/x.tif"},    // the ones that stay are kept as they were
        {"..\\x.zip", "x.tif", "x.tif"},
        {".\\..\\x.zip", "x.tif", "x.tif"},
        {"a\\..\\x.zip", "x.tif", "x.tif"},
        {"../a\\x.zip", "x.tif", "x.tif"},
        {"../a/b\\x.zip", "x.tif", "x.tif"},
        {"a/..\\x.zip", "x.tif", "x.tif"},      // on Windows the base name is x.zip already
        {"a/b/..", "", "a/.tif"},              // natively the base name is ".."
        {"x/.", "", "x/.tif"},                 // natively the base name is "."
        {".", "", ""},
        {"..", "", ""},
        {"./", "", ""},
        {"../..", "", ""},
        {"a/..", "", ""},
        {"C:..", "", ""},
        {"C:../x.zip", "x.tif", "x.tif"},
        {"a/../C:/x.zip", "x.tif", "x.tif"},    // a drive in front once ".." took "a" away
        {"a/../C:./x.zip", "x.tif", "x.tif"},   // and a "." behind that drive
        {"a/..//x.zip", "x.tif", "x.tif"},
        // dots that are not whole components stay
        {"a..b.zip", "a..b.tif", "a..b.tif"},
        {".hidden.zip", ".hidden.tif", ".hidden.tif"},
        {"...zip", "...tif", "...tif"},
        {"...", "....tif", "....tif"},
        {"a/.../x.zip", "x.tif", "a/.../x.tif"},
        {"..a/x.zip", "x.tif", "..a/x.tif"},
        {"a./.b/x..", "x...tif", "a./.b/x...tif"},
    };
    for (const auto& c : cases) {
        init_encoder();
        mem_copy(enc.dst_path, c.dst, sys_text_len(c.dst) + 1);
        const char* want = windows_build ? c.windows : c.native;
        EXPECT_EQ(entry_name_len(), sys_text_len(want)) << c.dst;
        if (!*want) continue;  // refused before an image is made
        make_entry_name();
        EXPECT_STREQ(enc.entry_name, want) << c.dst;
    }
    root = fresh_dir("tiff_image");
    write_file(root + "p.bmp", make_bmp(picture_from_art(top_row)));
    EXPECT_EQ(build_image({"p.bmp"}, 5, "E:\\out\\Pages.ZIP").entry_name, "Pages.tif");
}

// Paths made of the characters that matter to the rule: whatever the path, the name has no
// "." or ".." component, does not begin with a drive or a separator, and ends in ".tif".
TEST(tiff_image, entry_names_of_random_paths_have_no_dot_components)
{
    static const char alphabet[] = "..../\\\\:Ca";
    uint32_t seed = 12345;
    auto next = [&seed](uint32_t n) { return ((seed = seed * 1103515245 + 12345) >> 16) % n; };
    for (uint32_t round = 0; round < 20000; round++) {
        uint32_t len = next(16);
        std::string dst;
        for (uint32_t i = 0; i < len; i++) dst += alphabet[next(sizeof alphabet - 1)];
        init_encoder();
        mem_copy(enc.dst_path, dst.c_str(), (uint32_t)dst.size() + 1);
        uint32_t n = entry_name_len();
        if (!n) continue;
        make_entry_name();
        std::string name = enc.entry_name;
        ASSERT_EQ(name.size(), n) << dst;
        ASSERT_GE(n, 5u) << dst;
        EXPECT_EQ(name.substr(n - 4), ".tif") << dst;
        EXPECT_FALSE(name[0] == '/' || name[0] == '\\') << dst;
        EXPECT_FALSE(name[1] == ':' && (name[0] == 'C' || name[0] == 'a')) << dst;
        size_t from = 0;
        for (size_t i = 0; i <= name.size(); i++) {
            if (i < name.size() && name[i] != '/' && name[i] != '\\') continue;
            std::string part = name.substr(from, i - from);
            EXPECT_TRUE(part != "." && part != "..") << dst << " gives " << name;
            from = i + 1;
        }
    }
}

// Each page's file is closed as soon as its strip is written, before the next page is read.
TEST(tiff_image, each_bitmap_file_closed_once_its_page_is_in)
{
    root = fresh_dir("tiff_image");
    write_file(root + "a.bmp", make_bmp(picture_from_art(top_row)));
    write_file(root + "b.bmp", make_bmp(random_picture(9, 3, 1)));
    write_file(root + "c.bmp", make_bmp(random_picture(33, 7, 2)));
    built b = build_image({"a.bmp", "b.bmp", "c.bmp"}, 6);
    ASSERT_EQ(b.result, 0) << b.said;
    std::vector<std::string> want;
    for (sys_file f : b.files) {
        want.push_back("seek " + std::to_string(f) + " to 62");
        want.push_back("close " + std::to_string(f));
    }
    EXPECT_EQ(events, want);  // the clean-up finds nothing left to close
    for (const page_rec& pg : b.pages) EXPECT_EQ(pg.file, 0);
}

// A page whose transform fails keeps its file, and so do the pages behind it: the clean-up
// closes each of them once.
TEST(tiff_image, failed_transform_leaves_the_files_to_the_clean_up)
{
    root = fresh_dir("tiff_image");
    for (const char* n : {"a.bmp", "b.bmp", "c.bmp"}) write_file(root + n, make_bmp(picture_from_art(top_row)));
    seek_wrong_at = 3 * 2 + 2;  // two seeks for each check, then the transform of page 1
    built b = build_image({"a.bmp", "b.bmp", "c.bmp"}, 5);
    seek_wrong_at = 0;
    EXPECT_EQ(b.result, 3);
    EXPECT_EQ(b.said, "\r\n00:a.bmp\r\n01:b.bmp\r\n02:c.bmp seek err ");
    EXPECT_EQ(b.pages[0].file, 0);
    EXPECT_EQ(b.pages[1].file, b.files[1]);
    EXPECT_EQ(b.pages[2].file, b.files[2]);
    std::vector<std::string> want = {
        "seek " + std::to_string(b.files[0]) + " to 62", "close " + std::to_string(b.files[0]),
        "seek " + std::to_string(b.files[1]) + " to 62", "close " + std::to_string(b.files[1]),
        "close " + std::to_string(b.files[2]),
    };
    EXPECT_EQ(events, want);
}

struct run_case {
    const char* what;
    bool echo;  // the pages come from an echo file, which is a heap block of its own
    fault_plan faults;
    const char* tail;  // what follows the last page line
};

fault_plan alloc_fails(uint32_t at)
{
    fault_plan p;
    p.alloc_fail_at = at;
    return p;
}

fault_plan seek_wrong(uint32_t at)
{
    fault_plan p;
    p.seek_wrong_at = at;
    return p;
}

fault_plan read_short(uint32_t at)
{
    fault_plan p;
    p.read_short_at = at;
    return p;
}

// Two pages a (8 x 8) and b; a check does two seeks and one read, a transform one seek and
// one read of all the page's rows.
const run_case runs[] = {
    {"image not allocated", false, alloc_fails(1), "alloc mem err."},
    {"image not allocated, pages from an echo file", true, alloc_fails(2), "alloc mem err."},
    {"transform of page 1 cannot seek", false, seek_wrong(2 * 2 + 2), " seek err "},
    {"transform of page 1 reads short", false, read_short(2 * 1 + 1 + 1), ""},
};

TEST(tiff_image, failures_in_a_run_end_it_without_an_archive)
{
    for (const run_case& c : runs) {
        std::string dir = fresh_dir("tiff_image_run");
        write_file(dir + "a.bmp", make_bmp(picture_from_art(top_row)));
        write_file(dir + "b.bmp", make_bmp(random_picture(13, 5, 4)));
        std::vector<std::string> args = {"/d=" + dir + "t.zip"};
        if (c.echo) {
            write_text(dir + "e.txt", dir + "a.bmp\r\n" + dir + "b.bmp\r\n");
            args.push_back("/s=" + dir + "e.txt");
        } else {
            args.push_back(dir + "a.bmp");
            args.push_back(dir + "b.bmp");
        }
        install_faults(c.faults);
        std::string out = run_encode(args);
        restore_sys();
        EXPECT_EQ(out, "\r\n00:" + dir + "a.bmp\r\n01:" + dir + "b.bmp" + c.tail) << c.what;
        EXPECT_FALSE(file_exists(dir + "t.zip")) << c.what;
    }
}

}  // namespace
