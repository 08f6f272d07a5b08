// The x86 vector forms of the column codes (5 to 8), each for the whole picture, borders
// included; columns_to_dib takes the one of decoder_form. Each needs its form ready.
#pragma once
#include <stdint.h>

namespace dec {

void columns_to_dib_sse2(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride);
void columns_to_dib_avx2(const uint8_t* s, uint8_t* d, uint32_t rot, uint32_t w, uint32_t h, uint32_t stride);

}  // namespace dec
