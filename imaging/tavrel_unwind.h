// The end of the program as an exception: the end of one file's conversion
// in a batch, which the batch's loop catches, and for harnesses (the fuzz
// target, the in-process tests) that run the conversion again and again in
// one process, every end: linking imaging/tavrel_unwind.cpp in place of
// imaging/tavrel_end.cpp makes every tav_end throw a ProgramEnd back to the
// harness, whatever path led there.
#ifndef GOULD2PPM_IMAGING_TAVREL_UNWIND_H
#define GOULD2PPM_IMAGING_TAVREL_UNWIND_H

struct ProgramEnd {
    int status;
};

#endif
