// How the command ends: with the process's exit status, or, for a file of a
// batch, by ending that file's conversion alone, back to the command's loop.
// Kept in its own file so that a harness can link a version that always
// unwinds instead.
#include "imaging/tavrel.h"

#include <cstdlib>

#include "imaging/tavrel_layer.h"
#include "imaging/tavrel_unwind.h"

void tav_end(int status)
{
    if (tavrel_run.batch_file_open) {
        throw ProgramEnd{status};
    }
    exit(status);
}
