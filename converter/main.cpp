// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM or PNG on standard
// output or into the file of -o; tells what Gould files hold (--info); or
// converts many files at once, each into an image of its own (--batch, and
// the files dropped onto the program in Explorer).
#include <cstdio>

#include "converter/batch.h"
#include "converter/info.h"
#include "converter/run.h"
#include "imaging/tavrel.h"

int main(int argc, char** argv)
{
    tav_set_program(&gould2ppm_program);
    tav_start(&argc, &argv);
    // The one reading of the command line, which every mode then reads.
    tav_init(&argc, argv);
    switch (tav_mode()) {
    case tav_mode_info:
        return run_gould_info();
    case tav_mode_batch:
        return run_gould_batch();
    case tav_mode_dropped:
        return run_dropped_files();
    case tav_mode_convert:
        break;
    }
    return convert_operand(argc, argv, stdin, stdout);
}
