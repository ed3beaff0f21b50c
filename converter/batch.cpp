// Converting many files in one run: --batch, and the files dropped onto the
// program in Explorer.  Each file goes through the same conversion as a
// single one; a damaged file is reported, by name, and the next one goes on.
#include "converter/batch.h"

#include <cstdint>
#include <cstdio>

#include "converter/run.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"

int run_gould_batch()
{
    // Every file's image is known before the first is written.
    const TavBatchPlan plan = tav_plan_batch();
    uint32_t failed = 0;
    uint32_t skipped = 0;
    for (const TavBatchFile& file : plan) {
        skipped += file.skip ? 1 : 0;
        failed += !file.convert && !file.skip ? 1 : 0; // the plan said why
    }
    if (tav_dry_run()) {
        tav_print_plan(plan);
        return failed == 0 ? 0 : 1;
    }
    for (const TavBatchFile& file : plan) {
        if (!file.convert) {
            continue;
        }
        try {
            tav_begin_file(file);
            convert_gould(tav_open_read(file.name), stdout);
        } catch (const ProgramEnd&) {
            ++failed; // reported; the batch goes on
        }
    }
    tav_end_batch(static_cast<uint32_t>(plan.size()), failed, skipped);
    return failed == 0 ? 0 : 1;
}

int run_dropped_files()
{
    if (tav_operands().empty()) {
        printf("gould2ppm converts image files written by Gould scanners into PNG images.\n\n"
               "To convert files, drop them onto gould2ppm.exe (or onto a shortcut to it):\n"
               "each one becomes a PNG image beside it.  For every option, run it from a\n"
               "command prompt: gould2ppm --help\n\n"
               "Press Enter to close this window.\n");
        fflush(stdout);
        tav_wait_for_enter();
        return 0;
    }
    const int status = run_gould_batch();
    if (status == 0) {
        const size_t files = tav_operands().size();
        printf("\n%lu file%s converted.\n", static_cast<unsigned long>(files), files == 1 ? "" : "s");
    }
    printf("\nPress Enter to close this window.\n");
    fflush(stdout);
    tav_wait_for_enter();
    return status;
}
