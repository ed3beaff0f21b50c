// The results of a batch: converter/results.h.
#include "converter/results.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "converter/json.h"
#include "imaging/tavrel.h"
#include "platform/platform.h"

// Each file's result is turned into tallies, an optional line of JSON and an entry in the list of
// files not converted, all gathered in one BatchResults. Results come in one at a time through
// results_add, or results_aside for a name left aside, and results_end must come last, since it
// prints the totals and publishes the list gathered until then. A failed write to standard output
// is remembered in `unwritten` and turns the final answer false. The state names here are also the
// words the JSON lines carry.
const char* file_state_name(FileState state)
{
    switch (state) {
    case state_planned:
        return "planned";
    case state_converted:
        return "converted";
    case state_skipped:
        return "skipped";
    case state_exists:
        return "exists";
    case state_refused:
        return "refused";
    case state_failed:
        return "failed";
    case state_not_started:
        return "not started";
    case state_left_aside:
        return "left aside";
    }
    // Reached only by a value that is none of the enumerators.
    return "failed";
}

namespace {

// Both the list and the summary's count choose their states here. Skipped, left aside and still
// planned files are not among them.
bool not_converted(FileState state)
{
    return state == state_exists || state == state_refused || state == state_failed || state == state_not_started;
}

// A line of standard output, written out at once so that a batch that is
// ended holds every line of the files that ended; a failure is reported
// once.
void put_line(BatchResults* results, const std::string& line)
{
    // Cleared first, so that the report cannot carry an error left by an earlier call.
    errno = 0;
    // The line goes through "%s" because a file's name may hold a percent sign. ferror stays set
    // after a failure, so later lines land here too, and `unwritten` keeps them from reporting
    // again.
    if (tav_printf("%s", line.c_str()) < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        if (!results->unwritten) {
            tav_report(errno, "cannot write output");
        }
        results->unwritten = true;
    }
}

// The list, published whole as -o publishes a file: never a file of the
// batch, nor where an image of it lands (the plan checked the name; this
// checks what was opened).  False, with the report, when it was not.
bool publish_list(const Options& options, const char* name, const std::string& list, const BatchPlan& plan)
{
    FILE* out = nullptr;
    PlatformOutput* output = nullptr;
    PlatformOutputStep step;
    int err = platform_output_open(name, platform_output_named, &output, &out, &step);
    PlatformFileId id = {{0, 0}, 0};
    PlatformImageId landing;
    const BatchFile* image_of = nullptr;
    if (err == 0 && platform_output_landing(output, &landing)) {
        // has_image is tested first because batch_image may only be asked about a file that has an
        // image. The folder comes next, which spares building a name for each file that lands
        // elsewhere.
        for (const BatchFile& file : plan.files) {
            // Its name is looked at only where its folder is the one.
            if (file.has_image && plan.folders[file.folder] == landing.folder &&
                lands_as_planned(plan, file, batch_image(options, file), landing)) {
                image_of = &file;
                break;
            }
        }
    }
    const bool input = err == 0 && platform_output_id(output, &id) && is_batch_file(plan, id.identity);
    if (input || image_of != nullptr) {
        // Tested before the image, since image_of may be nullptr when the list is a file of the
        // batch.
        if (input) {
            tav_report(0, "cannot write the list '%s': it is now a file of the batch", name);
        } else {
            tav_report(0, "cannot write the list '%s': it is now the image of '%s'", name, image_of->name);
        }
        fclose(out);
        platform_output_discard(output);
        return false;
    }
    // Cleared so that a short write that sets no errno is reported as EIO, not as an older error.
    errno = 0;
    if (err == 0 && (platform_output_begin(output) != 0 || fwrite(list.data(), 1, list.size(), out) != list.size() ||
                     fflush(out) != 0)) {
        err = errno != 0 ? errno : EIO;
    }
    // The stream is closed even after a failed write, but the first error is the one kept. A close
    // that fails counts too, as it can be the first to tell of lost bytes.
    if (out != nullptr && fclose(out) != 0 && err == 0) {
        err = errno != 0 ? errno : EIO;
    }
    // Published only once every byte is written and the stream closed; otherwise the output is
    // discarded.
    if (err == 0) {
        err = platform_output_publish(output);
    } else {
        platform_output_discard(output);
    }
    if (err != 0) {
        tav_report(err, "cannot write '%s'", name);
        return false;
    }
    return true;
}

} // namespace

void results_add(BatchResults* results, const Options& options, const BatchFile& file, const FileResult& result)
{
    results->counts[result.state] += file.again ? 0 : 1; // a file named again is one file
    results->reasons[result.reason] += file.again ? 0 : 1;
    if (results->keep_names && !file.again) {
        results->names[result.state].push_back(file.name);
    }
    if (not_converted(result.state)) {
        // The NUL is appended with the name and ends it, so a name holding a newline stays one
        // entry: "a.gould" adds 8 bytes.
        results->list.append(file.name, strlen(file.name) + 1);
    }
    if (!options.json) {
        return;
    }
    const char* const code = tav_reason_code(result.reason);
    // A file named again still gets its own line, though the counts pass over it. Names and
    // reasons are free text and go through json_string, while states and codes are put between
    // quotes as they are.
    put_line(results, "{\"name\": " + json_string(file.name) +
                          ", \"image\": " + (!file.has_image ? "null" : json_string(batch_image(options, file).name.c_str())) +
                          ", \"state\": \"" + file_state_name(result.state) +
                          "\", \"exists\": " + (file.exists ? "true" : "false") +
                          ", \"code\": " + (code == nullptr ? "null" : "\"" + std::string(code) + "\"") +
                          ", \"reason\": " + (result.text.empty() ? "null" : json_string(result.text.c_str())) +
                          "}\n");
}

void results_aside(BatchResults* results, const Options& options, const char* name)
{
    // Counted here and not through results_add, as only a name is at hand. The name does not enter
    // the list of files not converted.
    ++results->counts[state_left_aside];
    if (results->keep_names) {
        results->names[state_left_aside].push_back(name);
    }
    const char* const text = "left aside: its name says another kind of file (--include takes it)";
    if (options.verbose) {
        tav_report_on(name, 0, "%s", text);
    }
    if (options.json) {
        put_line(results, "{\"name\": " + json_string(name) + ", \"image\": null, \"state\": \"" +
                              file_state_name(state_left_aside) +
                              "\", \"exists\": false, \"code\": \"other-kind\", \"reason\": " + json_string(text) +
                              "}\n");
    }
}

uint32_t results_not_converted(const BatchResults& results)
{
    uint32_t count = 0;
    for (int state = 0; state < file_state_count; ++state) {
        count += not_converted(static_cast<FileState>(state)) ? results.counts[state] : 0;
    }
    return count;
}

bool results_end(BatchResults* results, const Options& options, const BatchPlan& plan, uint32_t files,
                 bool interrupted)
{
    if (options.json) {
        const uint32_t* const counts = results->counts;
        // not_converted includes not_started: 2 failed and 3 not started give 5 and 3.
        put_line(results, "{\"summary\": true, \"files\": " + std::to_string(files) +
                              ", \"planned\": " + std::to_string(counts[state_planned]) +
                              ", \"converted\": " + std::to_string(counts[state_converted]) +
                              ", \"skipped\": " + std::to_string(counts[state_skipped]) +
                              ", \"not_converted\": " + std::to_string(results_not_converted(*results)) +
                              ", \"not_started\": " + std::to_string(counts[state_not_started]) +
                              ", \"left_aside\": " + std::to_string(plan.left_aside.size()) +
                              ", \"interrupted\": " + (interrupted ? "true" : "false") + "}\n");
    }
    // Read after the summary is put, whose own failure must count as well.
    bool written = !results->unwritten;
    if (options.not_converted != nullptr && !options.dry_run && !plan.list_refused) {
        // publish_list stands first in the condition, so the list is still published when standard
        // output has failed.
        written = publish_list(options, options.not_converted, results->list, plan) && written;
    }
    return written && !plan.list_refused;
}
