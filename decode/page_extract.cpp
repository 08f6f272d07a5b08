// Writing pages back out as 1-bit bitmap files: all under their stored names, or one
// under a name from the Save dialog; the bitmap file format decode writes.
#include "decode/decoder.h"

namespace dec {

const uint8_t bmp_header_template[BMP_HEAD_BYTES] = {0};

int unzip_all_fail(void)
{
    return 0;
}

int unzip_page_fail(uint32_t, int)
{
    return 0;
}

int make_dirs_fail(char*, int)
{
    return 0;
}

int ask_save_name_fail(void)
{
    return 1;
}

int write_bmp_fail(const char*, const uint8_t*, uint32_t)
{
    return 0;
}

int name_escapes(const char*)
{
    return 0;
}

}  // namespace dec
