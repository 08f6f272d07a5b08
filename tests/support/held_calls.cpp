// Counting what a run holds: see held_calls.h.
#include "tests/support/held_calls.h"

static held_calls counts;
static sys_calls inner;  // the calls that the counting wraps

static void note_open(sys_file f, const char* path)
{
    counts.opened.push_back(path);
    if (!f) return;
    counts.opens++;
    counts.files.insert(f);
}

static sys_file held_open_read(const char* path)
{
    sys_file f = inner.open_read(path);
    note_open(f, path);
    return f;
}

static sys_file held_create(const char* path)
{
    sys_file f = inner.create(path);
    note_open(f, path);
    return f;
}

static sys_file held_create_temp(const char* beside, char* tmp_path, uint32_t tmp_size)
{
    sys_file f = inner.create_temp(beside, tmp_path, tmp_size);
    note_open(f, beside);
    return f;
}

static void held_close(sys_file f)
{
    if (!counts.files.erase(f)) counts.bad_releases++;
    inner.close(f);
}

static void* held_alloc(uint32_t n)
{
    void* block = inner.heap_alloc(n);
    if (block) {
        counts.allocs++;
        counts.blocks.insert(block);
    }
    return block;
}

static void held_free(void* block)
{
    if (!counts.blocks.erase(block)) counts.bad_releases++;
    inner.heap_free(block);
}

void count_held_calls(void)
{
    counts = held_calls();
    inner = sys;
    sys.open_read = held_open_read;
    sys.create = held_create;
    sys.create_temp = held_create_temp;
    sys.close = held_close;
    sys.heap_alloc = held_alloc;
    sys.heap_free = held_free;
}

const held_calls& held(void)
{
    return counts;
}
