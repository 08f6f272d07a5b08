// The encoder's run from start to clean-up, and its console report.
#include <string.h>

#include "encode/encoder.h"

encoder_state enc;

// The usage text names the program twice, as the platform calls it: with encode.exe it is
// the 240 bytes Windows users have always had.
static const char usage_head[] = "\tencode";
static const char usage_mid[] =
    " [/r=R] [d=dst.zip] <file_1.bmp> [file_2.bmp ... file_n.bmp]\r\n"
    " or\tencode";
static const char usage_tail[] =
    " [/r=R] [d=dst.zip] </s=src>\r\n"
    " where\tR  = 1...8, means tif's orientation(tag=112h);\r\n"
    "\tdst = zip file name;\r\n"
    "\tsrc = echo file, include all bmp name above.";
static_assert(sizeof usage_head + sizeof usage_mid + sizeof usage_tail - 3 + 2 * 4 == 240,
              "with encode.exe the usage text is 240 bytes");
static const char version_text[] = "encode " PA_VERSION_TEXT "\n";

uint32_t usage_text(char* out)
{
    uint32_t n = 0;
    const char* parts[] = {usage_head, sys_program_suffix, usage_mid, sys_program_suffix, usage_tail};
    for (const char* part : parts) {
        uint32_t len = sys_text_len(part);
        mem_copy(out + n, part, len);
        n += len;
    }
    return n;
}

void say(const char* text, uint32_t n)
{
    sys.console_write(enc.console_err, text, n);
}

// The result of copying one byte at a time from the first to the last, whatever the overlap.
void mem_copy(void* dst, const void* src, uint32_t n)
{
    uint8_t* d = (uint8_t*)dst;
    const uint8_t* s = (const uint8_t*)src;
    // A destination that begins inside the source repeats the bytes between the two, as only
    // a forward byte copy does; any other copy moves whole blocks.
    if ((uintptr_t)d > (uintptr_t)s && (uintptr_t)d - (uintptr_t)s < n) {
        for (uint32_t i = 0; i < n; i++) d[i] = s[i];
        return;
    }
    memmove(d, s, n);
}

void hex_byte(uint32_t value, char* out)
{
    static const char digits[] = "0123456789abcdef";
    out[0] = digits[(value >> 4) & 15];
    out[1] = digits[value & 15];
}

void init_encoder(void)
{
    enc.console_err = sys.std_error();
    for (uint32_t i = 0; i < MAX_PAGES; i++) {
        enc.page_table[i].name = 0;
        enc.page_table[i].name_len = 0;
        enc.page_table[i].file = 0;
    }
    enc.zip_out.f = 0;
    enc.zip_fail = 0;
    enc.page_at = 0;
    enc.stage_fill = 0;
    enc.zip_at = 0;
    enc.tif_image = 0;
    enc.echo_file = 0;
    enc.echo_buf = 0;
    enc.orient = 5;
    enc.page_count = 0;
    build_bit_reverse_table();
    mem_copy(enc.dst_path, "multi.zip", 10);
}

void fini_encoder(uint32_t free_image)
{
    for (uint32_t i = 0; i < MAX_PAGES; i++) {
        if (enc.page_table[i].file) {
            sys.close(enc.page_table[i].file);
            enc.page_table[i].file = 0;
        }
    }
    // A new archive that was not completed is never left behind.
    if (enc.zip_out.f) sys.drop_file(&enc.zip_out);
    if (free_image && enc.tif_image) {
        sys.heap_free(enc.tif_image);
        enc.tif_image = 0;
    }
    if (enc.echo_file) {
        sys.close(enc.echo_file);
        enc.echo_file = 0;
    }
    if (enc.echo_buf) {
        sys.heap_free(enc.echo_buf);
        enc.echo_buf = 0;
    }
}

int list_pages_fail(void)
{
    for (uint32_t i = 0; i < enc.page_count; i++) {
        // "\r\nNN:" and the name in one write where they fit the line buffer
        char line[5 + 300] = {'\r', '\n', 0, 0, ':'};
        hex_byte(i, line + 2);
        const page_rec* pg = &enc.page_table[i];
        if (pg->name_len <= sizeof line - 5) {
            mem_copy(line + 5, pg->name, pg->name_len);
            say(line, 5 + pg->name_len);
        } else {
            say(line, 5);
            say(pg->name, pg->name_len);
        }
        if (check_bitmap_fail(i)) return 1;
    }
    return 0;
}

int pack_archive_fail(void)
{
    if (fill_zip_headers_fail()) return 2;
    if (write_archive_fail()) return 3;
    return 0;
}

void encode_run(void)
{
    init_encoder();
    uint32_t outcome = RUN_FAILED;
    int parsed = parse_command_line_fail();
    uint32_t word = enc.cl_count == 2 ? sys_own_word(enc.cl_tokens[1]) : (uint32_t)OWN_NONE;
    if (word != OWN_NONE) {
        char text[USAGE_BYTES];
        sys_answer_own_word(word, text, usage_text(text), version_text);
        outcome = RUN_DONE;
    } else if (parsed == 1 || parsed == 2) {
        char text[USAGE_BYTES];
        say(text, usage_text(text));
        outcome = RUN_USAGE;
    } else if (!parsed && !list_pages_fail() && !assemble_tif_fail() && !pack_archive_fail()) {
        say("\r\nok", 4);
        outcome = RUN_DONE;
    }
    fini_encoder(1);
    enc.outcome = outcome;
}

void encode_main(void)
{
    encode_run();
    sys_exit_process(sys_exit_status(enc.outcome));
}
