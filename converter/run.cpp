#include "converter/run.h"

#include "converter/options.h"
#include "gould/gould.h"
#include "imaging/tavrel.h"

namespace {

// A gray image (color type 1) is declared so before its header, with the
// sample values it holds when a first look can tell them (a regular file,
// and PNG output, which may then take fewer bits a pixel).
void declare_gray_rows(GouldReader* reader, const GouldHeader& header)
{
    if (color_type(header) != gould_color_gray) {
        return;
    }
    unsigned char levels[256];
    tav_declare_gray(tav_wants_gray_levels() && gould_gray_levels(reader, header, levels) ? levels : nullptr);
}

// The colors of another image, when the same first look finds 256 or
// fewer: a PNG of a palette.
void declare_colors(GouldReader* reader, const GouldHeader& header)
{
    uint32_t colors[256];
    unsigned count = 0;
    if (color_type(header) >= gould_color_two_byte && tav_wants_gray_levels() && gould_colors(reader, header, tav_colors_worth(header.cols, header.rows), colors, &count)) {
        tav_declare_colors(colors, count);
    }
}

} // namespace

int run_gould2ppm(int argc, char** argv, FILE* standard_input, FILE* standard_output)
{
    tav_set_program(program_name);
    Options options;
    read_options(&argc, argv, &options);
    tav_init(options.image);
    return convert_operand(argc, argv, standard_input, standard_output);
}

int convert_operand(int argc, char** argv, FILE* standard_input, FILE* standard_output)
{
    if (argc > 2) {
        tav_usage(program_synopsis);
    }
    FILE* in = argc == 2 ? tav_open_read(argv[1]) : standard_input;
    convert_gould(in, standard_output, false);
    return 0;
}

void convert_gould(FILE* in, FILE* standard_output, bool whole_or_nothing)
{
    const GouldHeader header = read_gould_header(in);
    if (whole_or_nothing) {
        check_gould_pixel_data_length(in, header); // a batch writes nothing that it will not publish
    }
    GouldReader reader;
    gould_start_pixels(&reader, in, header);
    declare_gray_rows(&reader, header);
    declare_colors(&reader, header);
    tav_write_ppm_header(standard_output, header.cols, header.rows, 255, 0);
    const uint32_t type = color_type(header);
    PixelRow row = tav_alloc_row(header.cols, sizeof(Pixel));

    // A row without pixels writes nothing, so an image of zero columns is
    // complete after its header however many rows it claims.
    const uint32_t rows = header.cols != 0 ? header.rows : 0;
    // Rows whose pixels the reader gives as bytes (RGB, gray) go as bytes
    // where the output takes them, as many at a time as it takes (the rows
    // of the pixel data follow each other, so reading cols x n pixels gives
    // the same bytes as n rows); else, and for other types, as the Pixels
    // of header.cols calls of read_gould_pixel, a run of the reader's buffer
    // at a time.
    const size_t pixel_size = type != gould_color_none ? gould_pixel_size(type) : 0;
    bool as_bytes = pixel_size == 3 || pixel_size == 1;
    const TavRowForm form = pixel_size == 3 ? tav_row_rgb : tav_row_gray;
    for (uint32_t r = 0; r < rows;) {
        uint32_t n = rows - r;
        // Rows whole in the reader's buffer, where the writer reads them
        // there.
        const unsigned char* const held = as_bytes ? gould_rows_held(&reader, type, header.cols, &n) : nullptr;
        if (held != nullptr && tav_write_rows(standard_output, form, held, header.cols, n)) {
            gould_take_rows(&reader, type, header.cols, n);
            r += n;
            continue;
        }
        n = rows - r;
        unsigned char* const space = as_bytes ? tav_row_space(standard_output, form, header.cols, &n) : nullptr;
        as_bytes = space != nullptr; // an output that takes no such row takes none of the image
        if (space != nullptr) {
            read_gould_row_bytes(&reader, type, space, header.cols * n);
            tav_row_written(standard_output);
            r += n;
        } else {
            read_gould_row(&reader, type, row, header.cols);
            tav_write_ppm_row(standard_output, row, header.cols, 255, 0);
            ++r;
        }
    }

    tav_close(in);
    // Pixel data that ended early is reported before the output is closed,
    // so that an output file is not published with the image padded.
    check_gould_pixel_data_end(reader);
    tav_close(standard_output);
}

bool is_image_of(FILE* in, const char* image, TavFormat format)
{
    const GouldHeader header = read_gould_header(in);
    check_gould_pixel_data_length(in, header);
    int err = 0;
    FILE* existing = tav_open_existing_image(image, &err);
    if (existing == nullptr) {
        return false;
    }
    TavImageRead read;
    const bool whole = tav_read_image(existing, &read);
    fclose(existing);
    if (!whole || read.png != (format == tav_format_png) || read.cols != header.cols || read.rows != header.rows) {
        return false;
    }
    if (!tav_verifies()) {
        return true;
    }
    // The file's pixels, as its conversion would give them to the writers.
    const uint32_t type = color_type(header);
    PixelRow row = tav_alloc_row(header.cols, sizeof(Pixel));
    TavDigest pixels;
    GouldReader reader;
    gould_start_pixels(&reader, in, header);
    for (uint32_t r = 0; r < header.rows && header.cols != 0; ++r) {
        read_gould_row(&reader, type, row, header.cols);
        tav_digest_pixels(&pixels, row, header.cols);
    }
    check_gould_pixel_data_end(reader);
    return tav_digests_equal(pixels, read.digest);
}
