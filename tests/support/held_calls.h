// Counting what a run holds: every file the seam opens and every heap block it hands
// out, so a test can see that the clean-up released all of it and nothing twice.
#pragma once
#include <stdint.h>

#include <set>
#include <string>
#include <vector>

#include "platform/sys.h"

struct held_calls {
    std::set<sys_file> files;          // open now
    std::set<void*> blocks;            // allocated and not freed
    std::vector<std::string> opened;   // paths given to open_read and begin_file_fail, in order
    uint32_t opens = 0;                // successful opens and creates
    uint32_t allocs = 0;               // successful allocations
    uint32_t bad_releases = 0;         // a close of a file not open, a free of a block not held
};

// Wraps the calls now in the sys table (the real ones or faults installed before) and
// starts counting from zero. restore_sys ends it.
void count_held_calls(void);
const held_calls& held(void);
