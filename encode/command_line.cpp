// The command line and the echo file: options, archive path and the list of pages.
#include "encode/encoder.h"

static const char dst_too_long_text[] = " dst path too long.";
static const char dst_name_too_long_text[] = " dst name too long.";
static const char dst_name_empty_text[] = " dst name empty.";
static const char too_many_text[] = " too many files.";

uint32_t split_tokens(char* text, uint32_t* count, char** table)
{
    uint32_t left = 0;
    uint8_t* p = (uint8_t*)text;
    uint32_t n = 0;
    for (;;) {
        uint8_t* start;
        uint8_t* end;
        if (*p == '"') {
            start = p + 1;
            end = start;
            while (*end && *end != '"') end++;
        } else {
            start = p;
            end = p;
            while (*end > 0x20) end++;
        }
        table[n++] = (char*)start;
        int at_text_end = *end == 0;
        *end = 0;
        if (at_text_end) break;
        p = end + 1;
        while (*p >= 0x01 && *p <= 0x20) p++;
        if (*p == 0) break;
        // The table is full and a word is still behind its last token.
        if (n == MAX_TOKENS) {
            left = 1;
            break;
        }
    }
    *count = n;
    return left;
}

// A token is an option when it begins with exactly "/", the letter (either case) and "=".
static int is_option(const char* token, char letter)
{
    return token[0] == '/' && (token[1] == letter || token[1] == letter - 'a' + 'A') && token[2] == '=';
}

void scan_r_option(uint32_t count, char** table)
{
    for (uint32_t i = 1; i < count; i++) {
        const char* t = table[i];
        if (is_option(t, 'r') && !enc.seen_r && t[3] >= '1' && t[3] <= '8') {
            enc.orient = (uint32_t)(t[3] - '0');
            enc.seen_r = 1;
        }
    }
}

void scan_d_option(uint32_t count, char** table)
{
    for (uint32_t i = 1; i < count; i++) {
        const char* t = table[i];
        if (is_option(t, 'd') && !enc.seen_d && t[3]) {
            uint32_t n = sys_text_len(t + 3);
            enc.seen_d = 1;
            // Never shortened: a path that does not fit is marked and refused by the caller.
            if (n >= PATH_BYTES) {
                enc.dst_path[0] = 0;
                continue;
            }
            mem_copy(enc.dst_path, t + 3, n + 1);
        }
    }
}

int scan_s_option_fail(uint32_t count, char** table)
{
    int result = 1;
    for (uint32_t i = 1; i < count; i++) {
        const char* t = table[i];
        if (!is_option(t, 's') || !t[3]) continue;
        enc.echo_file = sys.open_read(t + 3);
        if (!enc.echo_file) {
            result = 2;
            continue;
        }
        int64_t size = sys.seek(enc.echo_file, 0, SYS_SEEK_END);
        sys.seek(enc.echo_file, 0, SYS_SEEK_BEGIN);
        if (size <= 0) {
            result = 3;
        } else if (size >= 0xFFFFFFFF || !(enc.echo_buf = (char*)sys.heap_alloc((uint32_t)size + 1))) {
            result = 4;
        } else if (sys.read(enc.echo_file, enc.echo_buf, (uint32_t)size) != (uint32_t)size) {
            result = 5;
        } else {
            enc.echo_buf[size] = 0;
            result = 1;
        }
        sys.close(enc.echo_file);
        enc.echo_file = 0;
        if (result == 1) {
            enc.echo_left = split_tokens(enc.echo_buf, &enc.echo_count, enc.echo_tokens);
            if (enc.echo_count >= 2) {
                enc.seen_s = 1;
                return 0;
            }
        }
        if (enc.echo_buf) {
            sys.heap_free(enc.echo_buf);
            enc.echo_buf = 0;
        }
    }
    return result;
}

int parse_command_line_fail(void)
{
    enc.cl_left = split_tokens(sys.command_line(), &enc.cl_count, enc.cl_tokens);
    enc.seen_r = enc.seen_d = enc.seen_s = 0;
    if (enc.cl_count < 2) return 2;

    uint32_t count = enc.cl_count;
    char** list = enc.cl_tokens;
    for (;;) {
        if (!enc.seen_r) scan_r_option(count, list);
        if (!enc.seen_d) scan_d_option(count, list);
        if (enc.seen_s || scan_s_option_fail(count, list)) break;
        count = enc.echo_count;
        list = enc.echo_tokens;
    }

    // Words the token tables had no room for would be pages or options lost unseen: the run
    // is refused rather than made without them.
    if (enc.cl_left || (enc.seen_s && enc.echo_left)) {
        say(too_many_text, sizeof too_many_text - 1);
        return 3;
    }

    enc.page_count = 0;
    for (uint32_t i = enc.seen_s ? 0 : 1; i < count && i < MAX_TOKENS; i++) {
        char* t = list[i];
        if (t[0] == '/' || t[0] == 0) continue;
        page_rec* page = &enc.page_table[enc.page_count++];
        page->name = t;
        page->name_len = sys_text_len(t);
    }
    if (!enc.page_count) return 1;

    // An archive path that cannot be held whole is refused, never cut.
    if (!enc.dst_path[0]) {
        say(dst_too_long_text, sizeof dst_too_long_text - 1);
        return 3;
    }
    uint32_t entry_len = entry_name_len();
    if (!entry_len) {
        say(dst_name_empty_text, sizeof dst_name_empty_text - 1);
        return 3;
    }
    if (entry_len >= PATH_BYTES) {
        say(dst_name_too_long_text, sizeof dst_name_too_long_text - 1);
        return 3;
    }
    return 0;
}
