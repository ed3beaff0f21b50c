#ifndef GOULD2PPM_CONVERTER_BATCH_H
#define GOULD2PPM_CONVERTER_BATCH_H

struct Options;

// gould2ppm --batch FILE...: after tav_init, each Gould file that the
// options name converted into an image of its own.  Returns 0 when every
// file was converted, 1 otherwise.
int run_gould_batch(const Options& options);

// The program started from Explorer, with the files dropped onto it (or
// none, from a double click): converts them as --batch --format png, says
// what became of each, and waits for Enter before its window closes.
int run_dropped_files(const Options& options);

#endif
