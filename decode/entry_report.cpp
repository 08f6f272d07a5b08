// decode's start and end: the command line, the console, the usage text, reporting
// through the console or message boxes, and the small memory and heap helpers.
#include "decode/decoder.h"

namespace dec {

decoder_state decoder;
viewer_state viewer;

char* skip_program_name(void)
{
    return sys.command_line();
}

void decode_run(char*)
{
}

void decode_main(char* rest)
{
    decode_run(rest);
    sys_exit_process(0);
}

void init_decoder(void)
{
}

void tokenize(char*, uint32_t* count, char**)
{
    *count = 1;
}

void set_archive_dir(const char*)
{
}

void report(const char*, const char*)
{
}

void show_message(const char*, const char*)
{
}

int mem_compare(const void*, const void*, uint32_t)
{
    return 0;
}

void mem_copy(void*, const void*, uint32_t)
{
}

void mem_fill(void*, uint8_t, uint32_t)
{
}

void* heap_alloc(uint32_t n)
{
    return sys.heap_alloc(n);
}

void heap_free(void* block)
{
    sys.heap_free(block);
}

}  // namespace dec
