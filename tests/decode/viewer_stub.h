// The paths the test programs' stand-in viewer (run_viewer_fail) and stand-in native window
// (run_window_fail) were called with, in order.
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> viewer_runs;
extern std::vector<std::string> window_runs;
