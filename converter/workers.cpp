// The workers of a batch: converter/workers.h.
#include "converter/workers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "converter/messages.h"
#include "converter/progress.h"
#include "converter/results.h"
#include "imaging/tavrel.h"
#include "platform/platform.h"

namespace {

// The lines of text that came from the workers, each source's until its
// line is whole.
void write_lines(std::map<uint64_t, std::string>* pending, uint64_t source, const std::string& text)
{
    std::string& line = (*pending)[source];
    line += text;
    const size_t end = line.rfind('\n');
    if (end != std::string::npos) {
        tav_write_lines(line.substr(0, end + 1));
        line.erase(0, end + 1);
    }
}

// In a worker: its number.
uint64_t worker_number = 0;

// The files that the workers are still to be given, the largest first, and
// to whom each was given.
struct Dispatch {
    std::vector<size_t> left;       // places, the next one last
    std::vector<size_t> owner;      // by place: its worker
    std::vector<bool> handed;       // by place: given to a worker
    std::vector<unsigned> given;    // by worker: given and not done
    std::vector<unsigned> large;    // by worker: of those, large ones
    std::vector<bool> ended;        // by worker: it takes nothing more
    const std::vector<const BatchFile*>* files = nullptr; // by place: the plan's file
};

// Files given to a worker and not done, at most: the next is there when it
// finishes one, where the files are small.  A large file is the only one
// its worker holds, so that no worker is left with two large files at the
// end of a batch while the others have none.
const unsigned in_flight = 2;
const uint64_t large_file = 1024 * 1024; // bytes: a few milliseconds' work

bool is_large(const Dispatch& dispatch, size_t place)
{
    return (*dispatch.files)[place]->size >= large_file;
}

// Gives worker w its next files, up to in_flight.  Once there are no more,
// or the batch is interrupted, every worker's input is ended.
void give(std::vector<PlatformWorker>* workers, Dispatch* dispatch, size_t w)
{
    if (platform_interrupted()) {
        dispatch->left.clear(); // not started
    }
    std::string frames;
    std::vector<size_t> places;
    unsigned large = dispatch->large[w];
    while (!dispatch->ended[w] && dispatch->given[w] + places.size() < in_flight && !dispatch->left.empty()) {
        const bool next_large = is_large(*dispatch, dispatch->left.back());
        if (dispatch->given[w] + places.size() != 0 && (large != 0 || next_large)) {
            break; // a large file goes alone
        }
        large += next_large ? 1 : 0;
        places.push_back(dispatch->left.back());
        batch_put_next(&frames, static_cast<uint32_t>(dispatch->left.back()));
        dispatch->left.pop_back();
    }
    if (!frames.empty()) {
        if (platform_write_worker(&(*workers)[w], frames.data(), frames.size()) == 0) {
            for (const size_t place : places) {
                dispatch->owner[place] = w;
                dispatch->handed[place] = true;
            }
            dispatch->given[w] += static_cast<unsigned>(places.size());
            dispatch->large[w] = large;
        } else {
            // It has ended: its files go to another.
            dispatch->ended[w] = true;
            dispatch->left.insert(dispatch->left.end(), places.rbegin(), places.rend());
        }
    }
    if (dispatch->left.empty()) {
        for (size_t i = 0; i < workers->size(); ++i) {
            platform_end_worker(&(*workers)[i]);
            dispatch->ended[i] = true;
        }
    }
}

} // namespace

bool run_workers(const Options& options, const BatchPlan& plan, Progress* progress, BatchResults* results)
{
    std::vector<PlatformWorker> workers;
    FILE* output = nullptr;
    // A worker is this program again, given its options and the plan in
    // its messages.
    const std::vector<std::string> args = {"--batch", "--worker"};
    const int err = platform_start_workers(static_cast<int>(options.jobs), args, &workers, &output);
    if (err != 0 || workers.empty()) {
        platform_wait_workers(&workers);
        if (output != nullptr) {
            fclose(output);
        }
        return false; // converted here, one at a time
    }
    // The whole plan, for every worker: every file of the batch that no
    // image may replace, and every file that is converted.
    std::string whole;
    batch_put_options(&whole, options);
    for (const uint32_t known : plan.inputs) {
        batch_put_known(&whole, plan.files[known].id);
    }
    batch_put_output_dir(&whole, plan.output_dir);
    std::vector<const BatchFile*> by_place(plan.files.size() + 1, nullptr);
    Dispatch dispatch;
    for (const BatchFile& file : plan.files) {
        by_place[file.place] = &file;
        if (file.convert) {
            batch_put_file(&whole, file, plan.folders[file.folder]);
            dispatch.left.push_back(file.place);
        }
    }
    // The largest last, to be given first; of the same size, the plan's
    // order.
    std::stable_sort(dispatch.left.begin(), dispatch.left.end(), [&by_place](size_t a, size_t b) {
        return by_place[a]->size < by_place[b]->size || (by_place[a]->size == by_place[b]->size && a > b);
    });
    dispatch.owner.assign(plan.files.size() + 1, 0);
    dispatch.handed.assign(plan.files.size() + 1, false);
    dispatch.given.assign(workers.size(), 0);
    dispatch.large.assign(workers.size(), 0);
    dispatch.files = &by_place;
    dispatch.ended.assign(workers.size(), false);
    // The plan, to every worker a slice in turn, so that each reads its
    // plan while the others are given theirs: none waits for the one before
    // it to have read the whole plan (a pipe holds a slice or so).  Then its
    // first files.  A worker that has ended takes none: they go to the
    // others.
    const size_t slice = 64 * 1024;
    for (size_t at = 0; at < whole.size(); at += slice) {
        const size_t n = std::min(slice, whole.size() - at);
        for (size_t w = 0; w < workers.size(); ++w) {
            if (!dispatch.ended[w] && platform_write_worker(&workers[w], whole.data() + at, n) != 0) {
                dispatch.ended[w] = true;
                platform_end_worker(&workers[w]);
            }
        }
    }
    for (size_t w = 0; w < workers.size(); ++w) {
        std::string end;
        batch_put_end(&end, static_cast<uint32_t>(w));
        if (!dispatch.ended[w] && platform_write_worker(&workers[w], end.data(), end.size()) != 0) {
            dispatch.ended[w] = true;
            platform_end_worker(&workers[w]);
        }
    }
    for (size_t w = 0; w < workers.size(); ++w) {
        give(&workers, &dispatch, w);
    }
    std::vector<bool> done(plan.files.size() + 1, false);
    std::vector<std::string> texts(plan.files.size() + 1); // by place: its 'R' pieces
    std::map<uint64_t, std::string> pending;
    BatchMessage message;
    while (batch_read_message(output, &message)) {
        if (message.kind == 'T') {
            write_lines(&pending, message.number, message.text);
            continue;
        }
        if (message.kind == 'R' && message.number < texts.size()) {
            texts[static_cast<size_t>(message.number)] += message.text;
            continue;
        }
        if (message.kind != 'D' || message.number >= by_place.size()) {
            continue;
        }
        const size_t place = static_cast<size_t>(message.number);
        if (by_place[place] == nullptr || !by_place[place]->convert || done[place]) {
            continue;
        }
        done[place] = true;
        const size_t w = dispatch.owner[place];
        if (dispatch.given[w] != 0) {
            --dispatch.given[w];
        }
        if (is_large(dispatch, place) && dispatch.large[w] != 0) {
            --dispatch.large[w];
        }
        give(&workers, &dispatch, w);
        const bool known = message.second < file_state_count && message.third < tav_reason_count;
        FileResult result = {known ? static_cast<FileState>(message.second) : state_failed,
                             known ? static_cast<TavReason>(message.third) : tav_reason_failed, texts[place]};
        if (result.state == state_failed && platform_interrupted()) {
            result.reason = tav_reason_interrupted;
        }
        results_add(results, options, *by_place[place], result);
        progress_done(progress, *by_place[place]);
        progress_show(progress, progress->done, by_place[place]->name);
    }
    fclose(output);
    for (auto& line : pending) {
        if (!line.second.empty()) {
            tav_write_lines(line.second + "\n"); // the end of a worker that ended in a line
        }
    }
    platform_wait_workers(&workers);
    // A file that no worker finished (its worker ended before its time, or
    // every one had) is not converted; one that none was given once the
    // batch was interrupted was not started.
    const bool interrupted = platform_interrupted();
    for (const BatchFile& file : plan.files) {
        if (!file.convert || done[file.place]) {
            continue;
        }
        if (interrupted && !dispatch.handed[file.place]) {
            results_add(results, options, file, {state_not_started, tav_reason_interrupted, std::string()});
            continue;
        }
        const char* const text = "not converted: its worker ended before it";
        tav_report_on(file.name, 0, "%s", text);
        results_add(results, options, file,
                    {state_failed, interrupted ? tav_reason_interrupted : tav_reason_worker_ended, text});
    }
    return true;
}

bool worker_plan(Options* options, BatchPlan* plan)
{
    tav_hold_lines();
    *plan = BatchPlan();
    bool told = false; // the options came first
    BatchMessage message;
    while (batch_read_message(stdin, &message)) {
        if (message.kind != 'P' && !told) {
            return false;
        }
        switch (message.kind) {
        case 'P':
            batch_take_options(message, options);
            tav_init(options->image);
            told = true;
            break;
        case 'K':
            plan->known.push_back(PlatformIdentity{message.number, message.second});
            break;
        case 'O':
            plan->output_dir = PlatformIdentity{message.number, message.second};
            break;
        case 'F':
            message.file.name = keep_text(&plan->texts, message.text.data(), message.text.size());
            message.file.below = keep_text(&plan->texts, message.below.data(), message.below.size());
            message.file.folded_key =
                message.key.empty() ? nullptr : keep_text(&plan->texts, message.key.data(), message.key.size());
            message.file.folder = plan_folder(plan, message.folder);
            plan->files.push_back(message.file);
            break;
        case 'E':
            worker_number = message.number;
            std::sort(plan->known.begin(), plan->known.end());
            plan->known.erase(std::unique(plan->known.begin(), plan->known.end()), plan->known.end());
            return true;
        default:
            break;
        }
    }
    return false; // cut off: nothing is converted on part of a plan
}

const BatchFile* worker_next(const BatchPlan& plan)
{
    // The plan's files come in the order of their places.
    BatchMessage message;
    while (batch_read_message(stdin, &message)) {
        const auto at = std::lower_bound(plan.files.begin(), plan.files.end(), message.number,
                                         [](const BatchFile& file, uint64_t place) { return file.place < place; });
        if (message.kind == 'S' && at != plan.files.end() && at->place == message.number) {
            return &*at;
        }
    }
    return nullptr;
}

void worker_done(const BatchFile& file, const FileResult& result)
{
    batch_send_text(file.place, tav_take_lines());
    batch_send_done(file.place, result);
}

void worker_lines()
{
    batch_send_text(worker_source + worker_number, tav_take_lines());
}
