// Without a window system decode lists the open archive instead of showing it: every page
// loaded once, as the viewer does, and one line a page in page order: its name, a tab, its
// status text, "\r\n". A page that cannot be loaded is reported as the viewer reports it
// and ends the listing, and the run with it as a failure.
#include "decode/decoder.h"

namespace dec {

void run_viewer(const char*)
{
    char line[PAGE_NAME_BYTES + 1 + STATUS_TEXT_BYTES + 2];
    for (uint32_t i = 0; i < pages.page_count; i++) {
        int code = load_page_fail(i);
        free_picture();
        if (code) {
            report(err_text((uint32_t)code), render.page_name[0] ? render.page_name : render.frame_caption);
            decoder.run_failed = 1;
            return;
        }
        uint32_t n = sys_text_len(render.page_name);
        mem_copy(line, render.page_name, n);
        line[n++] = '\t';
        format_status(&pages.page_table[i], line + n);
        n += sys_text_len(line + n);
        mem_copy(line + n, "\r\n", 3);
        report(line, 0);
    }
}

}  // namespace dec
