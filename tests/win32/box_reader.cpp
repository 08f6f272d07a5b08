// Test tool: reads message boxes of another program, prints each one's caption and text on
// standard output and closes it with its OK button, the way a user would have to.
//
//   box_reader [/title=CAPTION] [/ms=N] [/std=none|nul] [program [arguments...]]
//
// With a program: starts it (its standard handles none, or the NUL device with /std=nul, so
// that it has no output of its own to write to), reads every box it shows until it ends, then
// prints its exit code. Without one: waits for one box of any program (its caption
// /title=, when given), reads it and closes it. /ms= bounds the whole wait (default 20000);
// past it the program is ended and "timeout" printed. Output, one line each:
//   box                a box was found; then
//   caption: TEXT      its caption
//   text: TEXT         its message (the static control 0xFFFF)
//   exit N             the program ended with exit code N
//   timeout            the wait ran out
// TEXT is the bytes as the box holds them, every byte outside 0x20..0x7E and the backslash
// written as \xHH.
#include <windows.h>

struct reader_state {
    const char* title;       // the caption to wait for, or 0 for any
    DWORD limit_ms;          // how long to wait in all
    int std_nul;             // 1: the program's standard handles are the NUL device
    const char* program;     // the rest of the command line: the program and its arguments
    DWORD pid;               // the started program's process id, 0 without one
    HWND found;              // the box that the search found
};

static reader_state rs;

static void out_bytes(const char* text, DWORD n)
{
    DWORD done = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &done, 0);
}

static void out_text(const char* text)
{
    out_bytes(text, (DWORD)lstrlenA(text));
}

static void out_escaped(const char* label, const char* text, int n)
{
    static const char hex[] = "0123456789ABCDEF";
    out_text(label);
    for (int i = 0; i < n; i++) {
        unsigned char c = (unsigned char)text[i];
        if (c >= 0x20 && c <= 0x7E && c != '\\') {
            out_bytes((const char*)&c, 1);
        } else {
            char e[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
            out_bytes(e, 4);
        }
    }
    out_text("\n");
}

static int starts_with(const char* text, const char* head)
{
    while (*head)
        if (*text++ != *head++) return 0;
    return 1;
}

static DWORD decimal(const char* text)
{
    DWORD v = 0;
    while (*text >= '0' && *text <= '9') v = v * 10 + (DWORD)(*text++ - '0');
    return v;
}

// The command line after our own name and options: our options, then the program's line.
static void parse_command_line(void)
{
    char* p = GetCommandLineA();
    if (*p == '"') {
        p++;
        while (*p && *p != '"') p++;
        if (*p) p++;
    } else {
        while (*p && *p != ' ' && *p != '\t') p++;
    }
    rs.limit_ms = 20000;
    for (;;) {
        while (*p == ' ' || *p == '\t') p++;
        // An option with a blank in it arrives in double quotes.
        int quoted = p[0] == '"' && p[1] == '/';
        if (*p != '/' && !quoted) break;
        char* opt = p + quoted;
        char* end = opt;
        while (*end && (quoted ? *end != '"' : *end != ' ' && *end != '\t')) end++;
        char saved = *end;
        *end = 0;
        if (starts_with(opt, "/title=")) rs.title = opt + 7;
        else if (starts_with(opt, "/ms=")) rs.limit_ms = decimal(opt + 4);
        else if (starts_with(opt, "/std=nul")) rs.std_nul = 1;
        else if (!starts_with(opt, "/std=none")) {
            *end = saved;  // not ours: the program begins here
            break;
        }
        p = saved ? end + 1 : end;
    }
    rs.program = *p ? p : 0;
}

static BOOL CALLBACK find_box(HWND wnd, LPARAM)
{
    char cls[16];
    if (!IsWindowVisible(wnd)) return TRUE;
    if (GetClassNameA(wnd, cls, sizeof cls) == 0 || lstrcmpA(cls, "#32770") != 0) return TRUE;
    if (rs.pid) {
        DWORD pid = 0;
        GetWindowThreadProcessId(wnd, &pid);
        if (pid != rs.pid) return TRUE;
    }
    if (rs.title) {
        char caption[512];
        GetWindowTextA(wnd, caption, sizeof caption);
        if (lstrcmpA(caption, rs.title) != 0) return TRUE;
    }
    rs.found = wnd;
    return FALSE;
}

// Prints the box's caption and text, presses OK and waits until the box is gone.
static void read_and_close(HWND box, DWORD deadline)
{
    static char text[8192];
    out_text("box\n");
    int n = GetWindowTextA(box, text, sizeof text);
    out_escaped("caption: ", text, n);
    HWND label = GetDlgItem(box, 0xFFFF);
    n = label ? GetWindowTextA(label, text, sizeof text) : 0;
    out_escaped("text: ", text, n);
    PostMessageA(GetDlgItem(box, IDOK), BM_CLICK, 0, 0);
    while (IsWindow(box) && IsWindowVisible(box) && GetTickCount() < deadline) Sleep(20);
}

static int start_program_fail(PROCESS_INFORMATION* pi)
{
    STARTUPINFOA si;
    ZeroMemory(&si, sizeof si);
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    BOOL inherit = FALSE;
    if (rs.std_nul) {
        SECURITY_ATTRIBUTES sa = {sizeof sa, 0, TRUE};
        HANDLE nul = CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &sa, OPEN_EXISTING, 0, 0);
        if (nul == INVALID_HANDLE_VALUE) return 1;
        si.hStdInput = si.hStdOutput = si.hStdError = nul;
        inherit = TRUE;
    }
    static char line[32768];
    lstrcpynA(line, rs.program, sizeof line);
    if (!CreateProcessA(0, line, 0, 0, inherit, 0, 0, 0, &si, pi)) return 1;
    rs.pid = pi->dwProcessId;
    return 0;
}

int main()
{
    parse_command_line();
    DWORD deadline = GetTickCount() + rs.limit_ms;
    PROCESS_INFORMATION pi;
    ZeroMemory(&pi, sizeof pi);
    if (rs.program && start_program_fail(&pi)) {
        out_text("cannot start the program\n");
        return 2;
    }
    for (;;) {
        rs.found = 0;
        EnumWindows(find_box, 0);
        if (rs.found) {
            read_and_close(rs.found, deadline);
            if (!rs.program) return 0;
            continue;
        }
        if (rs.program && WaitForSingleObject(pi.hProcess, 0) == WAIT_OBJECT_0) {
            DWORD code = 0;
            GetExitCodeProcess(pi.hProcess, &code);
            char line[32];
            wsprintfA(line, "exit %lu\n", code);
            out_text(line);
            return 0;
        }
        if (GetTickCount() >= deadline) {
            if (rs.program) TerminateProcess(pi.hProcess, 1);
            out_text("timeout\n");
            return 1;
        }
        Sleep(20);
    }
}
