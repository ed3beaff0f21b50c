// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM on standard output.
#include <cstdio>

#include "converter/info.h"
#include "converter/run.h"
#include "imaging/tavrel.h"

int main(int argc, char** argv)
{
    tav_start(&argc, &argv);
    if (gould_info_requested(argc, argv)) {
        return run_gould_info(argc, argv);
    }
    return run_gould2ppm(argc, argv, stdin, stdout);
}
