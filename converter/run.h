#ifndef GOULD2PPM_CONVERTER_RUN_H
#define GOULD2PPM_CONVERTER_RUN_H

#include <cstdio>

#include "imaging/tavrel.h"

// One conversion: the command line (read_options, then tav_init), then the Gould image from the named file
// or from standard_input, as PPM or PNG on standard_output (or the -o file).  Returns the exit
// status of a complete run; every failure is a fatal report instead.
int run_gould2ppm(int argc, char** argv, FILE* standard_input, FILE* standard_output);

// The same once the command line is read: at most one operand,
// the file to read ("-" or none: standard_input).
int convert_operand(int argc, char** argv, FILE* standard_input, FILE* standard_output);

// The conversion itself, once the input is open: the Gould header, the
// image's header, its rows, and both streams closed.  Every failure is a
// fatal report.  A batch's file (`whole_or_nothing`) has its pixel data's
// length checked first, so that nothing is written that is not published.
void convert_gould(FILE* in, FILE* standard_output, bool whole_or_nothing);

// Whether the file at `image` is a whole image of the Gould file `in` (its
// header read here, at the stream's start): an image of `format`,
// of the file's size, read through (tav_read_image); with --verify, whose
// pixels are the file's, which are then read through too.  A damaged file
// is a fatal report, as its conversion would make it.  The stream is left
// where it is: to convert the file, it is moved back to its start.
bool is_image_of(FILE* in, const char* image, TavFormat format);

#endif
