// decode's user32 and gdi32 calls, each bound on its first use instead of at load time: a
// run that shows no window and no box (decode /Y with its reports on a console or a file)
// never loads the two, whose start took about 45 ms of every such run under Wine.
//
// Each call's import slot (__imp__Name@N, what a call through windows.h's dllimport
// declaration jumps through) starts at a thunk of our own. The thunk loads the call's DLL,
// puts the call's address into the slot and jumps there with the caller's stack untouched,
// so every later call goes straight to the DLL. Only stdcall functions are listed: their
// arguments are on the stack, and eax, ecx and edx are the caller's to lose.
#include <windows.h>

// X(index, dll, name, bytes of arguments)
#define LATE_CALLS(X)                          \
    X(0, user32, AppendMenuA, 16)              \
    X(1, user32, CallNextHookEx, 16)           \
    X(2, user32, CreateMenu, 0)                \
    X(3, user32, CreateWindowExA, 48)          \
    X(4, user32, DefMDIChildProcA, 16)         \
    X(5, user32, DispatchMessageA, 4)          \
    X(6, user32, GetClientRect, 8)             \
    X(7, user32, GetDC, 4)                     \
    X(8, user32, GetMessageA, 16)              \
    X(9, user32, GetWindowLongA, 8)            \
    X(10, user32, InvalidateRect, 12)          \
    X(11, user32, IsWindow, 4)                 \
    X(12, user32, LoadIconA, 8)                \
    X(13, user32, MessageBoxA, 16)             \
    X(14, user32, MoveWindow, 24)              \
    X(15, user32, PostQuitMessage, 4)          \
    X(16, user32, ReleaseDC, 8)                \
    X(17, user32, SendMessageA, 16)            \
    X(18, user32, SetClassLongA, 12)           \
    X(19, user32, SetFocus, 4)                 \
    X(20, user32, SetWindowLongA, 12)          \
    X(21, user32, SetWindowTextA, 8)           \
    X(22, user32, SetWindowsHookExA, 16)       \
    X(23, user32, ShowWindow, 8)               \
    X(24, user32, TranslateMessage, 4)         \
    X(25, user32, UnhookWindowsHookEx, 4)      \
    X(26, user32, UpdateWindow, 4)             \
    X(27, gdi32, CreateDIBSection, 24)         \
    X(28, gdi32, CreateFontIndirectA, 4)       \
    X(29, gdi32, DeleteObject, 4)

struct late_call {
    const char* dll;   // where the call lives
    const char* name;  // its exported name
};

#define LATE_ENTRY(i, dll, name, bytes) {#dll ".dll", #name},
static const late_call late_calls[] = {LATE_CALLS(LATE_ENTRY)};

// Called by a thunk with the call's index and its slot; returns the call's address. A
// Windows without its user32 or gdi32 can show nothing at all: the run ends there.
extern "C" void* __cdecl late_bind(unsigned index, void** slot)
{
    HMODULE lib = LoadLibraryA(late_calls[index].dll);
    void* entry = lib ? (void*)GetProcAddress(lib, late_calls[index].name) : 0;
    if (!entry) ExitProcess(0);
    *slot = entry;
    return entry;
}

#define LATE_SLOT(i, dll, name, bytes) "__imp__" #name "@" #bytes
#define LATE_THUNK(i, dll, name, bytes)                  \
    "    .data\n"                                        \
    "    .globl " LATE_SLOT(i, dll, name, bytes) "\n"    \
    "    .balign 4\n"                                    \
    LATE_SLOT(i, dll, name, bytes) ":\n"                 \
    "    .long late_thunk_" #i "\n"                      \
    "    .text\n"                                        \
    "late_thunk_" #i ":\n"                               \
    "    pushl $" LATE_SLOT(i, dll, name, bytes) "\n"    \
    "    pushl $" #i "\n"                                \
    "    call _late_bind\n"                              \
    "    addl $8, %esp\n"                                \
    "    jmp *%eax\n"

asm(LATE_CALLS(LATE_THUNK));
