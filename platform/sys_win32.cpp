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

// Opened as _lcreat opens, but only where nothing of that name is.
static sys_file win_create(const char* path)
{
    HANDLE h = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, 0,
                           CREATE_NEW, FILE_ATTRIBUTE_NORMAL, 0);
    if (h == INVALID_HANDLE_VALUE) {
        DWORD e = GetLastError();
        return e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS ? SYS_FILE_TAKEN : 0;
    }
    // A device's name (NUL, COM1.bmp, ...) opens the device: that name is not free for a file.
    if (GetFileType(h) != FILE_TYPE_DISK) {
        CloseHandle(h);
        return SYS_FILE_TAKEN;
    }
    return (sys_file)h;
}

static uint32_t win_write(sys_file f, const void* buf, uint32_t n)
{
    return _lwrite((HFILE)f, (LPCCH)buf, n);
}

static void win_close(sys_file f)
{
    _lclose((HFILE)f);
}

// The directory part of `beside` (up to its last separator), or "." without one.
static void dir_of(const char* beside, char* dir, uint32_t size)
{
    uint32_t n = (uint32_t)lstrlenA(beside);
    uint32_t cut = 0;
    for (uint32_t i = 0; i < n; i++)
        if (beside[i] == '\\' || beside[i] == '/' || (i == 1 && beside[i] == ':')) cut = i + 1;
    if (cut == 0 || cut >= size) {
        lstrcpyA(dir, ".");
        return;
    }
    for (uint32_t i = 0; i < cut; i++) dir[i] = beside[i];
    dir[cut] = 0;
}

static sys_file win_create_temp(const char* beside, char* tmp_path, uint32_t tmp_size)
{
    char dir[MAX_PATH];
    if (tmp_size < MAX_PATH) return 0;
    dir_of(beside, dir, sizeof dir);
    if (GetTempFileNameA(dir, "pa", 0, tmp_path) == 0) return 0;
    HFILE h = _lcreat(tmp_path, 0);
    if (h == HFILE_ERROR) {
        DeleteFileA(tmp_path);
        return 0;
    }
    return (sys_file)h;
}

static int win_replace_file_fail(const char* from, const char* to)
{
    return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING) ? 0 : 1;
}

static int win_delete_file_fail(const char* path)
{
    return DeleteFileA(path) ? 0 : 1;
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

// The stream on which WriteConsoleA failed last: no console, so WriteFile at once. Under
// Wine every refused WriteConsoleA is a round trip to the server, one for each page line
// of encode.
static HANDLE not_console = INVALID_HANDLE_VALUE;

static void win_console_write(sys_file stream, const void* text, uint32_t n)
{
    DWORD done = 0;
    HANDLE h = (HANDLE)stream;
    // WriteConsoleA works only on a console; a pipe or file gets the same bytes through WriteFile.
    if (h != not_console) {
        if (WriteConsoleA(h, text, n, &done, 0)) return;
        not_console = h;
    }
    WriteFile(h, text, n, &done, 0);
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
        win_open_read, win_read, win_seek, win_create, win_write, win_close,           \
            win_create_temp, win_replace_file_fail, win_delete_file_fail,              \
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
