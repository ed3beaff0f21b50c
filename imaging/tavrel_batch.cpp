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

#include "imaging/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

TavrelRun& run = tavrel_run;

typedef std::pair<unsigned long long, unsigned long long> Identity;

Identity identity_of(const PlatformFileId& id)
{
    return Identity(id.volume, id.index);
}

// A file without an identity of its own (a device, on Windows) is known
// by its name alone.
bool known(const PlatformFileId& id)
{
    return id.volume != 0 || id.index != 0;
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

TavBatchPlan tav_plan_batch()
{
    TavBatchPlan plan;
    run.batch_converted = 0;
    batch_files.clear();
    walked.clear();
    // The files, a folder's walked with --recursive, and each one's path
    // below --output-dir.
    std::vector<const char*> names;
    std::vector<std::string> belows;
    std::vector<int> walk_errors; // for names that are a walk's failures
    for (const char* operand : tav_operands()) {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, int>> errors;
        PlatformFileId id = {0, 0};
        if (!run.recursive || tav_unmatched(operand) || platform_input_id(operand, &id) != EISDIR ||
            platform_walk(operand, &files, &errors) != 0) {
            names.push_back(operand);
            belows.push_back(operand + platform_folder_length(operand));
            walk_errors.push_back(0);
            continue;
        }
        const std::string prefix = folder_prefix(operand);
        for (const auto& error : errors) {
            walked.push_back(prefix + error.first);
            names.push_back(walked.back().c_str());
            belows.push_back(error.first);
            walk_errors.push_back(error.second);
        }
        for (const std::string& file : files) {
            if (walk_takes(file)) {
                walked.push_back(prefix + file);
                names.push_back(walked.back().c_str());
                belows.push_back(file);
                walk_errors.push_back(0);
            }
        }
    }
    // Every file first, so that an image is known to replace a file of the
    // batch whatever their order, one that cannot be read too.
    std::vector<int> open_errors;
    std::map<Identity, const char*> unreadable;
    run.batch_files = static_cast<uint32_t>(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        TavBatchFile file = {names[i], static_cast<uint32_t>(i + 1), std::string(), false, false, 0, 0, 0};
        PlatformFileId id = {0, 0};
        const int err = tav_unmatched(names[i]) ? -1
                        : walk_errors[i] != 0  ? walk_errors[i]
                                               : platform_input_id(names[i], &id);
        if (err > 0 && known(id)) {
            unreadable.emplace(identity_of(id), names[i]); // no image may replace it
            batch_files.insert(identity_of(id));
        }
        if (err == 0) {
            file.convert = true;
            file.volume = id.volume;
            file.index = id.index;
            if (known(id)) {
                batch_files.insert(identity_of(id));
            }
        }
        open_errors.push_back(err);
        plan.push_back(file);
    }
    // Then, in the order given, what each file's image is.
    std::map<std::pair<Identity, std::string>, const char*> images_by_name;
    std::map<Identity, const char*> images_by_file;
    // Each file by its identity, under the first name given for it.
    std::map<Identity, const char*> names_of_files = unreadable;
    for (const TavBatchFile& file : plan) {
        if (file.convert && (file.volume != 0 || file.index != 0)) {
            names_of_files.emplace(Identity(file.volume, file.index), file.name);
        }
    }
    for (size_t i = 0; i < plan.size(); ++i) {
        TavBatchFile& file = plan[i];
        if (!file.convert && open_errors[i] < 0) {
            report_on(nullptr, 0, "no file matches '%s'%s", file.name, "");
            continue;
        }
        if (!file.convert) {
            report_on(file.name, open_errors[i], "cannot open '%s'%s", file.name, "");
            continue;
        }
        const auto first = names_of_files.find(Identity(file.volume, file.index));
        if (first != names_of_files.end() && first->second != file.name) {
            file.convert = false;
            report_on(file.name, 0, "not converted: it is the file '%s' again%s", first->second, "");
            continue;
        }
        const std::string image = image_name(file.name, belows[i], &file.image_folder);
        PlatformImageId id;
        const int err = platform_image_id(image.c_str(), &id);
        if (err != 0) {
            file.convert = false;
            report_on(file.name, err, "cannot write '%s'%s", image.c_str(), "");
            continue;
        }
        if (id.exists) {
            const auto input = names_of_files.find(identity_of(id.file));
            if (input != names_of_files.end()) {
                file.convert = false;
                report_on(file.name, 0, "not converted: its image '%s' would replace the file '%s' of the batch",
                          image.c_str(), input->second);
                continue;
            }
        }
        const auto by_name = images_by_name.emplace(std::make_pair(identity_of(id.folder), id.key), file.name);
        const char* const taken = !by_name.second ? by_name.first->second
                                  : id.exists     ? images_by_file.emplace(identity_of(id.file), file.name)
                                                        .first->second
                                                  : file.name;
        if (taken != file.name) {
            if (by_name.second) {
                images_by_name.erase(by_name.first);
            }
            file.convert = false;
            report_on(file.name, 0, "not converted: its image '%s' is the image of '%s'", image.c_str(), taken);
            continue;
        }
        file.image = image;
        if (run.skip_existing && id.exists) {
            file.convert = false; // published whole, or not at all
            file.skip = true;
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
        if (file.convert || file.skip) {
            const std::string name = tav_quoted(file.name);
            printf("%s -> %s%s\n", name.c_str(), tav_quoted(file.image.c_str()), file.skip ? " (exists)" : "");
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
// convert what it gives them: on each worker's standard input, one record a
// file, its fields each ended by NUL,
//
//   PLACE NAME IMAGE VOLUME INDEX IMAGE_FOLDER
//
// (numbers in decimal), every file to the worker PLACE modulo N.  On the
// standard output that they share, each writes whole lines of fewer than
// PIPE_BUF bytes, which the system keeps whole:
//
//   R TEXT         a line for standard error (a report, a -v line)
//   D PLACE OK     the file of PLACE is done: OK 1 converted, 0 not
//
// and this program writes them out, one progress line and one summary for
// the whole batch.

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
    if (run.output_dir != nullptr) {
        args.push_back(std::string("--output-dir=") + run.output_dir);
    }
    return args;
}

// The names that a worker's records hold, which its plan points into.
std::deque<std::string> worker_names;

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
    std::vector<const TavBatchFile*> by_place(plan.size() + 1, nullptr);
    size_t next = 0;
    for (const TavBatchFile& file : plan) {
        by_place[file.place] = &file;
        if (!file.convert) {
            continue;
        }
        FILE* input = workers[next++ % workers.size()].input;
        const std::string fields[] = {number(file.place), file.name, file.image, number(file.volume),
                                      number(file.index), number(file.image_folder)};
        for (const std::string& field : fields) {
            fwrite(field.c_str(), 1, field.size() + 1, input);
        }
    }
    for (PlatformWorker& worker : workers) {
        fclose(worker.input); // all its work: it may begin
        worker.input = nullptr;
    }
    std::vector<bool> done(plan.size() + 1, false);
    uint32_t finished = 0;
    std::string line;
    for (int c; (c = getc(results)) != EOF;) {
        if (c != '\n') {
            line += static_cast<char>(c);
            continue;
        }
        if (line.compare(0, 2, "R ") == 0) {
            tavrel_line(line.c_str() + 2);
        } else if (line.compare(0, 2, "D ") == 0) {
            const unsigned long place = strtoul(line.c_str() + 2, nullptr, 10);
            const char* ok = strrchr(line.c_str(), ' ');
            if (place < by_place.size() && by_place[place] != nullptr && !done[place]) {
                done[place] = true;
                const bool converted = ok != nullptr && strcmp(ok, " 1") == 0;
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
        }
        line.clear();
    }
    fclose(results);
    platform_wait_workers(&workers);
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
    TavBatchPlan plan;
    std::vector<std::string> fields;
    std::string field;
    for (int c; (c = getchar()) != EOF;) {
        if (c != '\0') {
            field += static_cast<char>(c);
            continue;
        }
        fields.push_back(field);
        field.clear();
        if (fields.size() == 6) {
            worker_names.push_back(fields[1]);
            TavBatchFile file = {nullptr, static_cast<uint32_t>(strtoul(fields[0].c_str(), nullptr, 10)),
                                 fields[2], true, false, strtoull(fields[3].c_str(), nullptr, 10),
                                 strtoull(fields[4].c_str(), nullptr, 10),
                                 static_cast<size_t>(strtoull(fields[5].c_str(), nullptr, 10))};
            file.name = worker_names.back().c_str();
            plan.push_back(file);
            fields.clear();
        }
    }
    // The files of the batch that no image may replace: those it was given.
    batch_files.clear();
    for (const TavBatchFile& file : plan) {
        if (file.volume != 0 || file.index != 0) {
            batch_files.insert(Identity(file.volume, file.index));
        }
    }
    return plan;
}

void tav_worker_done(const TavBatchFile& file, bool converted)
{
    // The -v line first, once the signals that the publish held are let
    // through.
    release_file();
    write_published_note();
    printf("D %lu %d\n", static_cast<unsigned long>(file.place), converted ? 1 : 0);
    fflush(stdout);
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
// as -o opens one, and never replaces a file of the batch.
void tavrel_batch_open_output(FILE* input)
{
    PlatformFileId id = {0, 0};
    // The folders below --output-dir that its path takes, made as needed.
    if (run.output_dir != nullptr && platform_folder_length(current->image.c_str()) > current->image_folder) {
        const int err = platform_make_folders(current->image.c_str(), current->image_folder);
        if (err != 0) {
            tav_errorf(err, "cannot make the folder of '%s'", current->image.c_str());
        }
    }
    const bool planned_id = current->volume != 0 || current->index != 0;
    if (planned_id && (!platform_file_id(input, &id) || id.volume != current->volume || id.index != current->index)) {
        tav_errorf(0, "not converted: '%s' is another file than when the batch began", current->name);
    }
    tavrel_output_open(current->image.c_str());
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
    release_file(); // the reports that follow name no file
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
}
