// Entry of the encode program.
#include "encode/encoder.h"

int main(int argc, char** argv)
{
    sys_start(argc, argv);
    sys_guard_interrupts();
    encode_main();
}
