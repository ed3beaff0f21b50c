// gould2ppm --info FILE...: what Gould files hold, without converting them.
#ifndef GOULD2PPM_CONVERTER_INFO_H
#define GOULD2PPM_CONVERTER_INFO_H

// After tav_init: prints one line for each file named (or for standard input, "-" or no
// name), and returns the exit status: 1 when any file is damaged.
struct Options;
int run_gould_info(const Options& options);


#endif
