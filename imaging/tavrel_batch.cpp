// A batch (--batch FILE...): first a plan, then its execution.  The plan
// names every file's image and knows every file and every image by what
// the system means by its name (a file by its identity; an image by its
// folder's identity and its last component as the folder compares names),
// so that before anything is written it refuses what would lose a file: an
// image written twice, or one that would replace a file of the batch.
// Then each file the plan kept is converted into its image, written and
// published exactly as -o writes one.  A file's failure ends its
// conversion, not the batch: the command's loop catches the end that
// tav_end throws, and the next tav_begin_file releases what the failed
// file left behind.  Memory stays that of one file, and the plan's few
// bytes a file.
#include <deque>
#include <map>
#include <set>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"
#include "imaging/tavrel_messages.h"

namespace {

TavrelRun& run = tavrel_run;

typedef std::pair<unsigned long long, unsigned long long> Identity;

Identity identity_of(const PlatformFileId& id)
{
    return Identity(id.volume, id.index);
}

// A file without an identity of its own (a device, on Windows) is known
// by its name alone.
bool known_identity(const Identity& id)
{
    return id.first != 0 || id.second != 0;
}

bool known(const PlatformFileId& id)
{
    return known_identity(identity_of(id));
}

// The files of the batch being converted, which no image may replace.
std::set<Identity> batch_files;

// A folder's name with a separator after it, ready for a name below it.
std::string folder_prefix(const char* folder)
{
    std::string prefix = folder;
    if (!prefix.empty() && platform_folder_length(prefix.c_str()) != prefix.size()) {
        prefix += platform_separator();
    }
    return prefix;
}

// The image's name for a Gould file: the file's name with its last
// extension (if any) replaced by the format's, in the file's own folder or
// in --output-dir, where it takes the path `below` (its base name, or its
// path below the folder that a walk began at).  "a/scan.gould" gives
// "a/scan.ppm"; ".gould", a name that is all extension, keeps it:
// ".gould.ppm".  *image_folder is where the folders below --output-dir
// begin.
std::string image_name(const char* name, const std::string& below, size_t* image_folder)
{
    std::string image;
    const char* base;
    if (run.output_dir != nullptr) {
        image = folder_prefix(run.output_dir);
        *image_folder = image.size();
        const size_t folder = platform_folder_length(below.c_str());
        image.append(below, 0, folder);
        base = below.c_str() + folder;
    } else {
        const size_t folder = platform_folder_length(name);
        image.assign(name, folder);
        *image_folder = folder;
        base = name + folder;
    }
    const char* dot = strrchr(base, '.');
    const size_t stem = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : strlen(base);
    image.append(base, stem);
    image += run.format == tavrel_format_png ? ".png" : ".ppm";
    return image;
}

// Whether a walk takes a file: not an image that a conversion writes, and
// one that --include names.
bool walk_takes(const std::string& path)
{
    const char* base = path.c_str() + platform_folder_length(path.c_str());
    if (tavrel_has_extension(base, ".ppm") || tavrel_has_extension(base, ".png")) {
        return false;
    }
    return run.include == nullptr || platform_name_matches(base, run.include);
}

// The names that the walks found, which the plan's files point into.
std::deque<std::string> walked;

// A report about one file of the plan, which it names.
void report_on(const char* name, int err, const char* format, const char* first, const char* second)
    __attribute__((format(printf, 3, 0)));
void report_on(const char* name, int err, const char* format, const char* first, const char* second)
{
    const char* const before = run.input_name;
    run.input_name = name;
    tav_report(err, format, first, second);
    run.input_name = before;
}

// What the file before left when it failed: its input, and its output; and
// the signals that its publish held, let through before the next file,
// and only then the line that names its image.
void release_file()
{
    platform_output_next();
    if (run.input_stream != nullptr && run.input_stream != stdin) {
        fclose(run.input_stream);
    }
    run.input_stream = nullptr;
    tavrel_output_discard();
    tavrel_output_reset();
}

// The file being converted, while it is.
const TavBatchFile* current = nullptr;

// The -v line of an image published, written once the signals that the
// publish held are let through again: standard error may be a pipe that
// nobody reads, and nothing that can wait is written while they are held.
std::string published_note;

void write_published_note()
{
    if (!published_note.empty()) {
        tavrel_note("%s", published_note.c_str());
        published_note.clear();
    }
}

} // namespace

namespace {

// A name that the plan takes: as given, or as a walk found it, with its
// path below --output-dir, and the walk's failure for a folder it could
// not read (0: none).
struct PlanName {
    const char* name;
    std::string below;
    int walk_error;
};

// The names of the files of the batch, each folder among them walked with
// --recursive.
std::vector<PlanName> gather_names()
{
    std::vector<PlanName> names;
    for (const char* operand : tav_operands()) {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, int>> errors;
        PlatformFileId id = {0, 0};
        if (*operand == '\0' || !run.recursive || tav_unmatched(operand) ||
            platform_input_id(operand, &id) != EISDIR || platform_walk(operand, &files, &errors) != 0) {
            names.push_back({operand, operand + platform_folder_length(operand), 0});
            continue;
        }
        const std::string prefix = folder_prefix(operand);
        for (const auto& error : errors) {
            walked.push_back(prefix + error.first);
            names.push_back({walked.back().c_str(), error.first, error.second});
        }
        for (const std::string& file : files) {
            if (walk_takes(file)) {
                walked.push_back(prefix + file);
                names.push_back({walked.back().c_str(), file, 0});
            }
        }
    }
    return names;
}

// An image as the plan knows it: by the folder its bytes land in, and its
// name there as that folder compares names.
typedef std::pair<Identity, std::string> Landing;

// The image that an earlier file of the plan took, and that file; `kept`:
// a file stands there, which the batch leaves, so the image is no one's.
struct ImageTaken {
    const char* by;
    Identity input;
    bool kept;
};

// What the plan knows of the images it has given out.
struct PlanImages {
    std::map<Landing, ImageTaken> by_landing;
    std::map<Identity, ImageTaken> by_file; // an image that exists, by its identity
};

// Names the image of a file that is to be converted, and decides what
// becomes of it; every refusal is reported.  `inputs`: every file of the
// batch, by its identity, under the first name given for it.
void plan_image(TavBatchFile* file, const std::string& below, const std::map<Identity, const char*>& inputs,
                PlanImages* images)
{
    file->convert = false;
    const Identity input(file->volume, file->index);
    const std::string image = image_name(file->name, below, &file->image_folder);
    PlatformImageId id;
    const int err = platform_image_id(image.c_str(), &id);
    if (err != 0) {
        report_on(file->name, err, "cannot write '%s'%s", image.c_str(), "");
        return;
    }
    if (id.exists) {
        const auto replaced = inputs.find(identity_of(id.file));
        if (replaced != inputs.end()) {
            report_on(file->name, 0, "not converted: its image '%s' would replace the file '%s' of the batch",
                      image.c_str(), replaced->second);
            return;
        }
    }
    // An image that an earlier file took: the same file again is
    // converted there; another file's is refused.
    const ImageTaken mine = {file->name, input, false};
    const auto landing = images->by_landing.emplace(Landing(identity_of(id.folder), id.key), mine);
    ImageTaken* taken = !landing.second ? &landing.first->second : nullptr;
    if (taken == nullptr && id.exists) {
        const auto by_file = images->by_file.emplace(identity_of(id.file), mine);
        taken = !by_file.second ? &by_file.first->second : nullptr;
        if (taken != nullptr) {
            images->by_landing.erase(landing.first);
        }
    }
    const bool again = taken != nullptr && taken->input == input && known_identity(input);
    if (taken != nullptr && taken->kept && !again) {
        // Another file may still have what the first one left.
        *taken = mine;
        images->by_landing[Landing(identity_of(id.folder), id.key)] = mine;
        taken = nullptr;
    }
    if (again) {
        file->again = true;
        if (run.verbose) {
            report_on(file->name, 0, "not converted again: it is the file '%s', for the same image%s", taken->by, "");
        }
        return;
    }
    if (taken != nullptr) {
        report_on(file->name, 0, "not converted: its image '%s' is the image of '%s'", image.c_str(), taken->by);
        return;
    }
    file->image = image;
    file->folder_volume = id.folder.volume;
    file->folder_index = id.folder.index;
    file->image_key = id.key;
    file->exists = id.present;
    if (!id.present || run.force) {
        file->convert = true;
    } else if (run.skip_existing) {
        file->skip = true; // published whole, or not at all
    } else {
        images->by_landing[Landing(identity_of(id.folder), id.key)].kept = true;
        if (id.exists) {
            images->by_file[identity_of(id.file)].kept = true;
        }
        report_on(file->name, 0, "not converted: its image '%s' exists (--force replaces it, --skip-existing leaves it)",
                  image.c_str(), "");
    }
}

} // namespace

namespace {

// Every file of the batch by what the system means by its name, before any
// image is named, so that an image is known to replace a file of the
// batch whatever their order, one that cannot be read too: its place in
// the plan, and in *inputs under the first name given for it.  What was
// wrong with a name: 0, an errno value, -1 for a pattern that matched
// nothing, -2 for an empty name.
std::vector<int> identify_files(const std::vector<PlanName>& names, TavBatchPlan* plan,
                                std::map<Identity, const char*>* inputs)
{
    std::vector<int> errors;
    for (size_t i = 0; i < names.size(); ++i) {
        TavBatchFile file = TavBatchFile();
        file.name = names[i].name;
        file.place = static_cast<uint32_t>(i + 1);
        PlatformFileId id = {0, 0};
        const int err = *file.name == '\0'             ? -2
                        : tav_unmatched(file.name)     ? -1
                        : names[i].walk_error != 0     ? names[i].walk_error
                                                       : platform_input_id(file.name, &id);
        if (err >= 0 && known(id)) {
            batch_files.insert(identity_of(id)); // no image may replace it
            inputs->emplace(identity_of(id), file.name);
        }
        if (err == 0) {
            file.convert = true;
            file.volume = id.volume;
            file.index = id.index;
        }
        errors.push_back(err);
        plan->push_back(file);
    }
    return errors;
}

} // namespace

TavBatchPlan tav_plan_batch()
{
    TavBatchPlan plan;
    run.batch_converted = 0;
    batch_files.clear();
    walked.clear();
    // The walk, then the identities, then the images.
    const std::vector<PlanName> names = gather_names();
    run.batch_files = static_cast<uint32_t>(names.size());
    std::map<Identity, const char*> inputs;
    const std::vector<int> errors = identify_files(names, &plan, &inputs);
    // In the order given, what each file's image is.
    PlanImages images;
    for (size_t i = 0; i < plan.size(); ++i) {
        TavBatchFile& file = plan[i];
        if (errors[i] == -2) {
            report_on(nullptr, 0, "cannot convert '%s': empty file name%s", "", "");
        } else if (errors[i] == -1) {
            report_on(nullptr, 0, "no file matches '%s'%s", file.name, "");
        } else if (errors[i] != 0) {
            report_on(file.name, errors[i], "cannot open '%s'%s", file.name, "");
        } else {
            plan_image(&file, names[i].below, inputs, &images);
        }
    }
    return plan;
}

bool tav_dry_run()
{
    return run.dry_run;
}

void tav_print_plan(const TavBatchPlan& plan)
{
    for (const TavBatchFile& file : plan) {
        const char* mark = !file.exists ? ""
                           : file.convert ? " (exists: replaced)"
                           : file.skip    ? " (exists: skipped)"
                                          : " (exists: not converted)";
        if (!file.image.empty()) {
            const std::string name = tav_quoted(file.name);
            printf("%s -> %s%s\n", name.c_str(), tav_quoted(file.image.c_str()), mark);
        }
    }
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno, "cannot write output");
    }
}

// --- Workers (-j) ----------------------------------------------------------
//
// With -j N the batch's plan is made once, here, and N workers, the program
// started again as "--batch --worker" with the options that shape an image,
// convert its files: each is given the whole plan and its share of it, and
// tells of each file in messages of their own (imaging/tavrel_messages.h),
// which this program writes out, with one progress line and one summary
// for the whole batch.

namespace {

std::string number(unsigned long long n)
{
    return std::to_string(n);
}

// The worker's options, which shape each image as this program's would.
std::vector<std::string> worker_args()
{
    std::vector<std::string> args = {"--batch", "--worker", "--format",
                                     run.format == tavrel_format_png ? "png" : "ppm"};
    if (run.plain_requested) {
        args.push_back("--plain");
    }
    if (run.limit_pixels != 0) {
        args.push_back("--max-pixels=" + number(run.limit_pixels));
    }
    if (run.verbose) {
        args.push_back("-v");
    }
    if (run.force) {
        args.push_back("--force");
    }
    if (run.output_dir != nullptr) {
        args.push_back(std::string("--output-dir=") + run.output_dir);
    }
    return args;
}

// This program's files went to workers, which it waited for: it converted
// none itself.
bool workers_ran = false;

// In a worker: the whole plan that it was given (its names, which the
// plan's files point into), and its number.
std::deque<std::string> worker_names;
TavBatchPlan worker_whole_plan;
uint64_t worker_number = 0;

// The lines of text that came from the workers, each source's until its
// line is whole.
void write_lines(std::map<uint64_t, std::string>* pending, uint64_t source, const std::string& text)
{
    std::string& line = (*pending)[source];
    line += text;
    const size_t end = line.rfind('\n');
    if (end != std::string::npos) {
        tavrel_line(line.substr(0, end + 1));
        line.erase(0, end + 1);
    }
}

} // namespace

uint32_t tav_jobs()
{
    return run.jobs;
}

bool tav_batch_worker()
{
    return run.worker;
}

uint32_t tav_run_workers(const TavBatchPlan& plan, uint32_t* failed)
{
    std::vector<PlatformWorker> workers;
    FILE* results = nullptr;
    const int err = platform_start_workers(static_cast<int>(run.jobs), worker_args(), &workers, &results);
    if (err != 0 || workers.empty()) {
        platform_wait_workers(&workers);
        if (results != nullptr) {
            fclose(results);
        }
        return 0; // converted here, one at a time
    }
    // The whole plan, for every worker: every file of the batch that no
    // image may replace, and every file that is converted.
    std::string whole;
    for (const Identity& id : batch_files) {
        tavrel_put_known(&whole, id.first, id.second);
    }
    for (const TavBatchFile& file : plan) {
        if (file.convert) {
            tavrel_put_file(&whole, file);
        }
    }
    std::vector<const TavBatchFile*> by_place(plan.size() + 1, nullptr);
    std::vector<std::string> shares(workers.size());
    size_t next = 0;
    for (const TavBatchFile& file : plan) {
        by_place[file.place] = &file;
        if (file.convert) {
            tavrel_put_share(&shares[next++ % workers.size()], file.place);
        }
    }
    for (size_t w = 0; w < workers.size(); ++w) {
        // All its work, then the input's end: it may begin.  A worker that
        // has ended takes none, and its files are not done.
        std::string input = whole + shares[w];
        tavrel_put_end(&input, static_cast<uint32_t>(w));
        platform_write_worker(&workers[w], input.data(), input.size());
    }
    std::vector<bool> done(plan.size() + 1, false);
    uint32_t finished = 0;
    std::map<uint64_t, std::string> pending;
    TavrelMessage message;
    while (tavrel_read_message(results, &message)) {
        if (message.kind == 'T') {
            write_lines(&pending, message.number, message.text);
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
        const bool converted = message.second == 1;
        *failed += converted ? 0 : 1;
        run.batch_converted += converted ? 1 : 0;
        ++finished;
        if (run.started && platform_is_terminal(stderr)) {
            char at[32];
            snprintf(at, sizeof at, "[%lu/%lu] ", static_cast<unsigned long>(finished),
                     static_cast<unsigned long>(plan.size()));
            tavrel_progress(at, by_place[place]->name);
        }
    }
    fclose(results);
    for (auto& line : pending) {
        if (!line.second.empty()) {
            tavrel_line(line.second + "\n"); // the end of a worker that ended in a line
        }
    }
    platform_wait_workers(&workers);
    workers_ran = true;
    // A file that no worker finished (one ended before its time) is not
    // converted.
    for (const TavBatchFile& file : plan) {
        if (file.convert && !done[file.place]) {
            report_on(file.name, 0, "not converted: its worker ended before it%s%s", "", "");
            ++*failed;
        }
    }
    return static_cast<uint32_t>(workers.size() + 1);
}

TavBatchPlan tav_worker_plan()
{
    TavBatchPlan share;
    worker_names.clear();
    worker_whole_plan.clear();
    batch_files.clear();
    std::map<uint32_t, size_t> by_place;
    std::vector<uint32_t> places;
    TavrelMessage message;
    bool whole = false;
    while (!whole && tavrel_read_message(stdin, &message)) {
        switch (message.kind) {
        case 'K':
            batch_files.insert(Identity(message.number, message.second));
            break;
        case 'F':
            worker_names.push_back(message.text);
            message.file.name = worker_names.back().c_str();
            by_place[message.file.place] = worker_whole_plan.size();
            worker_whole_plan.push_back(message.file);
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
    if (!whole) {
        return share; // cut off: nothing is converted on part of a plan
    }
    for (const uint32_t place : places) {
        const auto at = by_place.find(place);
        if (at != by_place.end()) {
            share.push_back(worker_whole_plan[at->second]);
        }
    }
    return share;
}

void tavrel_worker_line(const std::string& line)
{
    tavrel_send_text(current != nullptr ? current->place : worker_source + worker_number, line);
}

void tav_worker_done(const TavBatchFile& file, bool converted)
{
    // The -v line first, once the signals that the publish held are let
    // through.
    release_file();
    write_published_note();
    tavrel_send_done(file.place, converted);
    current = nullptr;
}

void tav_begin_file(const TavBatchFile& file)
{
    run.batch_file_open = false;
    release_file();
    write_published_note();
    current = &file;
    run.batch_file_open = true;
    run.input_name = file.name;
    run.batch_file = file.place;
    if (run.started && !run.worker && platform_is_terminal(stderr)) {
        char place[32];
        snprintf(place, sizeof place, "[%lu/%lu] ", static_cast<unsigned long>(file.place),
                 static_cast<unsigned long>(run.batch_files));
        tavrel_progress(place, file.name);
    }
}

// Once the file is open: it is the file planned, and its image is opened
// as the plan said (never over a file without --force), lands where the
// plan said, and never replaces a file of the batch.
void tavrel_batch_open_output(FILE* input)
{
    PlatformFileId id = {0, 0};
    // The folders below --output-dir that its path takes, made as needed.
    const bool made_folders =
        run.output_dir != nullptr && platform_folder_length(current->image.c_str()) > current->image_folder;
    if (made_folders) {
        const int err = platform_make_folders(current->image.c_str(), current->image_folder);
        if (err != 0) {
            tav_errorf(err, "cannot make the folder of '%s'", current->image.c_str());
        }
    }
    if (known_identity(Identity(current->volume, current->index)) &&
        (!platform_file_id(input, &id) || id.volume != current->volume || id.index != current->index)) {
        tav_errorf(0, "not converted: '%s' is another file than when the batch began", current->name);
    }
    tavrel_output_open(current->image.c_str());
    // The folder that the plan knew, unless it was still to be made (which
    // platform_make_folders checks itself).
    PlatformImageId landing;
    const bool planned_folder = current->image_key.find(platform_separator()) == std::string::npos;
    if (planned_folder && platform_output_landing(&landing) &&
        (landing.folder.volume != current->folder_volume || landing.folder.index != current->folder_index ||
         landing.key != current->image_key)) {
        tav_errorf(0, "cannot write '%s': it is now another place than when the batch began",
                   current->image.c_str());
    }
    PlatformFileId replaced = {0, 0};
    if (platform_output_id(&replaced) && batch_files.count(identity_of(replaced)) != 0) {
        tav_errorf(0, "cannot write '%s': it is now a file of the batch", current->image.c_str());
    }
}

uint32_t tav_batch_converted()
{
    return run.batch_converted;
}

void tavrel_batch_published()
{
    ++run.batch_converted;
    if (run.verbose) {
        published_note = std::string(run.input_name) + " -> " + current->image;
    }
}

void tav_end_batch(uint32_t files, uint32_t failed, uint32_t skipped)
{
    run.batch_file_open = false;
    if (!workers_ran) {
        release_file(); // the reports that follow name no file
    }
    write_published_note();
    current = nullptr;
    tavrel_progress(nullptr, nullptr);
    batch_files.clear();
    if (run.worker) {
        return; // the batch sums up
    }
    if (skipped != 0) {
        tav_report(0, "%lu of %lu files converted, %lu skipped (their images exist), %lu not converted",
                   static_cast<unsigned long>(files - failed - skipped), static_cast<unsigned long>(files),
                   static_cast<unsigned long>(skipped), static_cast<unsigned long>(failed));
    } else if (failed != 0) {
        tav_report(0, "%lu of %lu files not converted", static_cast<unsigned long>(failed),
                   static_cast<unsigned long>(files));
    }
    if (workers_ran) {
        workers_ran = false;
        platform_output_next(); // a console event that ended the workers ends this program now
    }
}
