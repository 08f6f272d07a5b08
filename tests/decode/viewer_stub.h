// The paths run_viewer was called with, in order (the test programs' stand-in viewer).
#pragma once
#include <string>
#include <vector>

extern std::vector<std::string> viewer_runs;
