// The multi-page TIFF image: all IFDs at the front, then each page's strip and name.
#include "common/le_bytes.h"
#include "encode/encoder.h"

enum {
    TIFF_HEADER_BYTES = 8,
    // offsets in an IFD block: next-IFD offset, entry count, then 12-byte entries
    IB_ENTRIES = 6,
    IB_WIDTH = IB_ENTRIES + 0 * 12 + 8,
    IB_LENGTH = IB_ENTRIES + 1 * 12 + 8,
    IB_STRIP_OFFSETS = IB_ENTRIES + 4 * 12 + 8,
    IB_ORIENTATION = IB_ENTRIES + 5 * 12 + 8,
    IB_STRIP_BYTES = IB_ENTRIES + 6 * 12 + 8,
    IB_NAME_COUNT = IB_ENTRIES + 7 * 12 + 4,
    IB_NAME_OFFSET = IB_ENTRIES + 7 * 12 + 8,
};

#define LE16(v) (uint8_t)((v) & 0xFF), (uint8_t)((v) >> 8)
#define ENTRY(tag, type, count, value) LE16(tag), LE16(type), LE16(count), 0, 0, LE16(value), 0, 0

// The fixed parts of every page's block; the per-page fields are 0 here.
static const uint8_t ifd_template[IFD_BLOCK_BYTES] = {
    0, 0, 0, 0,                    // offset of this IFD (the previous one's next-IFD field)
    LE16(8),                       // entry count
    ENTRY(0x100, 3, 1, 0),         // ImageWidth, SHORT
    ENTRY(0x101, 3, 1, 0),         // ImageLength, SHORT
    ENTRY(0x102, 3, 1, 1),         // BitsPerSample = 1
    ENTRY(0x103, 3, 1, 1),         // Compression = none
    ENTRY(0x111, 4, 1, 0),         // StripOffsets, LONG
    ENTRY(0x112, 3, 1, 0),         // Orientation, SHORT
    ENTRY(0x117, 4, 1, 0),         // StripByteCounts, LONG
    ENTRY(0x11D, 2, 0, 0),         // PageName, ASCII: count = name length, value = offset
};

enum { NAME_WORK_BYTES = PATH_BYTES + 4 };  // dst_path's 255 characters, ".tif" and a zero

static int is_drive(const char* p)
{
    return ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z')) && p[1] == ':';
}

static int is_separator(char c)
{
    return c == '/' || c == '\\';
}

// Cuts every leading drive ("X:") and slash or backslash off the zero-terminated name, until
// neither is left ("C:/D:x" would otherwise begin with a drive again).
static void cut_leading(char* name)
{
    uint32_t at = 0;
    for (;;) {
        if (is_drive(name + at))
            at += 2;
        else if (is_separator(name[at]))
            at++;
        else
            break;
    }
    if (at) mem_copy(name, name + at, sys_text_len(name + at) + 1);
}

// Puts the zero-terminated name in normal form in place, component by component, with "/"
// and "\" both separating: a "." is dropped, a ".." drops itself and the component before it
// (only itself when there is none). A component that stays keeps the separators behind it,
// so what is left reads as it was given. Returns 1 when a component was dropped.
static int drop_dot_components(char* name)
{
    uint32_t kept[NAME_WORK_BYTES];  // where each component that stays begins in the output
    uint32_t depth = 0;
    uint32_t in = 0, out = 0;
    int dropped = 0;
    while (name[in]) {
        uint32_t from = in;
        while (name[in] && !is_separator(name[in])) in++;
        uint32_t n = in - from;
        while (is_separator(name[in])) in++;
        if (n == 1 && name[from] == '.') {
            dropped = 1;
        } else if (n == 2 && name[from] == '.' && name[from + 1] == '.') {
            dropped = 1;
            if (depth) out = kept[--depth];
        } else {
            kept[depth++] = out;
            mem_copy(name + out, name + from, in - from);  // out <= from: a forward move
            out += in - from;
        }
    }
    name[out] = 0;
    return dropped;
}

// The entry's name from dst_path into name (NAME_WORK_BYTES): the base name, the text behind
// dst_path's last separator that has a character after it (which characters separate is the
// platform's); cut behind every leading drive and separator and put in normal form without
// "." and ".." components, both over again until neither changes it, since an archive's entry
// name must not begin with a drive or a separator nor climb out of the folder it is extracted
// into; then its ".zip" (either case) made ".tif", or ".tif" appended. Returns the name's
// length, 0 when nothing is left to name the entry after.
static uint32_t entry_name_from_dst(char* name)
{
    const char* path = enc.dst_path;
    uint32_t n = sys_text_len(path);
    uint32_t base = 0;
    for (uint32_t i = n; i-- > 0;)
        if (sys_is_base_separator(path[i]) && i + 1 < n) {
            base = i + 1;
            break;
        }
    mem_copy(name, path + base, n - base + 1);
    // Over again while the normal form drops anything: a ".." may bring a drive to the front
    // ("a/../C:x"), and the cut of a drive a "." ("C:./x").
    for (;;) {
        cut_leading(name);
        if (!drop_dot_components(name)) break;
    }
    uint32_t l = sys_text_len(name);
    if (!l) return 0;
    if (l > 4 && name[l - 4] == '.' && (name[l - 3] == 'z' || name[l - 3] == 'Z') &&
        (name[l - 2] == 'i' || name[l - 2] == 'I') && (name[l - 1] == 'p' || name[l - 1] == 'P')) {
        mem_copy(name + l - 3, "tif", 4);
        return l;
    }
    mem_copy(name + l, ".tif", 5);
    return l + 4;
}

uint32_t entry_name_len(void)
{
    char name[NAME_WORK_BYTES];
    return entry_name_from_dst(name);
}

// The run has refused a name that does not fit entry_name; cut here only so that a caller
// that skipped that check cannot write past it.
void make_entry_name(void)
{
    char name[NAME_WORK_BYTES];
    uint32_t n = entry_name_from_dst(name);
    if (n >= PATH_BYTES) n = PATH_BYTES - 1;
    mem_copy(enc.entry_name, name, n);
    enc.entry_name[n] = 0;
}

int layout_tif_fail(void)
{
    enc.head_size = TIFF_HEADER_BYTES + IFD_BLOCK_BYTES * enc.page_count;
    uint32_t at = enc.head_size;
    for (uint32_t i = 0; i < enc.page_count; i++) {
        page_rec* pg = &enc.page_table[i];
        pg->ifd_offset = TIFF_HEADER_BYTES + IFD_BLOCK_BYTES * i;
        pg->strip_offset = at;
        at += pg->strip_bytes;
        pg->name_offset = at;
        at += pg->name_len;
    }
    enc.tif_size = at;
    enc.tif_image = (uint8_t*)sys.heap_alloc(enc.tif_size);
    if (!enc.tif_image) {
        say("alloc mem err.", 14);
        return 1;
    }
    return 0;
}

int begin_tif_fail(void)
{
    static const uint8_t tiff_header[4] = {0x49, 0x49, 0x2A, 0x00};
    mem_copy(enc.tif_image, tiff_header, 4);
    mem_copy(enc.ifd_block, ifd_template, IFD_BLOCK_BYTES);
    return 0;
}

void fill_ifd(uint32_t page)
{
    const page_rec* pg = &enc.page_table[page];
    uint8_t* b = enc.ifd_block;
    put_le32(b, pg->ifd_offset);
    put_le32(b + IB_WIDTH, enc.orient <= 4 ? pg->width : pg->height);
    put_le32(b + IB_LENGTH, enc.orient <= 4 ? pg->height : pg->width);
    put_le32(b + IB_ORIENTATION, enc.orient);
    put_le32(b + IB_STRIP_BYTES, pg->strip_bytes);
    put_le32(b + IB_STRIP_OFFSETS, pg->strip_offset);
    put_le32(b + IB_NAME_COUNT, pg->name_len);
    put_le32(b + IB_NAME_OFFSET, pg->name_offset);
}

// The header region first, deflated and written out behind the archive's local header; then
// page by page, each strip and name made behind the region as a stored block and written out.
int assemble_tif_fail(void)
{
    make_entry_name();
    if (layout_tif_fail()) return 1;
    if (begin_tif_fail()) return 2;
    uint32_t block_at = 4;
    put_le32(enc.tif_image + enc.head_size - 4, 0);
    for (uint32_t i = 0; i < enc.page_count; i++) {
        fill_ifd(i);
        mem_copy(enc.tif_image + block_at, enc.ifd_block, IFD_BLOCK_BYTES);
        block_at += IFD_BLOCK_BYTES;
    }
    calc_crc();
    deflate_head_fail();
    begin_archive();
    for (uint32_t i = 0; i < enc.page_count; i++) {
        place_page(i);
        if (transform_page_fail(i)) return 3;
        sys.close(enc.page_table[i].file);
        enc.page_table[i].file = 0;
        write_page(i);
    }
    return 0;
}
