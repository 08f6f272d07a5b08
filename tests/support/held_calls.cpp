// Counting what a run holds: see held_calls.h.
#include "tests/support/held_calls.h"

// Wraps the file and heap calls in sys, forwarding each to the saved table inner and recording in
// counts what is taken and given back. The state is global, so one count runs at a time.
static held_calls counts;
static sys_calls inner;  // the calls that the counting wraps

static void note_open(sys_file f, const char* path)
{
    counts.opened.push_back(path);
    // A failed open leaves its path in opened but counts as nothing held.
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

static int held_begin_file(sys_new_file* nf, const char* path)
{
    int fail = inner.begin_file_fail(nf, path);
    note_open(fail ? 0 : nf->f, path);
    return fail;
}

static void note_release(sys_file f)
{
    if (!counts.files.erase(f)) counts.bad_releases++;
}

static int held_name_file(sys_new_file* nf, const char* path)
{
    // Noted before the call, while nf->f is still the handle that was opened, and whether or not
    // the naming succeeds.
    note_release(nf->f);
    return inner.name_file_fail(nf, path);
}

static void held_drop_file(sys_new_file* nf)
{
    note_release(nf->f);
    inner.drop_file(nf);
}

static void held_close(sys_file f)
{
    note_release(f);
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
    // Null is never in blocks, so freeing it counts as a bad release.
    if (!counts.blocks.erase(block)) counts.bad_releases++;
    inner.heap_free(block);
}

void count_held_calls(void)
{
    counts = held_calls();
    // Must not run while the held calls are installed: inner would then lead back to them without
    // end.
    inner = sys;
    sys.open_read = held_open_read;
    sys.begin_file_fail = held_begin_file;
    sys.name_file_fail = held_name_file;
    sys.drop_file = held_drop_file;
    sys.close = held_close;
    sys.heap_alloc = held_alloc;
    sys.heap_free = held_free;
}

const held_calls& held(void)
{
    return counts;
}
