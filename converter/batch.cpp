// Converting many files in one run: --batch, and the files dropped onto the
// program in Explorer.  First the plan (converter/plan.h), then its
// execution: each file that the plan converts goes through the same
// conversion as a single one, into the image that the plan named, written
// and published exactly as -o writes one, here or in the workers of -j
// (converter/workers.h).  A file's failure ends its conversion, not the
// batch: the loop catches the end that tav_end throws, and the next file
// begins with what the failed one left released.  Memory stays that of one
// file, and the plan's record of each (a few hundred bytes).
#include "converter/batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "converter/plan.h"
#include "converter/progress.h"
#include "converter/results.h"
#include "converter/run.h"
#include "converter/workers.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"
#include "platform/platform.h"

namespace {

// Once the file is open: it is the file planned, and its image is opened
// as the plan said (never over a file without --force), lands where the
// plan said, and never replaces a file of the batch.
void open_image(const Options& options, FILE* input, const BatchFile& file, const BatchImage& image,
                const BatchPlan& plan)
{
    // Below --output-dir, every folder of the image's path, from the
    // output folder that the plan checked down, never through a link, each
    // made where it is missing.
    if (options.output_dir != nullptr) {
        const int err = platform_make_folders(image.name.c_str(), image.folders, plan.output_dir, true);
        if (err == platform_folder_changed) {
            tav_fail(tav_reason_changed, 0,
                     "cannot write '%s': the output folder is now another place than when the batch began",
                     image.name.c_str());
        }
        if (err != 0) {
            tav_fail(tav_reason_cannot_write, err, "cannot make the folder of '%s'", image.name.c_str());
        }
    }
    PlatformFileId id = {{0, 0}, 0};
    if (has_identity(file.id) && (!platform_file_id(input, &id) || id.identity != file.id)) {
        tav_fail(tav_reason_changed, 0, "not converted: '%s' is another file than when the batch began", file.name);
    }
    tav_open_batch_image(image.name.c_str(), options.force);
    // The folder that the plan knew, unless it was still to be made (which
    // platform_make_folders checks itself).
    PlatformImageId landing;
    const bool planned_folder = image.key.find(platform_separator()) == std::string::npos;
    if (planned_folder && platform_output_landing(tav_output_file(), &landing) &&
        !lands_as_planned(plan, file, image, landing)) {
        tav_fail(tav_reason_changed, 0, "cannot write '%s': it is now another place than when the batch began", image.name.c_str());
    }
    PlatformFileId replaced = {{0, 0}, 0};
    if (platform_output_id(tav_output_file(), &replaced) && is_batch_file(plan, replaced.identity)) {
        tav_fail(tav_reason_collides, 0, "cannot write '%s': it is now a file of the batch", image.name.c_str());
    }
}

// -O DIR, where it is missing: made with its parents before the plan looks
// at it, as the folders below it are made, from the nearest folder that
// exists, each relative to the one above it and never through a link
// planted there (mkdir -p).  False, with the report, when it cannot be.
bool make_output_dir(const char* dir)
{
    PlatformFileId id;
    if (platform_input_id(dir, &id) == EISDIR) {
        return true;
    }
    // The name as a folder's, its last separator after it, and the nearest
    // folder above it that exists: its first `from` bytes.
    std::string name = dir;
    if (platform_folder_length(name.c_str()) != name.size()) {
        name += platform_separator();
    }
    size_t from = name.size();
    int err = ENOENT;
    while (from != 0) {
        const std::string up = name.substr(0, from - 1);
        from = platform_folder_length(up.c_str());
        if (from == up.size() + 1) {
            break; // the root, or a drive
        }
        const std::string folder = from != 0 ? name.substr(0, from) : std::string(".");
        err = platform_input_id(folder.c_str(), &id);
        if (err == EISDIR) {
            err = platform_make_folders(name.c_str(), from, id.identity, false);
            break;
        }
        if (err == 0) {
            err = ENOTDIR; // a file stands where a folder would be
            break;
        }
    }
    if (err != 0) {
        tav_report(err == platform_folder_changed ? ELOOP : err, "cannot make the output folder '%s'", dir);
        return false;
    }
    return true;
}

// --skip-existing: whether the file at the image's name is left as it is,
// a whole image of the file; else, with --force, it is replaced (the file
// read again from its start), and without it the file is not converted.
bool leave_image(const Options& options, FILE* in, const BatchFile& file, const BatchImage& image)
{
    if (is_image_of(in, image.name.c_str(), options.image.format)) {
        return true;
    }
    if (!options.force) {
        tav_fail(tav_reason_not_image, 0,
                 "not converted: '%s' exists but is not a whole image of it%s (--force replaces it)",
                 image.name.c_str(), options.image.verify ? " with its pixels" : "");
    }
    if (!tav_seek(in, 0)) {
        tav_fail(tav_reason_cannot_read, errno, "cannot read '%s' again to replace '%s'", file.name, image.name.c_str());
    }
    return false;
}

// Converts one file of the plan, and gives its result: a failure is
// reported, and the batch goes on.  Once its image is published, and the
// signals that the publish held are let through (standard error may be a
// pipe that nobody reads), -v names it.
FileResult convert_file(const Options& options, const BatchFile& file, const BatchPlan& plan, Progress* progress)
{
    tav_begin_batch_file(file.name);
    progress_show(progress, progress->done + 1, file.name);
    bool converted = false;
    bool left = false;
    const BatchImage image = batch_image(options, file);
    try {
        FILE* const in = tav_open_read(file.name);
        left = file.skip && leave_image(options, in, file, image);
        if (!left) {
            open_image(options, in, file, image, plan);
            convert_gould(in, stdout, true);
            converted = true;
        }
    } catch (const ProgramEnd&) {
    }
    tav_end_batch_files();
    if (left) {
        return {state_skipped, tav_reason_none, std::string()};
    }
    if (!converted) {
        // The report that ended it says why (an interruption, once the
        // batch is interrupted).  A file that stands at its image's name,
        // and is kept, leaves it in state exists.
        const TavFailure failure = tav_take_failure();
        const bool kept = failure.reason == tav_reason_exists || failure.reason == tav_reason_not_image;
        return {kept ? state_exists : state_failed, failure.reason, failure.text};
    }
    if (options.verbose) {
        tav_note("%s -> %s", file.name, image.name.c_str());
    }
    return {state_converted, tav_reason_none, std::string()};
}

// A worker that -j started: the whole plan, then each file that the batch
// gives it as it becomes free, each then said done.
int run_worker()
{
    BatchPlan plan;
    Options options;
    bool all = true;
    const bool whole = worker_plan(&options, &plan);
    for (const BatchFile* file = whole ? worker_next(plan) : nullptr; file != nullptr; file = worker_next(plan)) {
        Progress none; // a worker's batch shows it
        const FileResult result = convert_file(options, *file, plan, &none);
        all = all && result.state == state_converted;
        worker_done(*file, result);
    }
    worker_lines();
    return all ? 0 : 1;
}

// The summary on standard error: what became of the batch's files.
void report_summary(const Options& options, const BatchResults& results, uint32_t files, bool interrupted)
{
    const uint32_t failed = results_not_converted(results);
    const uint32_t skipped = results.counts[state_skipped];
    // What the walks left aside, their names saying another format.
    const uint32_t left_aside = results.counts[state_left_aside];
    const std::string aside = left_aside == 0 ? ""
                              : ", " + std::to_string(left_aside) + " left aside" +
                                    (options.verbose || options.mode == mode_dropped ? "" : " (-v names them)");
    const uint32_t unstarted = results.counts[state_not_started];
    const std::string ended =
        !interrupted ? ""
                     : "interrupted, " + std::to_string(unstarted) + " file" + (unstarted == 1 ? "" : "s") +
                           " not started: ";
    if (skipped != 0) {
        tav_report(0, "%s%lu of %lu files converted, %lu skipped (their images exist), %lu not converted%s",
                   ended.c_str(), static_cast<unsigned long>(files - failed - skipped),
                   static_cast<unsigned long>(files), static_cast<unsigned long>(skipped),
                   static_cast<unsigned long>(failed), aside.c_str());
    } else if (failed != 0) {
        tav_report(0, "%s%lu of %lu files not converted%s", ended.c_str(), static_cast<unsigned long>(failed),
                   static_cast<unsigned long>(files), aside.c_str());
    } else if (options.progress) {
        // A person at the terminal hears of a batch that went well too.
        tav_report(0, "%lu file%s converted%s", static_cast<unsigned long>(files), files == 1 ? "" : "s",
                   aside.c_str());
    }
    // How to go on where images stand at their names already: one line for
    // them all, where each file's report said only that its image exists.
    const uint32_t existing = results.reasons[tav_reason_exists];
    if (existing != 0) {
        tav_report(0, "%lu image%s already: --skip-existing leaves %s, --force replaces %s",
                   static_cast<unsigned long>(existing), existing == 1 ? " exists" : "s exist",
                   existing == 1 ? "it" : "them", existing == 1 ? "it" : "them");
    }
}

// The batch, its results counted in *results: its status.
int run_batch(const Options& options, BatchResults* batch_results)
{
    BatchResults& results = *batch_results;
    if (options.output_dir != nullptr && !options.dry_run && !make_output_dir(options.output_dir)) {
        return 1;
    }
    // Every file's image is known before the first is written.
    const BatchPlan plan = plan_batch(options);
    uint32_t files = 0;
    uint32_t to_convert = 0;
    for (const BatchFile& file : plan.files) {
        files += file.again ? 0 : 1; // a file named again is one file
        to_convert += file.convert ? 1 : 0;
    }
    // The plan's decisions, at once: a file left aside, refused, or left
    // as it is.
    for (const char* name : plan.left_aside) {
        results_aside(&results, options, name);
    }
    if (plan.nothing_found) {
        results_end(&results, options, plan, 0, false);
        return 1;
    }
    for (const BatchFile& file : plan.files) {
        if (!file.convert || options.dry_run) {
            results_add(&results, options, file, planned_result(file));
        }
    }
    if (options.dry_run) {
        if (!options.json) {
            print_plan(options, plan);
        }
        const bool written = results_end(&results, options, plan, files, false);
        return written && results_not_converted(results) == 0 ? 0 : 1;
    }
    if (plan.list_refused) {
        return 1; // the plan said why: nothing is converted without its results
    }
    // A signal from here on ends the file being converted, then the batch,
    // with every result written.
    platform_defer_interruption();
    Progress progress = progress_begin(options, plan);
    const bool by_workers = options.jobs >= 2 && to_convert >= 2 && run_workers(options, plan, &progress, &results);
    if (!by_workers) {
        for (const BatchFile& file : plan.files) {
            if (!file.convert) {
                continue;
            }
            platform_output_next(); // a signal that the last publish held comes now
            if (platform_interrupted()) {
                results_add(&results, options, file, {state_not_started, tav_reason_interrupted, std::string()});
                continue;
            }
            results_add(&results, options, file, convert_file(options, file, plan, &progress));
            progress_done(&progress, file);
        }
    }
    const bool interrupted = platform_interrupted();
    tav_progress(nullptr, nullptr);
    report_summary(options, results, files, interrupted);
    const bool written = results_end(&results, options, plan, files, interrupted);
    platform_end_interrupted(); // as the signal would have ended it, once the results are out
    if (by_workers) {
        platform_output_next(); // a console event that ended the workers ends this program now
    }
    return written && results_not_converted(results) == 0 ? 0 : 1;
}

} // namespace

int run_gould_batch(const Options& options)
{
    if (options.worker) {
        return run_worker();
    }
    BatchResults results;
    return run_batch(options, &results);
}

int run_dropped_files(const Options& options)
{
    if (options.operands.empty()) {
        tav_printf("gould2ppm converts image files written by Gould scanners into PNG images.\n\n"
               "To convert files, drop them onto gould2ppm.exe (or onto a shortcut to it):\n"
               "each one becomes a PNG image beside it.  For every option, run it from a\n"
               "command prompt: gould2ppm --help\n\n"
               "Press Enter to close this window.\n");
        fflush(stdout);
        tav_wait_for_enter();
        return 0;
    }
    BatchResults results;
    results.keep_names = true;
    const int status = run_batch(options, &results);
    const uint32_t published = results.counts[state_converted];
    const uint32_t batch_skipped = results.counts[state_skipped];
    // Dropped again, what has its image already is left as it is.
    tav_printf("\n%lu file%s converted", static_cast<unsigned long>(published), published == 1 ? "" : "s");
    if (batch_skipped != 0) {
        tav_printf(", %lu left as %s (%s image%s there already)", static_cast<unsigned long>(batch_skipped),
                   batch_skipped == 1 ? "it was" : "they were", batch_skipped == 1 ? "its" : "their",
                   batch_skipped == 1 ? " is" : "s are");
    }
    tav_printf(".\n");
    // The files that were not converted, by what became of them, each by
    // its name below the folder that the files were dropped from, sorted.
    std::string common = options.operands[0];
    common.resize(platform_folder_length(common.c_str()));
    for (const char* operand : options.operands) {
        size_t same = 0;
        while (same < common.size() && operand[same] == common[same]) {
            ++same;
        }
        common.resize(platform_folder_length(common.substr(0, same).c_str()));
    }
    const std::pair<FileState, const char*> lists[] = {
        {state_skipped, "Left as they were, their images there already:"},
        {state_left_aside, "Left aside, their names saying another kind of file:"},
        {state_exists, "Not converted, a file standing at their images' names:"},
        {state_refused, "Not converted:"},
        {state_failed, "Not converted:"},
        {state_not_started, "Not started:"},
    };
    std::vector<std::string> not_converted;
    for (const auto& list : lists) {
        std::vector<std::string> names = results.names[list.first];
        if (list.first == state_refused) {
            not_converted = names; // one list with the failed
            continue;
        }
        if (list.first == state_failed) {
            names.insert(names.end(), not_converted.begin(), not_converted.end());
        }
        if (names.empty()) {
            continue;
        }
        std::sort(names.begin(), names.end());
        tav_printf("\n%s\n", list.second);
        for (const std::string& name : names) {
            const bool below = name.compare(0, common.size(), common) == 0;
            tav_printf("  %s\n", tav_quoted(below ? name.c_str() + common.size() : name.c_str()));
        }
    }
    tav_printf("\nPress Enter to close this window.\n");
    fflush(stdout);
    tav_wait_for_enter();
    return status;
}
