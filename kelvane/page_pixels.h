// How the page library unpacks a stored strip into one byte a pixel, upright: the portable
// form, whole and in parts, and the x86 form, which takes what whole vectors cover and hands
// the rest to the portable parts.
#pragma once
#include <stdint.h>

// The caller's two values: 8 pixels of 0/1 become them with one multiply and one xor, as
// no byte of a 0/1 word can carry into the next.
struct pixel_ink {
    uint64_t diff;        // black ^ white
    uint64_t white_word;  // white in every byte
    uint8_t black;
    uint8_t white;
};

// A page as stored: the picture's w x h, its orientation 1 to 8, strip rows of row_bytes
// (picture rows for 1 to 4, columns for 5 to 8), and where its h rows of w bytes go.
struct pixel_page {
    const uint8_t* strip;
    uint32_t w;
    uint32_t h;
    uint32_t orient;
    uint32_t row_bytes;
    uint8_t* out;
};

pixel_ink pixel_ink_of(uint8_t black, uint8_t white);

// Orientations 1 to 4: picture row y from strip byte `from` of its row on.
void pixel_row_portable(const pixel_page& p, const pixel_ink& k, uint32_t y, uint32_t from);
// Orientations 5 to 8: the pixels of strip rows s_from to s_to, bytes j_from to j_to (ends
// excluded; s_from a multiple of 8).
void pixel_columns_portable(const pixel_page& p, const pixel_ink& k, uint32_t s_from, uint32_t s_to,
                            uint32_t j_from, uint32_t j_to);
// The whole page in the x86 SSE2 form; the processor must have it.
void unpack_pixels_sse2(const pixel_page& p, const pixel_ink& k);

// The whole page, in `form` when it is ready (a test's choice), else the widest ready one.
void unpack_pixels(const pixel_page& p, uint8_t black, uint8_t white, int form);
