// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM on standard output.
#include <cstdio>

#include "converter/run.h"
#include "imaging/platform.h"
#include "imaging/tavrel.h"

int main(int argc, char** argv)
{
    platform_standard_streams();
    const int unreadable = platform_arguments(&argc, &argv);
    if (unreadable != 0) {
        tav_errorf(0, "argument %d is not valid Unicode text", unreadable);
    }
    return run_gould2ppm(argc, argv, stdin, stdout);
}
