// The platform layer on Windows: kernel32 calls only, as the programs were designed for.
#include "platform/sys.h"

#include <windows.h>

static sys_file win_open_read(const char* path)
{
    HFILE h = _lopen(path, OF_READ);
    return h == HFILE_ERROR ? 0 : (sys_file)h;
}

static uint32_t win_read(sys_file f, void* buf, uint32_t n)
{
    return _lread((HFILE)f, buf, n);
}

static int64_t win_seek(sys_file f, int64_t offset, int origin)
{
    LONG pos = _llseek((HFILE)f, (LONG)offset, origin);
    return pos == HFILE_ERROR ? -1 : (int64_t)(uint32_t)pos;
}

static uint32_t win_write(sys_file f, const void* buf, uint32_t n)
{
    return _lwrite((HFILE)f, (LPCCH)buf, n);
}

static void win_close(sys_file f)
{
    _lclose((HFILE)f);
}

// New files. Windows has no unnamed files: a new file is made under a temporary name
// beside its name and at once marked to be deleted when its handle closes (the file
// disposition, SetFileInformationByHandle, looked up at run time as Windows XP lacks it),
// so that a process that ends before the file is whole, however it ends, leaves nothing
// of it. Once whole it is unmarked, closed and moved over its name (MoveFileEx).
//
// What Windows cannot give: the file exists under its temporary name (paXXXX.tmp) between
// its creation and its marking, and again between its unmarking and the end of the move; a
// process killed (TerminateProcess) in those moments leaves that file beside the name, empty
// or whole; so does a machine that goes down while any file is written, as the disposition
// is not kept on the disk. The old file under the name is whole in every case. Without
// SetFileInformationByHandle (or on a file system that refuses the disposition) the file
// stays unmarked: a killed run then leaves its temporary file. Nothing is flushed to disk.
enum { NEW_MARKED = 1, NEW_UNMARKED = 2 };

enum { FILE_DISPOSITION_CLASS = 4 };  // FileDispositionInfo

typedef BOOL(WINAPI* set_file_info_call)(HANDLE file, int info_class, void* info, DWORD size);

struct disposition_rec {
    BOOLEAN delete_file;  // FILE_DISPOSITION_INFO: 1 deletes the file when its last handle closes
};

struct new_files {
    set_file_info_call set_info;  // SetFileInformationByHandle, 0 when absent
    uint32_t looked_up;           // 1 once set_info was looked up
    uint32_t next;                // digits of the next temporary name to try
    uint32_t started;             // 1 once next was taken from the process id
};
static new_files news;

// Held while a file is unmarked and moved over its name: an interrupt waits for it, so
// that it ends the process only before or after a move, never in between.
static volatile LONG naming_lock;

static void take_naming_lock(void)
{
    while (InterlockedCompareExchange(&naming_lock, 1, 0) != 0) Sleep(0);
}

static int set_disposition_fail(HANDLE h, BOOLEAN delete_file)
{
    disposition_rec d = {delete_file};
    return news.set_info && news.set_info(h, FILE_DISPOSITION_CLASS, &d, sizeof d) ? 0 : 1;
}

// "pa", four hex digits and ".tmp" behind the folder part of path: 0, or 1 when it does not fit.
static int temp_name_fail(const char* path, char* tmp_path, uint32_t tmp_size)
{
    uint32_t n = (uint32_t)lstrlenA(path);
    uint32_t cut = 0;
    for (uint32_t i = 0; i < n; i++)
        if (path[i] == '\\' || path[i] == '/' || (i == 1 && path[i] == ':')) cut = i + 1;
    if (cut + 11 > tmp_size) return 1;
    if (!news.started) {
        news.next = GetCurrentProcessId();
        news.started = 1;
    }
    uint32_t u = news.next++ & 0xFFFFu;
    static const char hex[] = "0123456789ABCDEF";
    for (uint32_t i = 0; i < cut; i++) tmp_path[i] = path[i];
    char* t = tmp_path + cut;
    t[0] = 'p';
    t[1] = 'a';
    for (int k = 0; k < 4; k++) t[2 + k] = hex[(u >> (12 - 4 * k)) & 15];
    lstrcpyA(t + 6, ".tmp");
    return 0;
}

static int win_begin_file_fail(sys_new_file* nf, const char* path)
{
    nf->f = 0;
    nf->how = 0;
    nf->tmp_path[0] = 0;
    if (!news.looked_up) {
        HMODULE k = GetModuleHandleA("kernel32");
        news.set_info = k ? (set_file_info_call)(void*)GetProcAddress(k, "SetFileInformationByHandle") : 0;
        news.looked_up = 1;
    }
    for (uint32_t attempt = 0; attempt < 65536; attempt++) {
        if (temp_name_fail(path, nf->tmp_path, sizeof nf->tmp_path)) break;
        HANDLE h = CreateFileA(nf->tmp_path, GENERIC_READ | GENERIC_WRITE | DELETE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, 0);
        if (h != INVALID_HANDLE_VALUE) {
            nf->f = (sys_file)h;
            nf->how = set_disposition_fail(h, TRUE) ? NEW_UNMARKED : NEW_MARKED;
            return 0;
        }
        DWORD e = GetLastError();
        if (e != ERROR_FILE_EXISTS && e != ERROR_ALREADY_EXISTS) break;
    }
    nf->tmp_path[0] = 0;
    return 1;
}

// A name that another run has just moved a file over may still be open for a moment, and
// Windows (and Wine) will not replace an open file: the move is tried again a few times.
static int move_over_fail(const char* from, const char* to)
{
    for (int attempt = 0; attempt < 20; attempt++) {
        if (MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING)) return 0;
        DWORD e = GetLastError();
        if (e != ERROR_ACCESS_DENIED && e != ERROR_SHARING_VIOLATION) return 1;
        Sleep(2);
    }
    return 1;
}

static int win_name_file_fail(sys_new_file* nf, const char* path)
{
    HANDLE h = (HANDLE)nf->f;
    int named = 0;
    take_naming_lock();
    // A file that cannot be unmarked is deleted as it closes: it cannot be named.
    if (nf->how == NEW_UNMARKED || !set_disposition_fail(h, FALSE)) {
        CloseHandle(h);
        named = !move_over_fail(nf->tmp_path, path);
        if (!named) DeleteFileA(nf->tmp_path);
    } else {
        CloseHandle(h);
    }
    InterlockedExchange(&naming_lock, 0);
    nf->f = 0;
    nf->tmp_path[0] = 0;
    return named ? 0 : 1;
}

static void win_drop_file(sys_new_file* nf)
{
    if (nf->f) CloseHandle((HANDLE)nf->f);
    // A marked file is gone with its handle; an unmarked one is deleted by name.
    if (nf->how == NEW_UNMARKED && nf->tmp_path[0]) DeleteFileA(nf->tmp_path);
    nf->f = 0;
    nf->tmp_path[0] = 0;
}

// Runs on a thread of its own while the program goes on: it waits for a move under way to
// end, then ends the process as a kill would, with the status Windows gives a run that
// Ctrl+C ends. Files still marked are deleted as their handles close.
static BOOL WINAPI on_console_event(DWORD)
{
    take_naming_lock();
    TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
    return TRUE;
}

void sys_guard_interrupts(void)
{
    SetConsoleCtrlHandler(on_console_event, TRUE);
}

static void* win_heap_alloc(uint32_t n)
{
    return HeapAlloc(GetProcessHeap(), 0, n);
}

static void win_heap_free(void* block)
{
    HeapFree(GetProcessHeap(), 0, block);
}

static sys_file win_std_error(void)
{
    return (sys_file)GetStdHandle(STD_ERROR_HANDLE);
}

static sys_file win_std_output(void)
{
    return (sys_file)GetStdHandle(STD_OUTPUT_HANDLE);
}

static void win_console_write(sys_file stream, const void* text, uint32_t n)
{
    DWORD done = 0;
    // WriteConsoleA works only on a console; a pipe or file gets the same bytes through WriteFile.
    if (!WriteConsoleA((HANDLE)stream, text, n, &done, 0))
        WriteFile((HANDLE)stream, text, n, &done, 0);
}

static char* win_command_line(void)
{
    return GetCommandLineA();
}

static void win_local_time(sys_time* t)
{
    SYSTEMTIME st;
    GetLocalTime(&st);
    t->year = st.wYear;
    t->month = st.wMonth;
    t->day = st.wDay;
    t->hour = st.wHour;
    t->minute = st.wMinute;
    t->second = st.wSecond;
}

static int win_is_directory(const char* path)
{
    WIN32_FIND_DATAA found;
    HANDLE h = FindFirstFileA(path, &found);
    if (h == INVALID_HANDLE_VALUE) return 0;
    FindClose(h);
    return (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

static int win_create_directory_fail(const char* path)
{
    return CreateDirectoryA(path, 0) ? 0 : 1;
}

static int win_set_current_directory_fail(const char* path)
{
    return SetCurrentDirectoryA(path) ? 0 : 1;
}

static void* win_lookup_function(const char* module, const char* name)
{
    HMODULE m = GetModuleHandleA(module);
    if (!m) return 0;
    return (void*)GetProcAddress(m, name);
}

typedef BOOL(WINAPI* attach_console_call)(DWORD process);

// Attached, but without a usable standard output handle, there is nowhere to write: the
// caller then falls back as when attaching failed.
static sys_file win_attach_console(void* entry)
{
    if (!entry) return 0;
    if (!((attach_console_call)entry)(ATTACH_PARENT_PROCESS)) return 0;
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    return h == INVALID_HANDLE_VALUE ? 0 : (sys_file)h;
}

// A GUI program keeps the standard handles its starter gave it even when it has no console.
static sys_file win_redirected_output(void)
{
    HANDLE h = GetStdHandle(STD_OUTPUT_HANDLE);
    if (h == 0 || h == INVALID_HANDLE_VALUE) return 0;
    DWORD type = GetFileType(h);
    return type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE ? (sys_file)h : 0;
}

#define SYS_TABLE                                                                      \
    {                                                                                  \
        win_open_read, win_read, win_seek, win_write, win_close,                       \
            win_begin_file_fail, win_name_file_fail, win_drop_file,                    \
            win_heap_alloc, win_heap_free, win_std_error, win_std_output,              \
            win_console_write, win_command_line, win_local_time, win_is_directory,     \
            win_create_directory_fail, win_set_current_directory_fail,                 \
            win_lookup_function, win_attach_console, win_redirected_output          \
    }

const sys_calls sys_default = SYS_TABLE;
sys_calls sys = SYS_TABLE;

void sys_start(int, char**)
{
}

void sys_exit_process(uint32_t code)
{
    ExitProcess(code);
}

uint32_t sys_text_len(const char* text)
{
    return (uint32_t)lstrlenA(text);
}

void sys_text_copy(char* dst, const char* src)
{
    lstrcpyA(dst, src);
}

int sys_is_base_separator(char c)
{
    return c == '\\';
}
