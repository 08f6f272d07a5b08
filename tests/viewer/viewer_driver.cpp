// The viewer driver: decode.exe started and its window worked from a second process with
// window messages, the screen read back, and xdotool run for input through the X server.
#include "tests/viewer/viewer_driver.h"

#include <stdio.h>
#include <stdlib.h>

std::string windows_path(const std::string& path)
{
    // The full path is resolved against this process's current directory, and nothing checks that
    // it exists. GetFullPathNameA returns 0 on failure and the size needed when the buffer is too
    // small, so in both cases the path comes back unchanged.
    char full[MAX_PATH];
    DWORD n = GetFullPathNameA(path.c_str(), MAX_PATH, full, 0);
    if (n == 0 || n >= MAX_PATH) return path;
    return full;
}

std::string decode_path(void)
{
    const char* p = getenv("PA_DECODE");
    // An unset variable gives an empty string; start_decode asks for this path only when the
    // viewer names no program of its own.
    return p ? windows_path(p) : std::string();
}

bool start_decode(viewer* v, const std::string& dir, const std::string& args)
{
    std::string exe = v->program.empty() ? decode_path() : windows_path(v->program);
    // Only the program is quoted here. The arguments go in as they are, so a caller must quote one
    // that holds spaces.
    std::string cmd = "\"" + exe + "\" " + args;
    // No standard handles: decode would report into a redirected output instead of its boxes.
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    // CreateProcessA takes a writable command line, so the text is copied into a buffer and
    // terminated by hand.
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    std::string cwd = windows_path(dir);
    if (!CreateProcessA(0, line.data(), 0, 0, FALSE, 0, 0, cwd.c_str(), &si, &v->proc)) {
        // An hProcess of 0 is what wait_exit and stop_viewer take as "not started".
        v->proc = PROCESS_INFORMATION();
        return false;
    }
    return true;
}

static DWORD process_of(HWND wnd)
{
    DWORD pid = 0;
    GetWindowThreadProcessId(wnd, &pid);
    return pid;
}

HWND find_main_window(viewer* v, const std::string& title, DWORD ms)
{
    HWND found = 0;
    wait_for([&] {
        // Another process may own a window of the same class and title, so the process id decides.
        // When several match, the last one enumerated is kept.
        for (HWND w = 0; (w = FindWindowExA(0, w, "MDICLIENT", title.c_str())) != 0;)
            if (process_of(w) == v->proc.dwProcessId) found = w;
        // A process that has already ended stops the wait early instead of using up ms; main_wnd
        // is then 0 unless a window was found in the same pass.
        return found != 0 || WaitForSingleObject(v->proc.hProcess, 0) == WAIT_OBJECT_0;
    }, ms);
    v->main_wnd = found;
    return found;
}

std::string class_name(HWND wnd)
{
    char name[64] = "";
    GetClassNameA(wnd, name, sizeof name);
    return name;
}

static BOOL CALLBACK add_child(HWND wnd, LPARAM param)
{
    viewer* v = (viewer*)param;
    // EnumChildWindows also visits children of children, such as controls inside a page button;
    // only direct children of the main window count.
    if (GetParent(wnd) != v->main_wnd) return TRUE;
    std::string cls = class_name(wnd);
    if (lstrcmpiA(cls.c_str(), "ListBox") == 0) v->list_wnd = wnd;
    if (lstrcmpiA(cls.c_str(), "Edit") == 0) v->status_wnd = wnd;
    if (lstrcmpiA(cls.c_str(), "Button") == 0) {
        uint32_t id = (uint32_t)GetWindowLongA(wnd, GWL_ID);
        // The upper bound keeps an unrelated identifier from growing the vector without limit.
        if (id >= 0x10000 && id < 0x10000 + 4096) {
            // Buttons may be enumerated in any order: identifier 0x10002 arriving first makes
            // three entries, with 0 and 1 left at 0 until their own windows come.
            if (v->buttons.size() <= id - 0x10000) v->buttons.resize(id - 0x10000 + 1, (HWND)0);
            v->buttons[id - 0x10000] = wnd;
        }
    }
    return TRUE;
}

void find_children(viewer* v)
{
    // Everything is cleared first, so a repeated call keeps no handle from an earlier look.
    v->list_wnd = v->status_wnd = 0;
    v->buttons.clear();
    EnumChildWindows(v->main_wnd, add_child, (LPARAM)v);
}

bool start_viewer(viewer* v, const std::string& dir, const std::string& archive,
                  uint32_t page_count)
{
    // The archive text serves both as the argument and as the exact window title waited for. After
    // any failure below the process may still run, and stop_viewer has to end it.
    if (!start_decode(v, dir, archive)) return false;
    if (!find_main_window(v, archive, 20000)) return false;
    // The loop runs once the build is done: the list then answers the barrier of settle.
    if (!wait_for([&] { find_children(v); return v->list_wnd != 0; }, 10000)) return false;
    if (!settle(v)) return false;
    // The first look may have seen the list before all the buttons existed, so the children are
    // collected again after the barrier.
    find_children(v);
    return v->buttons.size() == page_count;
}

bool wait_exit(viewer* v, DWORD ms, DWORD* exit_code)
{
    if (!v->proc.hProcess) return false;
    if (WaitForSingleObject(v->proc.hProcess, ms) != WAIT_OBJECT_0) return false;
    DWORD code = 0;
    GetExitCodeProcess(v->proc.hProcess, &code);
    // The caller's exit code is written only when the process has ended, and may be left out.
    if (exit_code) *exit_code = code;
    return true;
}

void stop_viewer(viewer* v)
{
    // The reset at the end brings hProcess back to 0, which makes a second call return here. It
    // also clears program, so a custom one must be set again before another start.
    if (!v->proc.hProcess) return;
    if (WaitForSingleObject(v->proc.hProcess, 0) != WAIT_OBJECT_0) {
        TerminateProcess(v->proc.hProcess, 99);
        // TerminateProcess only begins the ending; the wait lets the process go before its handles
        // are closed.
        WaitForSingleObject(v->proc.hProcess, 5000);
    }
    CloseHandle(v->proc.hThread);
    CloseHandle(v->proc.hProcess);
    *v = viewer();
}

std::string window_text(HWND wnd)
{
    char text[1024] = "";
    DWORD_PTR n = 0;
    // The timeout keeps a hung viewer from blocking the test for good; the caller gets a marker
    // text instead.
    if (!SendMessageTimeoutA(wnd, WM_GETTEXT, sizeof text, (LPARAM)text, SMTO_NORMAL, 5000, &n))
        return "<no answer>";
    // n is the number of characters copied, without the terminator.
    return std::string(text, n < sizeof text ? n : 0);
}

// Another process's list answers LB_GETTEXT in UTF-16 to the ANSI call; ask for it so.
std::vector<std::string> list_items(HWND list)
{
    std::vector<std::string> items;
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; i++) {
        wchar_t wide[512] = L"";
        LRESULT len = SendMessageW(list, LB_GETTEXTLEN, i, 0);
        // The buffer holds 511 characters and a terminator, and LB_ERR is negative. A placeholder
        // is added rather than the item skipped, so indexes still agree with the list's own.
        if (len < 0 || len >= 512) {
            items.push_back("<too long>");
            continue;
        }
        SendMessageW(list, LB_GETTEXT, i, (LPARAM)wide);
        char text[1024] = "";
        WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, 0, 0);
        items.push_back(text);
    }
    return items;
}

int list_selection(HWND list)
{
    // With nothing selected the list answers LB_ERR, which is -1.
    return (int)SendMessageA(list, LB_GETCURSEL, 0, 0);
}

RECT rect_in_parent(HWND child)
{
    RECT r = {};
    GetWindowRect(child, &r);
    // A RECT is laid out as two points, so one call maps both corners from screen to parent
    // coordinates.
    MapWindowPoints(0, GetParent(child), (POINT*)&r, 2);
    return r;
}

RECT client_rect(HWND wnd)
{
    RECT r = {};
    GetClientRect(wnd, &r);
    return r;
}

HWND focus_of(viewer* v)
{
    // GetFocus would tell only about the calling thread, so the viewer's thread is asked by its
    // id.
    GUITHREADINFO info = {};
    info.cbSize = sizeof info;
    if (!GetGUIThreadInfo(v->proc.dwThreadId, &info)) return 0;
    return info.hwndFocus;
}

// A barrier through the viewer's queue: the list's horizontal extent, which nothing else
// uses, is posted and read back; posted messages are handled in order.
bool settle(viewer* v)
{
    static WPARAM mark = 0;
    // The mark runs from 1 to 50 and then back to 1, so it differs from the one before, and a
    // value left by the previous call can't pass for this one.
    mark = mark % 50 + 1;
    if (!PostMessageA(v->list_wnd, LB_SETHORIZONTALEXTENT, mark, 0)) return false;
    return wait_for([&] {
        DWORD_PTR got = 0;
        // A sent message can be answered ahead of posted ones. An old value therefore only means
        // that the queue has not got that far, and the poll goes on.
        return SendMessageTimeoutA(v->list_wnd, LB_GETHORIZONTALEXTENT, 0, 0, SMTO_NORMAL, 200,
                                   &got) && got == mark;
    }, 10000);
}

void post_click(HWND wnd, int x, int y)
{
    // Both messages are only queued, so the click may not have been handled on return; call settle
    // before checking its effect.
    PostMessageA(wnd, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(x, y));
    PostMessageA(wnd, WM_LBUTTONUP, 0, MAKELPARAM(x, y));
}

void post_key(HWND wnd, UINT vk)
{
    UINT scan = MapVirtualKeyA(vk, 0);
    // The low word is the repeat count and the scan code starts at bit 16. The release also sets
    // bits 30 and 31 (was down, now going up): Enter, scan code 0x1C, gives 0x001C0001 and then
    // 0xC01C0001.
    PostMessageA(wnd, WM_KEYDOWN, vk, 1 | (scan << 16));
    PostMessageA(wnd, WM_KEYUP, vk, 1 | (scan << 16) | 0xC0000000u);
}

void post_command(viewer* v, WPARAM id)
{
    PostMessageA(v->main_wnd, WM_COMMAND, id, 0);
}

struct box_search {
    DWORD pid;
    HWND found;
};

static BOOL CALLBACK match_box(HWND wnd, LPARAM param)
{
    box_search* s = (box_search*)param;
    // "#32770" is the system's class for dialogs, so message boxes and the Save dialog both match;
    // hidden ones are passed over.
    if (process_of(wnd) != s->pid || !IsWindowVisible(wnd) || class_name(wnd) != "#32770")
        return TRUE;
    s->found = wnd;
    // FALSE ends the enumeration, so the first match is the one kept.
    return FALSE;
}

bool find_box(viewer* v, box* b, DWORD ms)
{
    box_search s = {v->proc.dwProcessId, 0};
    wait_for([&] {
        EnumWindows(match_box, (LPARAM)&s);
        return s.found != 0;
    }, ms);
    *b = box();
    if (!s.found) return false;
    b->wnd = s.found;
    b->owner = GetWindow(s.found, GW_OWNER);
    char caption[512] = "";
    GetWindowTextA(s.found, caption, sizeof caption);
    b->caption = caption;
    HWND text = GetDlgItem(s.found, 0xFFFF);
    // A dialog without that static control leaves the text empty, and the box still counts as
    // found.
    if (text) b->text = window_text(text);
    return true;
}

bool press_box_button(const box& b, int id)
{
    HWND button = GetDlgItem(b.wnd, id);
    if (!button) return false;
    // Posted, not sent: a sent click would return only after the viewer had handled it, and that
    // handling may itself open another box.
    PostMessageA(button, BM_CLICK, 0, 0);
    return wait_for([&] { return !IsWindow(b.wnd); }, 10000);
}

struct child_search {
    int id;            // the control identifier wanted, or -1 for any
    const char* cls;   // its class
    HWND found;
};

static BOOL CALLBACK match_child(HWND wnd, LPARAM param)
{
    child_search* s = (child_search*)param;
    // lstrcmpiA gives nonzero when the names differ, so a window is passed over when either the
    // wanted identifier or the class fails to match.
    if ((s->id >= 0 && GetDlgCtrlID(wnd) != s->id) || lstrcmpiA(class_name(wnd).c_str(), s->cls))
        return TRUE;
    s->found = wnd;
    return FALSE;
}

static HWND find_descendant(HWND parent, int id, const char* cls)
{
    child_search s = {id, cls, 0};
    EnumChildWindows(parent, match_child, (LPARAM)&s);
    return s.found;
}

HWND save_dialog_name_box(HWND dialog)
{
    // The search goes through the combo box first, because the dialog may hold other edit
    // controls.
    HWND combo = find_descendant(dialog, 0x47c, "ComboBoxEx32");
    return combo ? find_descendant(combo, -1, "Edit") : 0;
}

bool find_hit_point(HWND wnd, LRESULT hit, POINT* p)
{
    RECT r;
    GetWindowRect(wnd, &r);
    // Only the top 40 rows are tried, and every second point in each direction, since each probe
    // is a message to another process.
    for (int y = r.top; y < r.top + 40 && y < r.bottom; y += 2)
        for (int x = r.right - 1; x >= r.left; x -= 2) {
            DWORD_PTR got = 0;
            SendMessageTimeoutA(wnd, WM_NCHITTEST, 0, MAKELPARAM(x, y), SMTO_NORMAL, 1000, &got);
            if ((LRESULT)got != hit) continue;
            // The middle of the run of such points on this row.
            int left = x;
            // From the first hit the run is followed left pixel by pixel. A hit at x = 390 with a
            // run reaching down to 371 gives (390 + 371) / 2 = 380.
            for (;;) {
                SendMessageTimeoutA(wnd, WM_NCHITTEST, 0, MAKELPARAM(left - 1, y), SMTO_NORMAL,
                                    1000, &got);
                if ((LRESULT)got != hit || left - 1 < r.left) break;
                left--;
            }
            p->x = (x + left) / 2;
            // The first matching row is the edge of the area, so the point is moved 4 pixels down
            // when the window is tall enough.
            p->y = y + 4 < r.bottom ? y + 4 : y;
            return true;
        }
    return false;
}

std::vector<uint32_t> read_screen(const RECT& r)
{
    int w = r.right - r.left, h = r.bottom - r.top;
    std::vector<uint32_t> px;
    if (w <= 0 || h <= 0) return px;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    info.bmiHeader.biHeight = -h;  // top row first
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = 0;
    HDC screen = GetDC(0);
    HDC mem = CreateCompatibleDC(screen);
    HBITMAP bmp = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, 0, 0);
    if (bmp && bits) {
        HGDIOBJ old = SelectObject(mem, bmp);
        BitBlt(mem, 0, 0, w, h, screen, r.left, r.top, SRCCOPY);
        // GDI may batch its drawing; the bits are read directly, so the copy has to be finished
        // first.
        GdiFlush();
        const uint32_t* p = (const uint32_t*)bits;
        px.assign(p, p + (size_t)w * h);
        // The top byte of a 32-bit pixel holds no colour; clearing it lets callers compare with
        // plain 0xRRGGBB values.
        for (uint32_t& c : px) c &= 0xFFFFFF;
        // A bitmap has to be selected out of its device context before it can be deleted.
        SelectObject(mem, old);
        DeleteObject(bmp);
    }
    DeleteDC(mem);
    ReleaseDC(0, screen);
    return px;
}

void repaint(viewer* v)
{
    RedrawWindow(v->main_wnd, 0, 0,
                 RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN | RDW_UPDATENOW);
    settle(v);
    Sleep(200);  // the X server shows what was drawn a little later
}

// Wine starts a Unix program for CreateProcess but gives no handle to wait on: the shell
// leaves its exit status in a file when it is done.
bool run_shell(const std::string& script, std::string* output)
{
    // A status file left by an earlier run would end the wait at once and be read as this run's
    // result.
    DeleteFileA("sh_rc.txt");
    // The script stands inside double quotes, so it must not contain any itself. The status is
    // written under a temporary name and then renamed, so sh_rc.txt never appears half written.
    std::string cmd = "/bin/sh -c \"(" + script + ") >sh_out.txt 2>&1; echo $? >sh_rc.tmp; "
                      "mv sh_rc.tmp sh_rc.txt\"";
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    if (!CreateProcessA(0, line.data(), 0, 0, FALSE, 0, 0, 0, &si, &pi)) return false;
    if (pi.hThread) CloseHandle(pi.hThread);
    if (pi.hProcess) CloseHandle(pi.hProcess);
    bool done = wait_for([] { return GetFileAttributesA("sh_rc.txt") != INVALID_FILE_ATTRIBUTES; },
                         20000);
    // The output is handed over even after a timeout, with whatever the script had written by
    // then.
    if (output) {
        output->clear();
        FILE* f = fopen("sh_out.txt", "rb");
        if (f) {
            char buf[4096];
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, f)) > 0) output->append(buf, n);
            fclose(f);
        }
    }
    if (!done) return false;
    // A status that can't be opened or parsed stays -1 and counts as failure.
    int rc = -1;
    FILE* f = fopen("sh_rc.txt", "rb");
    if (f) {
        if (fscanf(f, "%d", &rc) != 1) rc = -1;
        fclose(f);
    }
    return rc == 0;
}
