// The Save dialog record of the Windows layer, filled apart from the dialog so that a
// test can read it field by field.
#pragma once
#include "platform/sys.h"

enum {
    SYS_SAVE_RECORD_BYTES = 76,  // lStructSize: OPENFILENAMEA up to lpTemplateName
    SYS_SAVE_RECORD_ROOM = 96,   // at least the whole OPENFILENAMEA of this build
};

// Fills the record at `record` (SYS_SAVE_RECORD_ROOM bytes) as the Save dialog is called.
void sys_ui_save_record(void* record, sys_window owner, char* file, uint32_t max_file);
