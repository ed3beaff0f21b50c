// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM on standard output.
#include <cstdio>

#include "converter/run.h"
#include "imaging/platform.h"

int main(int argc, char** argv)
{
    platform_binary_streams();
    return run_gould2ppm(argc, argv, stdin, stdout);
}
