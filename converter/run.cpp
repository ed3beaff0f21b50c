#include "converter/run.h"

#include "gould/gould.h"
#include "imaging/tavrel.h"

#ifndef GOULD2PPM_VERSION
#define GOULD2PPM_VERSION "unknown"
#endif

const TavProgram gould2ppm_program = {
    "gould2ppm",
    "[gouldfile]",
    "Convert a Gould scanner image file to a PPM or PNG image on standard output.\n"
    "With no gouldfile, or when gouldfile is -, read standard input.\n"
    "gould2ppm --info [gouldfile...] prints what each file holds instead,\n"
    "one line a file, and converts nothing.\n"
    "gould2ppm --batch gouldfile... converts each file into an image of its own.\n",
    "  --info [FILE...]  print what each Gould file holds, one line a file, and\n"
    "                    convert nothing; no other option goes with it\n",
    GOULD2PPM_VERSION,
    1,
};

namespace {

// Gray rows of fewer than narrow_cols pixels go narrow_bytes at a time.
const uint32_t narrow_cols = 64;
const uint32_t narrow_bytes = 4096;

// A gray image (color type 1) is declared so before its header, with the
// sample values it holds when a first look can tell them (a regular file,
// and PNG output, which may then take fewer bits a pixel).
void declare_gray_rows(FILE* in, const GouldHeader& header)
{
    if (color_type(header) != 1) {
        return;
    }
    unsigned char levels[256];
    tav_declare_gray(tav_wants_gray_levels() && gould_gray_levels(in, header, levels) ? levels : nullptr);
}

} // namespace

int run_gould2ppm(int argc, char** argv, FILE* standard_input, FILE* standard_output)
{
    tav_set_program(&gould2ppm_program);
    tav_init(&argc, argv);
    return convert_operand(argc, argv, standard_input, standard_output);
}

int convert_operand(int argc, char** argv, FILE* standard_input, FILE* standard_output)
{
    if (argc > 2) {
        tav_usage(gould2ppm_program.synopsis);
    }
    FILE* in = argc == 2 ? tav_open_read(argv[1]) : standard_input;
    convert_gould(in, standard_output);
    return 0;
}

void convert_gould(FILE* in, FILE* standard_output)
{
    const GouldHeader header = read_gould_header(in);
    declare_gray_rows(in, header);
    tav_write_ppm_header(standard_output, header.cols, header.rows, 255, 0);
    const uint32_t type = color_type(header);
    PixelRow row = tav_alloc_row(header.cols, sizeof(Pixel));

    // A row without pixels writes nothing, so an image of zero columns is
    // complete after its header however many rows it claims.
    const uint32_t rows = header.cols != 0 ? header.rows : 0;
    // Rows that need no Pixels: an RGB row straight into the output as its
    // bytes where it is raw PPM, and a gray row as its samples where the
    // output takes them (a gray PNG): read where the PNG keeps an 8-bit
    // row, else into the row's own storage.
    const size_t pixel_size = type != 0 ? gould_pixel_size(type) : 0;
    const bool gray_rows = pixel_size == 1 && tav_takes_gray_rows();
    // Narrow gray rows are read and written many at a time, so that a tall
    // image of few columns does not pay two calls a row: the rows of the
    // pixel data follow each other, so reading cols x n pixels gives the
    // same bytes as n rows.
    const uint32_t narrow_rows = gray_rows && header.cols < narrow_cols ? narrow_bytes / header.cols : 1;
    for (uint32_t r = 0; narrow_rows > 1 && r < rows;) {
        unsigned char samples[narrow_bytes];
        const uint32_t n = rows - r < narrow_rows ? rows - r : narrow_rows;
        read_gould_row_bytes(in, type, samples, header.cols * n);
        tav_write_gray_rows(standard_output, samples, header.cols, n);
        r += n;
    }
    for (uint32_t r = narrow_rows > 1 ? rows : 0; r < rows; ++r) {
        unsigned char* const bytes =
            pixel_size == 3 ? tav_ppm_row_space(standard_output, header.cols, 255, 0) : nullptr;
        if (bytes != nullptr) {
            read_gould_row_bytes(in, type, bytes, header.cols);
            tav_ppm_row_written(header.cols);
        } else if (gray_rows) {
            unsigned char* const space = tav_gray_row_space(standard_output, header.cols);
            unsigned char* const samples = space != nullptr ? space : reinterpret_cast<unsigned char*>(row);
            read_gould_row_bytes(in, type, samples, header.cols);
            if (space != nullptr) {
                tav_gray_row_written(standard_output, header.cols);
            } else {
                tav_write_gray_row(standard_output, samples, header.cols);
            }
        } else {
            // The row's pixels, as header.cols calls of read_gould_pixel
            // give them, a run of the reader's buffer at a time.
            read_gould_row(in, type, row, header.cols);
            tav_write_ppm_row(standard_output, row, header.cols, 255, 0);
        }
    }

    tav_close(in);
    // Pixel data that ended early is reported before the output is closed,
    // so that an output file is not published with the image padded.
    check_gould_pixel_data_end();
    tav_close(standard_output);
}
