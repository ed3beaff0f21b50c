// A stdio stream in memory, for the harnesses that run the program in
// their own process (the in-process tests and the fuzz targets): it reads
// `bytes` from `at` on, appends what is written to `bytes`, and notes its
// close, since the program closes its streams on the way to some reports
// and not to others.
#ifndef GOULD2PPM_TESTS_MEMORY_STREAM_H
#define GOULD2PPM_TESTS_MEMORY_STREAM_H

#include <cstddef>
#include <cstdio>
#include <string>

struct MemoryStream {
    std::string bytes;
    size_t at = 0;
    bool closed = false;
};

// A stream on *memory, "rb" or "wb"; nullptr when none can be made.
FILE* memory_stream(MemoryStream* memory, const char* mode);

// Closes the stream unless the program has.
void close_memory_stream(FILE* stream, const MemoryStream& memory);

#endif
