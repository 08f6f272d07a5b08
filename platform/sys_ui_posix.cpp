// The user-interface calls of decode on POSIX systems outside its window: a message box
// becomes a line on standard error and the Save dialog is always cancelled. Whether there
// is a display to open the window on is decided here too.
#include "platform/sys.h"

#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void posix_message_box(sys_window, const char* text, const char* caption, uint32_t)
{
    // caption, ": ", text, line end; failures are ignored as a closed box would be.
    if (write(STDERR_FILENO, caption, strlen(caption)) < 0) return;
    if (write(STDERR_FILENO, ": ", 2) < 0) return;
    if (write(STDERR_FILENO, text, strlen(text)) < 0) return;
    if (write(STDERR_FILENO, "\n", 1) < 0) return;
}

static void posix_message_box_timeout(void*, sys_window owner, const char* text,
                                      const char* caption, uint32_t style, uint32_t, uint32_t)
{
    posix_message_box(owner, text, caption, style);
}

static void posix_set_focus(sys_window)
{
}

static int posix_save_dialog_fail(sys_window, char*, uint32_t)
{
    return 1;
}

// An X11 or a Wayland display, as the window system's clients find theirs; an empty
// value names none.
static int posix_display_present(void)
{
    const char* x11 = getenv("DISPLAY");
    const char* wayland = getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland) ? 1 : 0;
}

#define SYS_UI_TABLE                                                                  \
    {                                                                                 \
        posix_message_box_timeout, posix_message_box, posix_set_focus, posix_save_dialog_fail, \
            posix_display_present                                                     \
    }

const sys_ui_calls sys_ui_default = SYS_UI_TABLE;
sys_ui_calls sys_ui = SYS_UI_TABLE;
