// The user-interface calls of decode on Windows: message boxes, focus, the Save dialog.
#include "platform/sys_ui_win32.h"

#include <windows.h>
#include <commdlg.h>
#include <stddef.h>

typedef int(WINAPI* message_box_timeout_call)(HWND owner, LPCSTR text, LPCSTR caption,
                                              UINT style, WORD lang, DWORD ms);

static void win_message_box_timeout(void* entry, sys_window owner, const char* text,
                                    const char* caption, uint32_t style, uint32_t lang, uint32_t ms)
{
    ((message_box_timeout_call)entry)((HWND)owner, text, caption, style, (WORD)lang, ms);
}

static void win_message_box(sys_window owner, const char* text, const char* caption, uint32_t style)
{
    MessageBoxA((HWND)owner, text, caption, style);
}

static void win_set_focus(sys_window w)
{
    SetFocus((HWND)w);
}

// The record's older layout, 76 bytes, ends with lpTemplateName; everything not named
// here stays 0: no filter, no title buffer, no initial folder, no title, no extension.
void sys_ui_save_record(void* record, sys_window owner, char* file, uint32_t max_file)
{
    OPENFILENAMEA* ofn = (OPENFILENAMEA*)record;
    uint8_t* p = (uint8_t*)record;
    for (uint32_t i = 0; i < sizeof *ofn; i++) p[i] = 0;
    ofn->lStructSize = SYS_SAVE_RECORD_BYTES;
    ofn->hwndOwner = (HWND)owner;
    ofn->hInstance = GetModuleHandleA(0);
    ofn->lpstrFilter = 0;
    ofn->lpstrFile = file;
    ofn->nMaxFile = max_file;
    ofn->Flags = OFN_HIDEREADONLY;
}

static_assert(sizeof(OPENFILENAMEA) <= SYS_SAVE_RECORD_ROOM, "room for the whole record");
static_assert(offsetof(OPENFILENAMEA, lpTemplateName) + 4 == SYS_SAVE_RECORD_BYTES, "the older layout");

typedef BOOL(WINAPI* save_dialog_call)(OPENFILENAMEA* record);

// comdlg32 is loaded when the Save dialog is first asked for, not with the program: with
// its own imports it took about 80 ms of every start under Wine, /Y runs included. A system
// without it has no dialog to show: the dialog counts as failed.
static int win_save_dialog_fail(sys_window owner, char* file, uint32_t max_file)
{
    static save_dialog_call entry;
    if (!entry) {
        HMODULE lib = LoadLibraryA("comdlg32.dll");
        if (lib) entry = (save_dialog_call)(void*)GetProcAddress(lib, "GetSaveFileNameA");
        if (!entry) {
            if (lib) FreeLibrary(lib);  // loaded again, and freed, at the next try
            return 1;
        }
    }
    OPENFILENAMEA ofn;
    sys_ui_save_record(&ofn, owner, file, max_file);
    return entry(&ofn) ? 0 : 1;
}

static int win_display_present(void)
{
    return 1;
}

#define SYS_UI_TABLE                                                                     \
    {                                                                                    \
        win_message_box_timeout, win_message_box, win_set_focus, win_save_dialog_fail,   \
            win_display_present                                                          \
    }

const sys_ui_calls sys_ui_default = SYS_UI_TABLE;
sys_ui_calls sys_ui = SYS_UI_TABLE;
