// The viewer's build run in-process, where the heap can be made to fail: when the page
// button or page bitmap array cannot be allocated, the viewer says " no memory" with the
// archive path, creates no window and leaves nothing held.
#include <gtest/gtest.h>

#include "decode/decoder.h"
#include "tests/decode/decode_harness.h"

using namespace dec;

TEST(ViewerBuild, ArraysThatCannotBeAllocated)
{
    // The first allocation of the build is page_buttons, the second page_bitmaps.
    for (uint32_t fail_at : {1u, 2u}) {
        SCOPED_TRACE(fail_at == 1 ? "page_buttons" : "page_bitmaps");
        init_decoder();
        capture_ui(CONSOLE_NONE);
        pages.page_count = 3;  // never read page by page: the build stops first
        fault_plan plan;
        plan.alloc_fail_at = fail_at;
        install_faults(plan);
        EXPECT_NE(run_viewer_fail("scan.zip"), 0);
        restore_sys();
        EXPECT_EQ(viewer.main_wnd, 0);
        EXPECT_EQ(viewer.list_wnd, 0);
        EXPECT_TRUE(viewer.page_buttons == 0);
        EXPECT_TRUE(viewer.page_bitmaps == 0);
        EXPECT_EQ(viewer.icon_lib, 0);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].text, " no memory");
        EXPECT_EQ(ui.boxes[0].caption, "scan.zip");
        EXPECT_EQ(ui.boxes[0].owner, 0);
        pages.page_count = 0;
    }
}
