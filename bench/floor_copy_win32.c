// The floor of a packer under Wine: reads every page file named on its command line once,
// whole, and writes what it read into one file (argv[1]), with nothing but kernel32's calls.
#include <windows.h>

static char buf[1 << 20];

int main(int argc, char** argv)
{
    HANDLE out = CreateFileA(argv[1], GENERIC_WRITE, 0, 0, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, 0);
    if (out == INVALID_HANDLE_VALUE) return 1;
    for (int i = 2; i < argc; i++) {
        HANDLE in = CreateFileA(argv[i], GENERIC_READ, FILE_SHARE_READ, 0, OPEN_EXISTING, 0, 0);
        if (in == INVALID_HANDLE_VALUE) return 1;
        DWORD got = 0, done = 0;
        if (!ReadFile(in, buf, sizeof buf, &got, 0)) return 1;
        CloseHandle(in);
        if (!WriteFile(out, buf, got, &done, 0) || done != got) return 1;
    }
    CloseHandle(out);
    return 0;
}
