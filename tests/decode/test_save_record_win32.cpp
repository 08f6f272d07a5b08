// The Save dialog record as GetSaveFileNameA gets it: the older 76-byte layout, owner,
// module, file buffer of 256 bytes, OFN_HIDEREADONLY, every other field 0.
#include <gtest/gtest.h>
#include <windows.h>

#include <string.h>

#include "platform/sys_ui_win32.h"

static uint32_t field(const uint8_t* r, uint32_t at)
{
    uint32_t v;
    memcpy(&v, r + at, 4);
    return v;
}

TEST(SaveRecord, FieldByField)
{
    uint8_t r[SYS_SAVE_RECORD_ROOM];
    memset(r, 0xAA, sizeof r);
    char file[256] = "p.bmp";
    sys_ui_save_record(r, (sys_window)0x1234, file, 256);
    EXPECT_EQ(field(r, 0), 76u);                                    // lStructSize
    EXPECT_EQ(field(r, 4), 0x1234u);                                // hwndOwner
    EXPECT_EQ(field(r, 8), (uint32_t)(uintptr_t)GetModuleHandleA(0));  // hInstance
    EXPECT_EQ(field(r, 28), (uint32_t)(uintptr_t)file);             // lpstrFile
    EXPECT_EQ(field(r, 32), 256u);                                  // nMaxFile
    EXPECT_EQ(field(r, 52), 4u);                                    // Flags: OFN_HIDEREADONLY
    // lpstrFilter, custom filter, filter index, file title, initial folder, title,
    // offsets, default extension, custom data, hook, template: all 0.
    for (uint32_t at : {12u, 16u, 20u, 24u, 36u, 40u, 44u, 48u, 56u, 60u, 64u, 68u, 72u})
        EXPECT_EQ(field(r, at), 0u) << at;
}
