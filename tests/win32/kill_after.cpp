// Starts a program and ends it with TerminateProcess after a given number of microseconds,
// as a batch system or a task manager would; its standard streams are this one's. Exits
// with 3 when it killed the program, 0 when the program had ended by itself, 2 on error.
// Usage: kill_after MICROSECONDS PROGRAM [ARGUMENT ...]   (the rest of the command line as is)
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

// The command line behind the first two words (this program and the delay).
static char* rest_of_command_line(void)
{
    char* p = GetCommandLineA();
    for (int word = 0; word < 2; word++) {
        if (*p == '"') {
            p++;
            while (*p && *p != '"') p++;
            if (*p) p++;
        } else {
            while (*p && *p != ' ' && *p != '\t') p++;
        }
        while (*p == ' ' || *p == '\t') p++;
    }
    return p;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: kill_after MICROSECONDS PROGRAM [ARGUMENT ...]\n");
        return 2;
    }
    double delay = atof(argv[1]) / 1e6;
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    si.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION pi;
    LARGE_INTEGER freq, start, now;
    QueryPerformanceFrequency(&freq);
    QueryPerformanceCounter(&start);
    if (!CreateProcessA(0, rest_of_command_line(), 0, 0, TRUE, 0, 0, 0, &si, &pi)) {
        fprintf(stderr, "kill_after: cannot start the program (%lu)\n", GetLastError());
        return 2;
    }
    int running = 1;
    for (;;) {
        QueryPerformanceCounter(&now);
        double left = delay - (double)(now.QuadPart - start.QuadPart) / (double)freq.QuadPart;
        if (left <= 0) break;
        // Short waits near the end, so that the kill lands close to its time.
        DWORD ms = left > 0.004 ? (DWORD)(left * 1000) - 2 : 0;
        if (WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0) {
            running = 0;
            break;
        }
    }
    if (running) running = TerminateProcess(pi.hProcess, 1) ? 1 : 0;
    WaitForSingleObject(pi.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return running && code == 1 ? 3 : 0;
}
