// Converting many files in one run: --batch, and the files dropped onto the
// program in Explorer.  Each file goes through the same conversion as a
// single one; a damaged file is reported, by name, and the next one goes on.
#include "converter/batch.h"

#include <cstdint>
#include <cstdio>
#include <vector>

#include "converter/run.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"

int run_gould_batch(int argc, char** argv)
{
    tav_init(&argc, argv);
    const uint32_t files = static_cast<uint32_t>(argc - 1);
    uint32_t failed = 0;
    for (int i = 1; i < argc; ++i) {
        try {
            tav_begin_file(argv[i]);
            convert_gould(tav_open_read(argv[i]), stdout);
        } catch (const ProgramEnd&) {
            ++failed; // reported; the batch goes on
        }
    }
    tav_end_batch(files, failed);
    return failed == 0 ? 0 : 1;
}

int run_dropped_files(int argc, char** argv)
{
    if (argc < 2) {
        printf("gould2ppm converts image files written by Gould scanners into PNG images.\n\n"
               "To convert files, drop them onto gould2ppm.exe (or onto a shortcut to it):\n"
               "each one becomes a PNG image beside it.  For every option, run it from a\n"
               "command prompt: gould2ppm --help\n\n"
               "Press Enter to close this window.\n");
        fflush(stdout);
        tav_wait_for_enter();
        return 0;
    }
    static char batch[] = "--batch";
    static char format[] = "--format";
    static char png[] = "png";
    static char verbose[] = "--verbose";
    static char end_of_options[] = "--";
    std::vector<char*> args = {argv[0], batch, format, png, verbose, end_of_options};
    args.insert(args.end(), argv + 1, argv + argc);
    args.push_back(nullptr);
    const int status = run_gould_batch(static_cast<int>(args.size() - 1), args.data());
    if (status == 0) {
        printf("\n%d file%s converted.\n", argc - 1, argc == 2 ? "" : "s");
    }
    printf("\nPress Enter to close this window.\n");
    fflush(stdout);
    tav_wait_for_enter();
    return status;
}
