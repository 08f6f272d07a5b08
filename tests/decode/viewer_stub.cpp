// run_viewer for the test programs: records that the viewer was asked for, and with
// which path, instead of opening a window.
#include "tests/decode/viewer_stub.h"

std::vector<std::string> viewer_runs;

namespace dec {

void run_viewer(const char* path)
{
    viewer_runs.push_back(path);
}

}  // namespace dec
