// The workers of a batch: converter/workers.h.
#include "converter/workers.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>

#include "converter/messages.h"
#include "imaging/tavrel.h"
#include "platform/platform.h"

namespace {

std::string number(unsigned long long n)
{
    return std::to_string(n);
}

// The worker's options, which shape each image as this program's would.
std::vector<std::string> worker_args(const TavBatchOptions& options)
{
    std::vector<std::string> args = {"--batch", "--worker", "--format", options.png ? "png" : "ppm"};
    if (options.plain) {
        args.push_back("--plain");
    }
    if (options.max_pixels != 0) {
        args.push_back("--max-pixels=" + number(options.max_pixels));
    }
    if (options.verbose) {
        args.push_back("-v");
    }
    if (options.force) {
        args.push_back("--force");
    }
    if (options.output_dir != nullptr) {
        args.push_back(std::string("--output-dir=") + options.output_dir);
    }
    return args;
}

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

// In a worker: the names of the plan that it was given, which the plan's
// files point into, and its number.
std::deque<std::string> worker_names;
uint64_t worker_number = 0;

} // namespace

bool run_workers(const BatchPlan& plan, uint32_t* failed, uint32_t* converted, std::vector<std::string>* reports,
                 std::vector<bool>* done_ok)
{
    const TavBatchOptions& options = tav_batch_options();
    std::vector<PlatformWorker> workers;
    FILE* results = nullptr;
    const int err = platform_start_workers(static_cast<int>(options.jobs), worker_args(options), &workers, &results);
    if (err != 0 || workers.empty()) {
        platform_wait_workers(&workers);
        if (results != nullptr) {
            fclose(results);
        }
        return false; // converted here, one at a time
    }
    // The whole plan, for every worker: every file of the batch that no
    // image may replace, and every file that is converted.
    std::string whole;
    for (const FileIdentity& id : plan.inputs) {
        batch_put_known(&whole, id.first, id.second);
    }
    for (const BatchFile& file : plan.files) {
        if (file.convert) {
            batch_put_file(&whole, file);
        }
    }
    std::vector<const BatchFile*> by_place(plan.files.size() + 1, nullptr);
    std::vector<std::string> shares(workers.size());
    size_t next = 0;
    for (const BatchFile& file : plan.files) {
        by_place[file.place] = &file;
        if (file.convert) {
            batch_put_share(&shares[next++ % workers.size()], file.place);
        }
    }
    for (size_t w = 0; w < workers.size(); ++w) {
        // All its work, then the input's end: it may begin.  A worker that
        // has ended takes none, and its files are not done.
        std::string input = whole + shares[w];
        batch_put_end(&input, static_cast<uint32_t>(w));
        platform_write_worker(&workers[w], input.data(), input.size());
    }
    std::vector<bool> done(plan.files.size() + 1, false);
    uint32_t finished = 0;
    std::map<uint64_t, std::string> pending;
    BatchMessage message;
    while (batch_read_message(results, &message)) {
        if (message.kind == 'T') {
            write_lines(&pending, message.number, message.text);
            if (message.number < reports->size()) {
                (*reports)[static_cast<size_t>(message.number)] += message.text;
            }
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
        const bool ok = message.second == 1;
        (*done_ok)[place] = ok;
        *failed += ok ? 0 : 1;
        *converted += ok ? 1 : 0;
        ++finished;
        if (options.progress) {
            char at[32];
            snprintf(at, sizeof at, "[%lu/%lu] ", static_cast<unsigned long>(finished),
                     static_cast<unsigned long>(plan.files.size()));
            tav_progress(at, by_place[place]->name);
        }
    }
    fclose(results);
    for (auto& line : pending) {
        if (!line.second.empty()) {
            tav_write_lines(line.second + "\n"); // the end of a worker that ended in a line
        }
    }
    platform_wait_workers(&workers);
    // A file that no worker finished (one ended before its time) is not
    // converted.
    for (const BatchFile& file : plan.files) {
        if (file.convert && !done[file.place]) {
            tav_report_on(file.name, 0, "not converted: its worker ended before it");
            const std::string said = tav_take_lines(); // held for the results
            tav_write_lines(said);
            (*reports)[file.place] += said;
            ++*failed;
        }
    }
    return true;
}

std::vector<const BatchFile*> worker_plan(BatchPlan* plan)
{
    tav_hold_lines();
    worker_names.clear();
    plan->files.clear();
    plan->inputs.clear();
    std::vector<uint32_t> places;
    BatchMessage message;
    bool whole = false;
    while (!whole && batch_read_message(stdin, &message)) {
        switch (message.kind) {
        case 'K':
            plan->inputs.insert(FileIdentity(message.number, message.second));
            break;
        case 'F':
            worker_names.push_back(message.text);
            message.file.name = worker_names.back().c_str();
            plan->files.push_back(message.file);
            break;
        case 'S':
            places.push_back(static_cast<uint32_t>(message.number));
            break;
        case 'E':
            worker_number = message.number;
            whole = true;
            break;
        default:
            break;
        }
    }
    std::vector<const BatchFile*> share;
    if (!whole) {
        return share; // cut off: nothing is converted on part of a plan
    }
    std::map<uint32_t, const BatchFile*> by_place;
    for (const BatchFile& file : plan->files) {
        by_place[file.place] = &file;
    }
    for (const uint32_t place : places) {
        const auto at = by_place.find(place);
        if (at != by_place.end()) {
            share.push_back(at->second);
        }
    }
    return share;
}

void worker_done(const BatchFile& file, bool converted)
{
    batch_send_text(file.place, tav_take_lines());
    batch_send_done(file.place, converted);
}

void worker_lines()
{
    batch_send_text(worker_source + worker_number, tav_take_lines());
}
