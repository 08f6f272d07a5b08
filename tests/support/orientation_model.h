// The orientation table as the tests model it, apart from the encoder's code: which
// picture pixel (x, y), y from the top, a strip's row k, pixel n holds for each code 1..8.
#pragma once
#include <stdint.h>

inline void strip_source_pixel(uint32_t code, uint64_t w, uint64_t h, uint64_t k, uint64_t n,
                               uint64_t* x, uint64_t* y)
{
    switch (code) {
    case 1: *x = n, *y = k; break;
    case 2: *x = w - 1 - n, *y = k; break;
    case 3: *x = w - 1 - n, *y = h - 1 - k; break;
    case 4: *x = n, *y = h - 1 - k; break;
    case 5: *x = k, *y = n; break;
    case 6: *x = w - 1 - k, *y = n; break;
    case 7: *x = w - 1 - k, *y = h - 1 - n; break;
    case 8: *x = k, *y = h - 1 - n; break;
    default: *x = 0, *y = 0; break;
    }
}
