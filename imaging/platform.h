// Everything that differs between the platforms gould2ppm runs on.  The rest
// of the program is plain standard C++ with stdio streams and no #ifdef.
#ifndef GOULD2PPM_IMAGING_PLATFORM_H
#define GOULD2PPM_IMAGING_PLATFORM_H

#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdlib.h>

// Windows opens the standard streams in text mode, which turns 0x0A into
// 0x0D 0x0A on output and ends input at 0x1A.  Switch all three to binary,
// and make binary the default mode of every stream opened later.
inline void platform_binary_streams()
{
    _fmode = _O_BINARY;
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
}
#else
// POSIX streams are binary already.
inline void platform_binary_streams() {}
#endif

#endif
