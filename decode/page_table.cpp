// The page table, read through the page library, and the table of result messages.
#include "decode/decoder.h"

namespace dec {

page_table_state pages;

const char* err_text(uint32_t)
{
    return "";
}

int open_pages_fail(const char* path)
{
    return init_tif_fail(path, &pages.page_count);
}

int close_pages(void)
{
    fini_tif();
    return 0;
}

}  // namespace dec
