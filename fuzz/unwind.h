// In the fuzz build the end of the program unwinds back to the harness, so
// that every fatal path can be reached again and again in one process.
#ifndef GOULD2PPM_FUZZ_UNWIND_H
#define GOULD2PPM_FUZZ_UNWIND_H

struct ProgramEnd {
    int status;
};

#endif
