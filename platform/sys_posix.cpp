// The platform layer on POSIX systems: behaves as the Windows layer does, so that
// encode and kelvane run natively for tests, sanitizers, fuzzers and profilers.
#include "platform/sys.h"

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

// Paths may use '\' between directories, as on Windows: each call gets a copy with '/'.
enum { PATH_MAX_BYTES = 4096 };

static int native_path_fail(const char* path, char* out)
{
    uint32_t n = (uint32_t)strlen(path);
    if (n >= PATH_MAX_BYTES) return 1;
    for (uint32_t i = 0; i <= n; i++) out[i] = path[i] == '\\' ? '/' : path[i];
    return 0;
}

// File descriptors are stored plus one, so that descriptor 0 is not mistaken for "not open".
static sys_file posix_open_read(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 0;
    // Only regular files are read: a FIFO's open would wait for a writer, and a device or a
    // folder has no length to check. O_NONBLOCK keeps that open from waiting; on a regular
    // file it changes nothing.
    int fd = open(p, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return 0;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return 0;
    }
    return (sys_file)fd + 1;
}

static uint32_t posix_read(sys_file f, void* buf, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        ssize_t got = read((int)(f - 1), (char*)buf + done, n - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done ? done : 0xFFFFFFFFu;
        if (got == 0) break;
        done += (uint32_t)got;
    }
    return done;
}

static int64_t posix_seek(sys_file f, int64_t offset, int origin)
{
    int whence = origin == SYS_SEEK_END ? SEEK_END : origin == SYS_SEEK_CURRENT ? SEEK_CUR : SEEK_SET;
    off_t pos = lseek((int)(f - 1), (off_t)offset, whence);
    return pos < 0 ? -1 : (int64_t)pos;
}

static sys_file posix_create(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 0;
    int fd = open(p, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return (sys_file)fd + 1;
    return errno == EEXIST ? SYS_FILE_TAKEN : 0;
}

static uint32_t posix_write(sys_file f, const void* buf, uint32_t n)
{
    uint32_t done = 0;
    while (done < n) {
        ssize_t put = write((int)(f - 1), (const char*)buf + done, n - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return done ? done : 0xFFFFFFFFu;
        done += (uint32_t)put;
    }
    return done;
}

static void posix_close(sys_file f)
{
    close((int)(f - 1));
}

// Temporary names like the Windows layer's: "pa" and four hex digits, ".tmp", made
// exclusively. The digits count on from the process id's, one run's names after another.
struct temp_names {
    uint32_t next;     // digits of the next name to try
    uint32_t started;  // 1 once next was taken from the process id
};
static temp_names temps;

static sys_file posix_create_temp(const char* beside, char* tmp_path, uint32_t tmp_size)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(beside, p)) return 0;
    uint32_t cut = 0;
    for (uint32_t i = 0; p[i]; i++)
        if (p[i] == '/') cut = i + 1;
    if (!temps.started) {
        temps.next = (uint32_t)getpid();
        temps.started = 1;
    }
    for (uint32_t attempt = 0; attempt < 65536; attempt++) {
        uint32_t u = temps.next++ & 0xFFFFu;
        int n = snprintf(tmp_path, tmp_size, "%.*spa%04X.tmp", (int)cut, p, u);
        if (n < 0 || (uint32_t)n >= tmp_size) return 0;
        int fd = open(tmp_path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return (sys_file)fd + 1;
        if (errno != EEXIST) return 0;
    }
    return 0;
}

static int posix_replace_file_fail(const char* from, const char* to)
{
    char a[PATH_MAX_BYTES], b[PATH_MAX_BYTES];
    if (native_path_fail(from, a) || native_path_fail(to, b)) return 1;
    struct stat st;
    // rename() would put a file in place of an empty directory; Windows refuses that.
    if (stat(b, &st) == 0 && S_ISDIR(st.st_mode)) return 1;
    return rename(a, b) == 0 ? 0 : 1;
}

static int posix_delete_file_fail(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 1;
    return unlink(p) == 0 ? 0 : 1;
}

// A block of many megabytes (the encoder's TIFF image) is written whole right after it is
// allocated: on 2 MiB pages that is a few faults instead of thousands. The last part page
// stays on small pages, so no more memory is held than the block needs.
enum { HUGE_PAGE_BYTES = 2 << 20 };

static void* posix_heap_alloc(uint32_t n)
{
#ifdef MADV_HUGEPAGE
    if (n >= 4 * HUGE_PAGE_BYTES) {
        void* p = 0;
        if (posix_memalign(&p, HUGE_PAGE_BYTES, n) != 0) return 0;
        madvise(p, n / HUGE_PAGE_BYTES * HUGE_PAGE_BYTES, MADV_HUGEPAGE);
        return p;
    }
#endif
    return malloc(n ? n : 1);
}

static void posix_heap_free(void* block)
{
    free(block);
}

static sys_file posix_std_error(void)
{
    return (sys_file)STDERR_FILENO + 1;
}

static sys_file posix_std_output(void)
{
    return (sys_file)STDOUT_FILENO + 1;
}

static void posix_console_write(sys_file stream, const void* text, uint32_t n)
{
    posix_write(stream, text, n);
}

static char empty_command[1];
static char* command_text = empty_command;

static char* posix_command_line(void)
{
    return command_text;
}

static void posix_local_time(sys_time* t)
{
    time_t now = time(0);
    struct tm tm;
    localtime_r(&now, &tm);
    t->year = (uint16_t)(tm.tm_year + 1900);
    t->month = (uint16_t)(tm.tm_mon + 1);
    t->day = (uint16_t)tm.tm_mday;
    t->hour = (uint16_t)tm.tm_hour;
    t->minute = (uint16_t)tm.tm_min;
    t->second = (uint16_t)(tm.tm_sec > 59 ? 59 : tm.tm_sec);
}

static int posix_is_directory(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 0;
    struct stat st;
    return stat(p, &st) == 0 && S_ISDIR(st.st_mode) ? 1 : 0;
}

static int posix_create_directory_fail(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 1;
    return mkdir(p, 0777) == 0 ? 0 : 1;
}

static int posix_set_current_directory_fail(const char* path)
{
    char p[PATH_MAX_BYTES];
    if (native_path_fail(path, p)) return 1;
    return chdir(p) == 0 ? 0 : 1;
}

static void* posix_lookup_function(const char*, const char* name)
{
    return dlsym(RTLD_DEFAULT, name);
}

// There is no console to attach to: a native program's console is its standard output.
static sys_file posix_attach_console(void*)
{
    return posix_std_output();
}

static sys_file posix_redirected_output(void)
{
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return 0;
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode) ? posix_std_output() : 0;
}

#define SYS_TABLE                                                                      \
    {                                                                                  \
        posix_open_read, posix_read, posix_seek, posix_create, posix_write,            \
            posix_close, posix_create_temp, posix_replace_file_fail,                   \
            posix_delete_file_fail, posix_heap_alloc, posix_heap_free,                 \
            posix_std_error, posix_std_output, posix_console_write,                    \
            posix_command_line, posix_local_time, posix_is_directory,                  \
            posix_create_directory_fail, posix_set_current_directory_fail,             \
            posix_lookup_function, posix_attach_console, posix_redirected_output        \
    }

const sys_calls sys_default = SYS_TABLE;
sys_calls sys = SYS_TABLE;

// An argument is quoted when it is empty or holds a byte of 0x20 or less, so that the
// command-line split gives back exactly the tokens of argv.
static int needs_quotes(const char* arg)
{
    if (!*arg) return 1;
    for (const unsigned char* p = (const unsigned char*)arg; *p; p++)
        if (*p <= 0x20) return 1;
    return 0;
}

void sys_start(int argc, char** argv)
{
    size_t size = 1;
    for (int i = 0; i < argc; i++) size += strlen(argv[i]) + 3;
    char* text = (char*)malloc(size);
    if (!text) return;
    command_text = text;
    char* out = text;
    for (int i = 0; i < argc; i++) {
        int quote = needs_quotes(argv[i]);
        if (i) *out++ = ' ';
        if (quote) *out++ = '"';
        size_t n = strlen(argv[i]);
        memcpy(out, argv[i], n);
        out += n;
        if (quote) *out++ = '"';
    }
    *out = 0;
}

void sys_exit_process(uint32_t code)
{
    fflush(0);
    _exit((int)code);
}

uint32_t sys_text_len(const char* text)
{
    return (uint32_t)strlen(text);
}

void sys_text_copy(char* dst, const char* src)
{
    strcpy(dst, src);
}

int sys_is_base_separator(char c)
{
    return c == '/' || c == '\\';
}
