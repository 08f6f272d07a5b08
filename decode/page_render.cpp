// Loading one page through the library and turning its strip back into a bottom-up
// 1-bit picture, by the inverse of the encoder's orientation table.
#include "decode/decoder.h"

namespace dec {

render_state render;

int load_page_fail(uint32_t)
{
    return 0;
}

int strip_to_dib_fail(const uint8_t*, uint8_t*, uint32_t, uint32_t, uint32_t)
{
    return 0;
}

uint32_t dib_stride(uint32_t w)
{
    return ((w + 7) / 8 + 3) & 0xFFFCu;
}

void format_status(const page_info*, char* out)
{
    out[0] = 0;
}

uint32_t format_decimal(uint32_t, char* out)
{
    out[0] = 0;
    return 0;
}

uint32_t format_hex(uint32_t, int, char* out)
{
    out[0] = 0;
    return 0;
}

}  // namespace dec
