// The progress line of a batch on a person's terminal: how many of the
// files to convert are done, their share of the bytes, the rate and the
// time left, then the name of the file at hand, as rsync and pv show it
// ("[1,204/2,772] 43% 18 MB/s 0:41 left archive/2019/scan.gould").  Drawn
// at most five times a second, and never into a pipe or a file, where
// options.progress is false.
#ifndef GOULD2PPM_CONVERTER_PROGRESS_H
#define GOULD2PPM_CONVERTER_PROGRESS_H

#include <chrono>
#include <cstdint>

#include "converter/plan.h"

struct Progress {
    bool on = false;
    uint32_t files = 0;       // the files to convert
    uint64_t bytes = 0;       // theirs, as the plan found them
    uint32_t done = 0;        // those done, and their bytes
    uint64_t bytes_done = 0;
    std::chrono::steady_clock::time_point start;
    std::chrono::steady_clock::time_point drawn; // the line last drawn
    bool ever_drawn = false;
};

// The progress of the files that the plan converts.
Progress progress_begin(const Options& options, const BatchPlan& plan);

// The line, with `name` the file at hand and `place` the count shown
// (the file being converted, or the last done).
void progress_show(Progress* progress, uint32_t place, const char* name);

// A file is done: its bytes count.
void progress_done(Progress* progress, const BatchFile& file);

#endif
