// The results of a batch: each file's result (converter/plan.h), counted,
// written as one JSON object a line on standard output with --json, and
// its name added to the list of --not-converted, as the file ends (the
// plan's decisions first, then each conversion as it ends, then the files
// that an interruption left unstarted), then the summary and the list.
// Status 0 proves the work: a line, or the list, that could not be written
// makes the batch's status 1, with its report.
#ifndef GOULD2PPM_CONVERTER_RESULTS_H
#define GOULD2PPM_CONVERTER_RESULTS_H

#include <cstdint>
#include <string>
#include <vector>

#include "converter/plan.h"

struct BatchResults {
    uint32_t counts[file_state_count] = {};
    uint32_t reasons[tav_reason_count] = {}; // of the files not converted
    std::string list;          // the names not converted, each ended by NUL
    bool unwritten = false;    // a JSON line could not be written (reported once)
    // The names of the files in each state, where they are kept (the files
    // dropped onto the program, whose window lists them).
    bool keep_names = false;
    std::vector<std::string> names[file_state_count];
};

// Adds what became of a file, as it ends.
void results_add(BatchResults* results, const Options& options, const BatchFile& file, const FileResult& result);

// A file that a walk left aside, its name saying another kind of file:
// counted, named with -v, and a JSON line of its own.
void results_aside(BatchResults* results, const Options& options, const char* name);

// The files that the batch did not convert: refused, exists, failed, not
// started.
uint32_t results_not_converted(const BatchResults& results);

// The JSON summary (files: the batch's files, each once), then the list of
// --not-converted, published whole as -o publishes a file, after a
// check that it is no file of the batch.  False when either could not be
// written (reported).
bool results_end(BatchResults* results, const Options& options, const BatchPlan& plan, uint32_t files,
                 bool interrupted);

#endif
