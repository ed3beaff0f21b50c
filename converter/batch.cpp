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

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "converter/json.h"
#include "converter/plan.h"
#include "converter/run.h"
#include "converter/workers.h"
#include "imaging/tavrel.h"
#include "imaging/tavrel_unwind.h"
#include "platform/platform.h"

namespace {

// The images that the batch published.
uint32_t published = 0;

// The files of the last batch that were left as they were, their images
// there already.
uint32_t batch_skipped = 0;

// Once the file is open: it is the file planned, and its image is opened
// as the plan said (never over a file without --force), lands where the
// plan said, and never replaces a file of the batch.
void open_image(FILE* input, const BatchFile& file, const BatchPlan& plan)
{
    const TavBatchOptions& options = tav_batch_options();
    // The folders below --output-dir that its path takes, made as needed.
    if (options.output_dir != nullptr && platform_folder_length(file.image.c_str()) > file.image_folder) {
        const int err = platform_make_folders(file.image.c_str(), file.image_folder);
        if (err != 0) {
            tav_errorf(err, "cannot make the folder of '%s'", file.image.c_str());
        }
    }
    PlatformFileId id = {0, 0, 0};
    if (has_identity(FileIdentity(file.volume, file.index)) &&
        (!platform_file_id(input, &id) || id.volume != file.volume || id.index != file.index)) {
        tav_errorf(0, "not converted: '%s' is another file than when the batch began", file.name);
    }
    tav_open_batch_image(file.image.c_str(), options.force);
    // The folder that the plan knew, unless it was still to be made (which
    // platform_make_folders checks itself).
    PlatformImageId landing;
    const bool planned_folder = file.image_key.find(platform_separator()) == std::string::npos;
    if (planned_folder && platform_output_landing(&landing) &&
        (landing.folder.volume != file.folder_volume || landing.folder.index != file.folder_index ||
         landing.key != file.image_key)) {
        tav_errorf(0, "cannot write '%s': it is now another place than when the batch began", file.image.c_str());
    }
    PlatformFileId replaced = {0, 0, 0};
    if (platform_output_id(&replaced) && known_file(plan, FileIdentity(replaced.volume, replaced.index)) != nullptr) {
        tav_errorf(0, "cannot write '%s': it is now a file of the batch", file.image.c_str());
    }
}

// Converts one file of the plan; false when it failed (it is reported, and
// the batch goes on).  Once its image is published, and the signals that
// the publish held are let through (standard error may be a pipe that
// nobody reads), -v names it.
bool convert_file(const BatchFile& file, const BatchPlan& plan, uint32_t files, std::string* reports = nullptr)
{
    tav_begin_batch_file(file.name);
    const TavBatchOptions& options = tav_batch_options();
    if (options.progress) {
        char place[32];
        snprintf(place, sizeof place, "[%lu/%lu] ", static_cast<unsigned long>(file.place),
                 static_cast<unsigned long>(files));
        tav_progress(place, file.name);
    }
    bool converted = false;
    try {
        FILE* const in = tav_open_read(file.name);
        open_image(in, file, plan);
        convert_gould(in, stdout);
        converted = true;
    } catch (const ProgramEnd&) {
    }
    tav_end_batch_files();
    // What was said of the file, held for its results (a worker's are
    // held for the batch, which takes them when the file is done).
    if (reports != nullptr) {
        const std::string said = tav_take_lines();
        tav_write_lines(said);
        *reports += said;
    }
    if (converted) {
        ++published;
        if (options.verbose) {
            tav_note("%s -> %s", file.name, file.image.c_str());
        }
    }
    return converted;
}

// A worker that -j started: the whole plan, then each file that the batch
// gives it as it becomes free, each then said done.
int run_worker()
{
    BatchPlan plan;
    bool all = true;
    const bool whole = worker_plan(&plan);
    for (const BatchFile* file = whole ? worker_next(plan) : nullptr; file != nullptr; file = worker_next(plan)) {
        const bool converted = convert_file(*file, plan, static_cast<uint32_t>(plan.files.size()));
        all = all && converted;
        worker_done(*file, converted);
    }
    worker_lines();
    return all ? 0 : 1;
}

// What became of a file, for its results: the state, and the reason that
// the batch gave on standard error (each line's text after the file's
// name, the lines joined by "; ").
enum FileState { state_planned, state_converted, state_skipped, state_exists, state_refused, state_failed };

const char* const state_names[] = {"planned", "converted", "skipped", "exists", "refused", "failed"};

std::string reason_of(const BatchFile& file, const std::string& reports)
{
    const std::string prefix = std::string("gould2ppm: ") + tav_quoted(file.name) + ": ";
    std::string reason;
    for (size_t at = 0; at < reports.size();) {
        size_t end = reports.find('\n', at);
        end = end == std::string::npos ? reports.size() : end;
        std::string line = reports.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 11, "gould2ppm: ") != 0) {
            continue; // a -v line
        }
        line.erase(0, line.compare(0, prefix.size(), prefix) == 0 ? prefix.size() : 11);
        reason += (reason.empty() ? "" : "; ") + line;
    }
    return reason;
}

// One JSON object a line on standard output for each file of the plan,
// then the summary; and the list of --not-converted, the names of the files
// that were not, each ended by NUL.
void write_results(const BatchPlan& plan, const std::vector<bool>& converted,
                   const std::vector<std::string>& reports, bool dry_run, uint32_t files)
{
    const TavBatchOptions& options = tav_batch_options();
    std::string list;
    uint32_t counts[6] = {};
    for (const BatchFile& file : plan.files) {
        const FileState state = file.again || file.skip ? state_skipped
                                : !file.convert && file.exists && !file.image.empty() ? state_exists
                                : !file.convert ? state_refused
                                : dry_run ? state_planned
                                : converted[file.place] ? state_converted
                                                        : state_failed;
        counts[state] += file.again ? 0 : 1;
        if (state == state_exists || state == state_refused || state == state_failed) {
            list.append(file.name, strlen(file.name) + 1);
        }
        if (options.json) {
            const std::string reason = reason_of(file, file.reports + reports[file.place]);
            tav_printf("{\"name\": %s, \"image\": %s, \"state\": \"%s\", \"exists\": %s, \"reason\": %s}\n",
                   json_string(file.name).c_str(), file.image.empty() ? "null" : json_string(file.image.c_str()).c_str(),
                   state_names[state], file.exists ? "true" : "false",
                   reason.empty() ? "null" : json_string(reason.c_str()).c_str());
        }
    }
    if (options.json) {
        tav_printf("{\"summary\": true, \"files\": %lu, \"planned\": %lu, \"converted\": %lu, \"skipped\": %lu, "
               "\"not_converted\": %lu, \"left_aside\": %lu}\n",
               static_cast<unsigned long>(files), static_cast<unsigned long>(counts[state_planned]),
               static_cast<unsigned long>(counts[state_converted]), static_cast<unsigned long>(counts[state_skipped]),
               static_cast<unsigned long>(counts[state_exists] + counts[state_refused] + counts[state_failed]),
               static_cast<unsigned long>(plan.left_aside));
        errno = 0;
        if (fflush(stdout) != 0 || ferror(stdout)) {
            tav_report(errno, "cannot write output");
        }
    }
    if (options.not_converted != nullptr && !dry_run) {
        int err = 0;
        FILE* out = platform_open_write(options.not_converted, &err);
        errno = 0;
        if (out == nullptr || fwrite(list.data(), 1, list.size(), out) != list.size() || fclose(out) != 0) {
            tav_report(out == nullptr ? err : errno, "cannot write '%s'", options.not_converted);
        }
    }
}

} // namespace

int run_gould_batch()
{
    if (tav_batch_options().worker) {
        return run_worker();
    }
    published = 0;
    const TavBatchOptions& options = tav_batch_options();
    if (options.json) {
        tav_hold_lines(); // each file's lines, for its results, then written out
    }
    // Every file's image is known before the first is written.
    const BatchPlan plan = plan_batch();
    uint32_t files = 0;
    uint32_t failed = 0;
    uint32_t skipped = 0;
    uint32_t to_convert = 0;
    for (const BatchFile& file : plan.files) {
        files += file.again ? 0 : 1; // a file named again is one file
        skipped += file.skip ? 1 : 0;
        failed += !file.convert && !file.skip && !file.again ? 1 : 0; // the plan said why
        to_convert += file.convert ? 1 : 0;
    }
    std::vector<std::string> reports(plan.files.size() + 1);
    std::vector<bool> converted(plan.files.size() + 1, false);
    if (plan.nothing_found) {
        tav_release_lines();
        write_results(plan, converted, reports, options.dry_run, 0);
        return 1;
    }
    if (options.dry_run) {
        tav_release_lines();
        if (options.json) {
            write_results(plan, converted, reports, true, files);
        } else {
            print_plan(plan);
        }
        return failed == 0 ? 0 : 1;
    }
    const bool by_workers =
        options.jobs >= 2 && to_convert >= 2 && run_workers(plan, &failed, &published, &reports, &converted);
    if (!by_workers) {
        for (const BatchFile& file : plan.files) {
            if (file.convert) {
                const bool ok =
                    convert_file(file, plan, static_cast<uint32_t>(plan.files.size()), &reports[file.place]);
                converted[file.place] = ok;
                failed += ok ? 0u : 1u; // reported; the batch goes on
            }
        }
    }
    batch_skipped = skipped;
    tav_release_lines(); // the summary, and what follows, as they come
    tav_progress(nullptr, nullptr);
    // What the walks left aside, their names saying another format.
    const std::string aside = plan.left_aside == 0 ? "" : ", " + std::to_string(plan.left_aside) + " left aside";
    if (skipped != 0) {
        tav_report(0, "%lu of %lu files converted, %lu skipped (their images exist), %lu not converted%s",
                   static_cast<unsigned long>(files - failed - skipped), static_cast<unsigned long>(files),
                   static_cast<unsigned long>(skipped), static_cast<unsigned long>(failed), aside.c_str());
    } else if (failed != 0) {
        tav_report(0, "%lu of %lu files not converted%s", static_cast<unsigned long>(failed),
                   static_cast<unsigned long>(files), aside.c_str());
    } else if (options.progress) {
        // A person at the terminal hears of a batch that went well too.
        tav_report(0, "%lu file%s converted%s", static_cast<unsigned long>(files), files == 1 ? "" : "s",
                   aside.c_str());
    }
    write_results(plan, converted, reports, false, files);
    if (by_workers) {
        platform_output_next(); // a console event that ended the workers ends this program now
    }
    return failed == 0 ? 0 : 1;
}

int run_dropped_files()
{
    if (tav_operands().empty()) {
        tav_printf("gould2ppm converts image files written by Gould scanners into PNG images.\n\n"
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
        tav_printf("\n%lu file%s converted", static_cast<unsigned long>(published), published == 1 ? "" : "s");
        if (batch_skipped != 0) {
            tav_printf(", %lu left as %s (%s image%s there already)", static_cast<unsigned long>(batch_skipped),
                   batch_skipped == 1 ? "it was" : "they were", batch_skipped == 1 ? "its" : "their",
                   batch_skipped == 1 ? " is" : "s are");
        }
        tav_printf(".\n");
    }
    tav_printf("\nPress Enter to close this window.\n");
    fflush(stdout);
    tav_wait_for_enter();
    return status;
}
