// The SSE2 forms of the page transform (page_transform_sse2.cpp), which the choice of form
// in page_transform_x86.cpp calls; like the others, each gives the portable form's bytes.
#pragma once
#include "encode/encoder.h"

// Codes 5 to 8 in 16-byte vectors: the portable transpose's two lanes in one xmm register.
void transpose_sse2(const page_rec* pg, uint8_t* strip, uint32_t code);
// Codes 1 to 4, 16 strip bytes a step; strip rows of at least 16 bytes.
void rows_sse2(const page_rec* pg, uint8_t* strip, uint32_t code);
