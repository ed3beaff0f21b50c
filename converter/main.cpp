// gould2ppm: converts an image file written by a Gould scanner, named on the
// command line or read from standard input, to PPM or PNG on standard
// output or into the file of -o; tells what Gould files hold (--info); or
// converts many files at once, each into an image of its own (--batch, and
// the files dropped onto the program in Explorer).
#include <cstdio>

#include "converter/batch.h"
#include "converter/info.h"
#include "converter/options.h"
#include "converter/run.h"
#include "imaging/tavrel.h"

int main(int argc, char** argv)
{
    tav_set_program(program_name);
    tav_start(&argc, &argv);
    // The one reading of the command line, which every mode then reads.
    Options options;
    read_options(&argc, argv, &options);
    tav_init(options.image);
    switch (options.mode) {
    case mode_info:
        return run_gould_info(options);
    case mode_batch:
        return run_gould_batch(options);
    case mode_dropped:
        return run_dropped_files(options);
    case mode_convert:
        break;
    }
    return convert_operand(argc, argv, stdin, stdout);
}
