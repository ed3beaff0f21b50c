// Text as JSON writes it, for the results that programs read (--info
// --json, and a batch's --json).
#ifndef GOULD2PPM_CONVERTER_JSON_H
#define GOULD2PPM_CONVERTER_JSON_H

#include <string>

// A name (or any text) as a JSON string: UTF-8 as it is, quotes,
// backslashes and control characters escaped, and each byte that is no
// UTF-8 text as the lone surrogate U+DC80 + byte, as Python's
// surrogateescape reads it back (a file's name on POSIX systems is bytes,
// which JSON cannot hold).
std::string json_string(const char* text);

#endif
