// gould2ppm --info FILE...: what Gould files hold, without converting them.
#ifndef GOULD2PPM_CONVERTER_INFO_H
#define GOULD2PPM_CONVERTER_INFO_H

// True when the command line asks for --info (before any "--").
bool gould_info_requested(int argc, char** argv);

// Prints one line for each file named (or for standard input, "-" or no
// name), and returns the exit status: 1 when any file is damaged.
int run_gould_info(int argc, char** argv);

#endif
