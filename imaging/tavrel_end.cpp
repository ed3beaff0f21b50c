// How the command ends: with the process's exit status.  Kept in its own file
// so that a harness can link a version that unwinds instead.
#include "imaging/tavrel.h"

#include <cstdlib>

void tav_end(int status)
{
    exit(status);
}
