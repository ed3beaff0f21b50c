// zlib's inflate of a whole stream in memory, for the tests and the bench
// that read back what the program's deflate wrote.
#ifndef GOULD2PPM_TESTS_INFLATE_H
#define GOULD2PPM_TESTS_INFLATE_H

#include <string>

// The bytes of a zlib stream (window_bits 15) or a raw deflate stream
// (-15), into *out; false when it is no whole stream that ends where the
// input does.
bool inflate_all(const std::string& stream, int window_bits, std::string* out);

#endif
