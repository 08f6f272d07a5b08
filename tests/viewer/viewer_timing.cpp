// Benchmark tool: how long decode.exe takes from its start to a built window (its loop
// answering), and the peak memory of its process then, over a number of runs.
//   viewer_timing DIR ARCHIVE PAGES RUNS
// decode.exe is the one of PA_DECODE; it is started in DIR with ARCHIVE and must show PAGES
// buttons. One line a run (ms, peak working set and peak private bytes in KiB), then the
// median of the times and the largest peaks.
#include "tests/viewer/viewer_driver.h"

#include <psapi.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 5) {
        fprintf(stderr, "usage: viewer_timing DIR ARCHIVE PAGES RUNS\n");
        return 2;
    }
    uint32_t page_count = (uint32_t)atoi(argv[3]);
    int runs = atoi(argv[4]);
    LARGE_INTEGER freq;
    QueryPerformanceFrequency(&freq);
    std::vector<double> times;
    SIZE_T peak_ws = 0, peak_private = 0;
    for (int i = 0; i < runs; i++) {
        viewer v;
        LARGE_INTEGER t0, t1;
        QueryPerformanceCounter(&t0);
        bool built = start_viewer(&v, argv[1], argv[2], page_count);
        QueryPerformanceCounter(&t1);
        PROCESS_MEMORY_COUNTERS mem = {};
        mem.cb = sizeof mem;
        GetProcessMemoryInfo(v.proc.hProcess, &mem, sizeof mem);
        if (!built) {
            fprintf(stderr, "run %d: the window was not built\n", i + 1);
            stop_viewer(&v);
            return 1;
        }
        PostMessageA(v.main_wnd, WM_SYSCOMMAND, SC_CLOSE, 0);
        bool ended = wait_exit(&v, 20000);
        stop_viewer(&v);
        if (!ended) {
            fprintf(stderr, "run %d: decode did not end\n", i + 1);
            return 1;
        }
        double ms = (double)(t1.QuadPart - t0.QuadPart) * 1000.0 / (double)freq.QuadPart;
        times.push_back(ms);
        peak_ws = std::max(peak_ws, mem.PeakWorkingSetSize);
        peak_private = std::max(peak_private, mem.PeakPagefileUsage);
        printf("run %d: %.0f ms, peak working set %lu KiB, peak private %lu KiB\n", i + 1, ms,
               (unsigned long)(mem.PeakWorkingSetSize / 1024),
               (unsigned long)(mem.PeakPagefileUsage / 1024));
        fflush(stdout);
    }
    std::sort(times.begin(), times.end());
    printf("median %.0f ms (min %.0f, max %.0f) over %d runs; peak working set %lu KiB, "
           "peak private %lu KiB\n",
           times[times.size() / 2], times.front(), times.back(), runs,
           (unsigned long)(peak_ws / 1024), (unsigned long)(peak_private / 1024));
    return 0;
}
