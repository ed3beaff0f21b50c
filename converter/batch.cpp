// Converting many files in one run: --batch, and the files dropped onto the
// program in Explorer.  Each file goes through the same conversion as a
// single one; a damaged file is reported, by name, and the next one goes on.
#include "converter/batch.h"

#include <cstdint>
#include <cstdio>

#include "converter/run.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"

namespace {

// The files of the last batch that were left as they were, their images
// there already.
uint32_t batch_skipped = 0;

// Converts one file of the plan; false when it failed (it is reported, and
// the batch goes on).
bool convert_file(const TavBatchFile& file)
{
    try {
        tav_begin_file(file);
        convert_gould(tav_open_read(file.name), stdout);
        return true;
    } catch (const ProgramEnd&) {
        return false;
    }
}

// A worker that -j started: the files it is given, each then said done.
int run_worker()
{
    const TavBatchPlan plan = tav_worker_plan();
    bool all = true;
    for (const TavBatchFile& file : plan) {
        const bool converted = convert_file(file);
        all = all && converted;
        tav_worker_done(file, converted);
    }
    tav_end_batch(static_cast<uint32_t>(plan.size()), all ? 0 : 1, 0);
    return all ? 0 : 1;
}

} // namespace

int run_gould_batch()
{
    if (tav_batch_worker()) {
        return run_worker();
    }
    // Every file's image is known before the first is written.
    const TavBatchPlan plan = tav_plan_batch();
    uint32_t files = 0;
    uint32_t failed = 0;
    uint32_t skipped = 0;
    uint32_t to_convert = 0;
    for (const TavBatchFile& file : plan) {
        files += file.again ? 0 : 1; // a file named again is one file
        skipped += file.skip ? 1 : 0;
        failed += !file.convert && !file.skip && !file.again ? 1 : 0; // the plan said why
        to_convert += file.convert ? 1 : 0;
    }
    if (tav_dry_run()) {
        tav_print_plan(plan);
        return failed == 0 ? 0 : 1;
    }
    if (tav_jobs() < 2 || to_convert < 2 || tav_run_workers(plan, &failed) == 0) {
        for (const TavBatchFile& file : plan) {
            if (file.convert && !convert_file(file)) {
                ++failed; // reported; the batch goes on
            }
        }
    }
    batch_skipped = skipped;
    tav_end_batch(files, failed, skipped);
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
        // Dropped again, what has its image already is left as it is.
        const uint32_t files = tav_batch_converted();
        printf("\n%lu file%s converted", static_cast<unsigned long>(files), files == 1 ? "" : "s");
        if (batch_skipped != 0) {
            printf(", %lu left as %s (%s image%s there already)", static_cast<unsigned long>(batch_skipped),
                   batch_skipped == 1 ? "it was" : "they were", batch_skipped == 1 ? "its" : "their",
                   batch_skipped == 1 ? " is" : "s are");
        }
        printf(".\n");
    }
    printf("\nPress Enter to close this window.\n");
    fflush(stdout);
    tav_wait_for_enter();
    return status;
}
