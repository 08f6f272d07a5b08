// Entry of the decode program.
#include "decode/decoder.h"

int main(int argc, char** argv)
{
    sys_start(argc, argv);
    sys_guard_interrupts();
    dec::decode_main(dec::skip_program_name());
}
