// The workers of a batch (-j N): the plan is made once, by this program,
// and N workers, the program started again as "--batch --worker", convert
// its files.  Each is given the options that shape an image, the whole
// plan, then its next file whenever it is free, the largest first, and
// tells of each file in messages of their own (converter/messages.h),
// which this program writes out, with one progress line for the whole
// batch.
#ifndef GOULD2PPM_CONVERTER_WORKERS_H
#define GOULD2PPM_CONVERTER_WORKERS_H

#include <cstdint>
#include <string>
#include <vector>

#include "converter/plan.h"

// The files of the plan that it converts, converted by the workers, their
// reports and -v lines this program's, each whole, and each file's result
// added to *results as its worker says it is done (the text of the report
// that ended it included).  A file that no worker finished is failed (its
// worker ended before it), or not started when the batch was interrupted
// before it was given.  Returns false when no worker could be started: the
// caller then converts the files itself.
struct BatchResults;
struct Progress;
bool run_workers(const Options& options, const BatchPlan& plan, Progress* progress, BatchResults* results);

// In a worker: its options, with which the layer is set up again, and the
// whole plan, read from the batch.  False when its input ended before the
// plan was whole: it converts nothing.
bool worker_plan(Options* options, BatchPlan* plan);

// In a worker: the next file of the plan that it converts, as the batch
// gives it when the worker is free; null when there is no more.
const BatchFile* worker_next(const BatchPlan& plan);

// In a worker: the batch is told that a file is done, and its result, with
// the lines of standard error held for it.
void worker_done(const BatchFile& file, const FileResult& result);

// In a worker: the lines held outside any file.
void worker_lines();

#endif
