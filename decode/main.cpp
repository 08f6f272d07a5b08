// Entry of the decode program.
#include "decode/decoder.h"

int main(int argc, char** argv)
{
    sys_start(argc, argv);
    dec::decode_main(dec::skip_program_name());
}
