// Field offsets of the page archive's ZIP records and of a page index record, shared by
// the writer in encode and the reader in kelvane.
#pragma once

enum {
    // local file header
    LH_VERSION = 4, LH_FLAGS = 6, LH_METHOD = 8, LH_TIME = 10, LH_DATE = 12, LH_CRC = 14,
    LH_COMP_SIZE = 18, LH_SIZE = 22, LH_NAME_LEN = 26, LH_EXTRA_LEN = 28,
    // central directory file header
    CH_MADE_BY = 4, CH_VERSION = 6, CH_FLAGS = 8, CH_METHOD = 10, CH_TIME = 12, CH_DATE = 14,
    CH_CRC = 16, CH_COMP_SIZE = 20, CH_SIZE = 24, CH_NAME_LEN = 28, CH_EXTRA_LEN = 30,
    CH_COMMENT_LEN = 32, CH_DISK = 34, CH_INT_ATTR = 36, CH_EXT_ATTR = 38, CH_LOCAL_OFFSET = 42,
    // end of central directory record
    ER_DISK = 4, ER_CD_DISK = 6, ER_ENTRIES_HERE = 8, ER_ENTRIES = 10, ER_CD_SIZE = 12,
    ER_CD_OFFSET = 16, ER_COMMENT_LEN = 20,
    // page index record
    PI_WIDTH = 0, PI_HEIGHT = 2, PI_OFFSET = 4, PI_NAME_LEN = 7,
};
