#ifndef GOULD2PPM_CONVERTER_RUN_H
#define GOULD2PPM_CONVERTER_RUN_H

#include <cstdio>

#include "imaging/tavrel.h"

// What the image layer is told of this program: its name, its synopsis,
// its --help and its version.
extern const TavProgram gould2ppm_program;

// One conversion: the command line, then the Gould image from the named file
// or from standard_input, as PPM or PNG on standard_output (or the -o file).  Returns the exit
// status of a complete run; every failure is a fatal report instead.
int run_gould2ppm(int argc, char** argv, FILE* standard_input, FILE* standard_output);

// The same once tav_init has read the command line: at most one operand,
// the file to read ("-" or none: standard_input).
int convert_operand(int argc, char** argv, FILE* standard_input, FILE* standard_output);

// The conversion itself, once the input is open: the Gould header, the
// image's header, its rows, and both streams closed.  Every failure is a
// fatal report.
void convert_gould(FILE* in, FILE* standard_output);

#endif
