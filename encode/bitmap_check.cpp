// The bitmap check: is a page file a 1-bit Windows bitmap that fits the archive?
#include "common/le_bytes.h"
#include "encode/encoder.h"

enum {
    BMP_MIN_FILE = 62,        // signature, both headers and a two-entry palette
    STORED_BLOCK_MAX = 65535, // a stored DEFLATE block holds strip and name
    INDEX_DIM_MAX = 65535,    // widths and heights are 16-bit in the TIFF and the page index
    INDEX_NAME_MAX = 255,     // name lengths are 8-bit in the page index
    // offsets into bmp_header, which starts at file offset 2
    BH_OFF_BITS = 10 - 2,
    BH_SIZE = 14 - 2,
    BH_WIDTH = 18 - 2,
    BH_HEIGHT = 22 - 2,
    BH_PLANES = 26 - 2,
    BH_BIT_COUNT = 28 - 2,
    BH_PALETTE1 = 58 - 2,
};

static const char* const check_text[] = {
    "",
    " cant open ",
    " file too small.",
    " read err ",
    " read err ",
    " isnot bmp.",
    " isnot creat by mspaint.",
    " isnot 2-color bmp.",
    " file too large.",
    " file too large.",
    " file too small.",
    " file too large.",
    " name too long.",
};

static int refuse(int code)
{
    say(check_text[code], sys_text_len(check_text[code]));
    return code;
}

int check_bitmap_fail(uint32_t page)
{
    page_rec* pg = &enc.page_table[page];
    pg->file = sys.open_read(pg->name);
    if (!pg->file) return refuse(1);

    int64_t file_size = sys.seek(pg->file, 0, SYS_SEEK_END);
    sys.seek(pg->file, 0, SYS_SEEK_BEGIN);
    if (file_size < BMP_MIN_FILE) return refuse(2);
    // Signature, headers and palette in one read: fewer than the 2 signature bytes is
    // code 3, fewer than all 62 code 4.
    uint8_t head[BMP_MIN_FILE];
    uint32_t got = sys.read(pg->file, head, BMP_MIN_FILE);
    if (got == 0xFFFFFFFFu || got < 2) return refuse(3);
    mem_copy(enc.bmp_sig, head, 2);
    if (got != BMP_MIN_FILE) return refuse(4);
    mem_copy(enc.bmp_header, head + 2, BMP_HEAD_BYTES);
    if (enc.bmp_sig[0] != 'B' || enc.bmp_sig[1] != 'M') return refuse(5);

    const uint8_t* h = enc.bmp_header;
    if (get_le32(h + BH_SIZE) != 40) return refuse(6);
    pg->width = get_le32(h + BH_WIDTH);
    int32_t bi_height = (int32_t)get_le32(h + BH_HEIGHT);
    pg->top_down = bi_height < 0 ? 1 : 0;
    pg->height = bi_height < 0 ? 0u - (uint32_t)bi_height : (uint32_t)bi_height;
    if (get_le16(h + BH_PLANES) != 1 || get_le16(h + BH_BIT_COUNT) != 1) return refuse(7);

    pg->bits_offset = get_le32(h + BH_OFF_BITS);
    // White is blue, green and red all 0xFF; the fourth byte is not part of the colour.
    const uint8_t* white = h + BH_PALETTE1;
    pg->no_invert = (white[0] == 0xFF && white[1] == 0xFF && white[2] == 0xFF) ? 0 : 1;

    // Sizes in 64 bits, so that the limits below see the true values.
    uint64_t row_width = enc.orient <= 4 ? pg->width : pg->height;
    uint64_t row_count = enc.orient <= 4 ? pg->height : pg->width;
    uint64_t strip_row_bytes = (row_width + 7) / 8;
    uint64_t strip_bytes = strip_row_bytes * row_count;
    uint64_t bmp_stride = ((uint64_t)pg->width + 7) / 8;
    bmp_stride = (bmp_stride + 3) & ~(uint64_t)3;
    uint64_t bmp_bytes = bmp_stride * pg->height;
    pg->strip_row_bytes = (uint32_t)strip_row_bytes;
    pg->strip_bytes = (uint32_t)strip_bytes;
    pg->bmp_stride = (uint32_t)bmp_stride;
    pg->bmp_bytes = (uint32_t)bmp_bytes;

    if (pg->name_len + strip_bytes > STORED_BLOCK_MAX) return refuse(8);
    if (bmp_bytes > WORK_BUF_BYTES) return refuse(9);
    if ((uint64_t)pg->bits_offset + bmp_bytes > (uint64_t)file_size) return refuse(10);
    // What the page index and the TIFF entries cannot hold is refused, never cut.
    if (pg->width > INDEX_DIM_MAX || pg->height > INDEX_DIM_MAX) return refuse(11);
    if (pg->name_len > INDEX_NAME_MAX) return refuse(12);
    return 0;
}
