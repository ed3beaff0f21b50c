// gould2ppm --info FILE...: what Gould files hold, without converting them.
#ifndef GOULD2PPM_CONVERTER_INFO_H
#define GOULD2PPM_CONVERTER_INFO_H

#include <string>

// After tav_init: prints one line for each file named (or for standard input, "-" or no
// name), and returns the exit status: 1 when any file is damaged.
int run_gould_info();

// A name (or any text) as a JSON string: UTF-8 as it is, quotes,
// backslashes and control characters escaped, and each byte that is no
// UTF-8 text as the lone surrogate U+DC80 + byte, as Python's
// surrogateescape reads it back.
std::string json_string(const char* text);

#endif
