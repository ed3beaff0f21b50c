/*
 * Ends a run by throwing its status to the caller.
 */
#include "imaging/tavrel_unwind.h"

#include "imaging/tavrel.h"

void tav_end(int status)
{
    // Uncaught, this reaches std::terminate.
    throw ProgramEnd{status};
}
