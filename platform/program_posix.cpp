// The native programs as a shell expects them: plain names, no closing line (nothing waits
// for ENTER), an exit status that tells success from failure and a usage, and the usual
// --help, -h and --version.
#include "platform/program.h"

#include <string.h>

#include "platform/sys.h"

const char sys_program_suffix[] = "";
const char sys_closing_line[] = "";

uint32_t sys_exit_status(uint32_t outcome)
{
    return outcome;
}

uint32_t sys_own_word(const char* arg)
{
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) return OWN_HELP;
    if (strcmp(arg, "--version") == 0) return OWN_VERSION;
    return OWN_NONE;
}

void sys_answer_own_word(uint32_t word, const char* usage, uint32_t usage_len, const char* version)
{
    sys_file out = sys.std_output();
    if (word == OWN_VERSION) {
        sys.console_write(out, version, sys_text_len(version));
        return;
    }
    sys.console_write(out, usage, usage_len);
    sys.console_write(out, "\r\n", 2);
}
