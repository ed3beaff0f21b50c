#include "converter/run.h"

#include "gould/gould.h"
#include "imaging/tavrel.h"

#include <cstring>

int run_gould2ppm(int argc, char** argv, FILE* standard_input, FILE* standard_output)
{
    tav_init(&argc, argv);
    if (argc > 2) {
        tav_usage("[gouldfile]");
    }
    FILE* in = argc == 2 ? tav_open_read(argv[1]) : standard_input;

    const GouldHeader header = read_gould_header(in);
    tav_write_ppm_header(standard_output, header.cols, header.rows, 255, 0);
    const uint32_t type = color_type(header);
    PixelRow row = tav_alloc_row(header.cols, sizeof(Pixel));

    // A row without pixels writes nothing, so an image of zero columns is
    // complete after its header however many rows it claims.
    const uint32_t rows = header.cols != 0 ? header.rows : 0;
    Pixel* const row_end = row + header.cols;
    for (uint32_t r = 0; r < rows; ++r) {
#pragma GCC unroll 4
        for (Pixel* pixel = row; pixel != row_end; ++pixel) {
            *pixel = read_gould_pixel(in, type);
        }
        tav_write_ppm_row(standard_output, row, header.cols, 255, 0);
    }

    const GouldPixelDataEnd end = gould_pixel_data_end();
    tav_close(in);
    tav_close(standard_output);

    if (end.ended_early) {
        char message[160];
        int len = snprintf(message, sizeof message, "gould pixel data ends early in row %lu of %lu",
                           static_cast<unsigned long>(end.row),
                           static_cast<unsigned long>(header.rows));
        if (end.error != 0 && len > 0) {
            snprintf(message + len, sizeof message - static_cast<size_t>(len), ": %s",
                     strerror(end.error));
        }
        tav_error(message);
    }
    return 0;
}
