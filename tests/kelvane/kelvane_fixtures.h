// What both kelvane test programs share: archives from the real encoder, an archive
// builder of the tests' own (field by field, with faults), the strip a page must have,
// and the table of broken archives with the code each must get.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "tests/support/test_support.h"

// ---- archives from encode ----

struct page_src {
    picture pic;
    std::string name;  // the bitmap's path as encode is given it, relative to the test's directory
};

// Writes every page's bitmap (making its directories), runs encode in-process with /r=orient
// and returns the archive's bytes; empty when encode did not answer "ok".
bytes encode_archive(const std::string& zip_path, const std::vector<page_src>& pages, uint32_t orient);

// The strip encode must store for a picture made by make_bmp's defaults, recomputed from the
// pixel table of each orientation; the tail bits of codes 1 and 4 are the bitmap's zero
// padding bits, inverted like every stored bit, so 1.
bytes expected_strip(const picture& pic, uint32_t orient);

// ---- archives built field by field ----

struct built_page {
    uint16_t w;
    uint16_t h;
    std::string name;
    bytes strip;  // strip_bytes bytes for w, h and the orientation
};

struct built_archive {
    bytes file;
    bytes head;                     // the header region as compressed (after any edit)
    uint32_t entry_len;             // E
    uint32_t fixed_at;              // file offset of the fixed block
    uint32_t fixed_bytes;           // F
    uint32_t fixed_bits;            // bits of the fixed block, page 0's three header bits included
    std::vector<uint32_t> strip_at; // file offset of each page's strip
    uint32_t final_at;              // the final block 03 00
    uint32_t cd_at;                 // central directory header
    uint32_t end_at;                // end of central directory record
    uint32_t index_at;              // page index (the comment)
};

// The archive encode would write for these pages, laid out from the formats alone. The
// header region is compressed with literals only (fixed codes), so it is not encode's
// block but one any inflater reads the same; head_edit, when given, changes the region
// first. With no pages the final block follows the fixed block (and the three header bits
// that encode's writer always appends) directly.
built_archive build_archive(const std::vector<built_page>& pages, uint32_t orient,
                            const std::string& entry, void (*head_edit)(bytes& head) = 0);

// Three pages, orientation 6, with odd sizes; what the broken cases start from.
built_archive base_archive(void (*head_edit)(bytes& head) = 0);
// The base archive's pages, so a test can check what it reads.
std::vector<built_page> base_pages(void);

// ---- broken archives ----

struct broken_case {
    const char* what;
    int code;                                              // the documented code
    void (*head_edit)(bytes& head);                        // before compression, or 0
    void (*edit)(bytes& file, const built_archive& a);     // on the built file, or 0
};

extern const broken_case broken_cases[];
extern const uint32_t broken_case_count;

// The bytes of one broken case.
bytes broken_file(const broken_case& c);

// Little-endian fields in a byte vector.
void set16(bytes& b, uint32_t at, uint32_t v);
void set24(bytes& b, uint32_t at, uint32_t v);
void set32(bytes& b, uint32_t at, uint32_t v);
uint32_t get16(const bytes& b, uint32_t at);
uint32_t get32(const bytes& b, uint32_t at);
