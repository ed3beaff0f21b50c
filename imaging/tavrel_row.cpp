// The one pixel row of a run, and the caps that a harness sets on a run's
// work: a row or an output beyond them is a fatal report.
#include <cstdlib>

#include "imaging/tavrel_layer.h"

PixelRow tav_alloc_row(uint32_t cols, size_t pixel_size)
{
    if (pixel_size != 0 && cols > SIZE_MAX / pixel_size) {
        tav_fail(tav_reason_too_large, 0, "cannot allocate a row of %lu pixels: too large for this system",
                   static_cast<unsigned long>(cols));
    }
    const size_t bytes = size_t{cols} * pixel_size;
    if (tavrel_run.limit_row_bytes != 0 && bytes > tavrel_run.limit_row_bytes) {
        tav_fail(tav_reason_too_large, 0, "row exceeds the set limit");
    }
    free(tavrel_run.row_storage);
    tavrel_run.row_storage = static_cast<PixelRow>(malloc(bytes != 0 ? bytes : 1));
    if (tavrel_run.row_storage == nullptr) {
        tav_fail(tav_reason_too_large, 0, "out of memory for a row of %lu pixels", static_cast<unsigned long>(cols));
    }
    return tavrel_run.row_storage;
}

void tav_set_limits(uint64_t max_row_bytes, uint64_t max_output_bytes)
{
    tavrel_run.limit_row_bytes = max_row_bytes;
    tavrel_run.limit_output_bytes = max_output_bytes;
}
