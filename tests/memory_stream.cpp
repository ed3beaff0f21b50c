/*
 * Backs a stdio stream with a MemoryStream through glibc's fopencookie: the callbacks get that
 * struct as their cookie, so it must outlive the stream.
 */
#include "tests/memory_stream.h"

#include <sys/types.h>

#include <cstring>

namespace {

ssize_t memory_read(void* cookie, char* buf, size_t size)
{
    MemoryStream* m = static_cast<MemoryStream*>(cookie);
    // With 10 bytes and `at` 8, a request for 4 yields 2, and the next yields 0, which stdio takes
    // as end of file.
    const size_t n = size < m->bytes.size() - m->at ? size : m->bytes.size() - m->at;
    memcpy(buf, m->bytes.data() + m->at, n);
    m->at += n;
    return static_cast<ssize_t>(n);
}

ssize_t memory_write(void* cookie, const char* buf, size_t size)
{
    // Stdio buffers output, so `bytes` may lack the latest writes until a flush or close.
    static_cast<MemoryStream*>(cookie)->bytes.append(buf, size);
    return static_cast<ssize_t>(size);
}

int memory_close(void* cookie)
{
    static_cast<MemoryStream*>(cookie)->closed = true;
    return 0;
}

} // namespace

FILE* memory_stream(MemoryStream* memory, const char* mode)
{
    const cookie_io_functions_t io = {mode[0] == 'r' ? memory_read : nullptr,
                                      mode[0] == 'r' ? nullptr : memory_write, nullptr, memory_close};
    return fopencookie(memory, mode, io);
}

void close_memory_stream(FILE* stream, const MemoryStream& memory)
{
    // memory_close set this flag if fclose already ran; closing the stream twice would be
    // undefined behaviour.
    if (!memory.closed) {
        fclose(stream);
    }
}
