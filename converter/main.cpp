// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM on standard output; or
// many files at once, each into an image of its own.
#include <cstdio>

#include "converter/batch.h"
#include "converter/info.h"
#include "converter/run.h"
#include "imaging/tavrel.h"

int main(int argc, char** argv)
{
    tav_start(&argc, &argv);
    if (tav_started_from_explorer(&argc, argv)) {
        return run_dropped_files(argc, argv);
    }
    if (gould_info_requested(argc, argv)) {
        return run_gould_info(argc, argv);
    }
    if (tav_batch_requested(argc, argv)) {
        return run_gould_batch(argc, argv);
    }
    return run_gould2ppm(argc, argv, stdin, stdout);
}
