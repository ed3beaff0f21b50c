// A batch's plan: converter/plan.h.  The walk gathers the names, each
// name is known by its file's identity, then each file's image by where
// its bytes will land, in the order given.
#include <algorithm>
#include <deque>
#include <map>
#include <string>
#include <utility>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "converter/plan.h"

#include "converter/formats.h"
#include "imaging/tavrel.h"
#include "platform/platform.h"

namespace {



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
std::string image_name(const Options& options, const char* name, const std::string& below, size_t* image_folder)
{
    std::string image;
    const char* base;
    if (options.output_dir != nullptr) {
        image = folder_prefix(options.output_dir);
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
    image += format_extension(options.image.format);
    return image;
}

// Whether an --exclude pattern leaves the file at `path` below the walked
// folder, as rsync and tar leave names: a pattern without a slash matches
// the name of any folder on the way (which it leaves whole) or the file's
// own; one with a slash matches the path below the walked folder, of a
// folder (and so all below it) or of the file; one that ends in a slash
// matches folders alone.
bool excluded(const char* pattern, const std::string& path)
{
    std::string below = path;
    std::replace(below.begin(), below.end(), platform_separator(), '/');
    std::string want = pattern;
    std::replace(want.begin(), want.end(), platform_separator(), '/');
    const bool folders_only = !want.empty() && want.back() == '/';
    if (folders_only) {
        want.pop_back();
    }
    const bool by_path = want.find('/') != std::string::npos;
    for (size_t at = 0;;) {
        const size_t end = below.find('/', at);
        if (end == std::string::npos && folders_only) {
            return false; // the file's own name
        }
        const std::string part = by_path ? below.substr(0, end) : below.substr(at, end - at);
        if (platform_name_matches(part.c_str(), want.c_str())) {
            return true;
        }
        if (end == std::string::npos) {
            return false;
        }
        at = end + 1;
    }
}

// Whether a walk takes a file: not an image that a conversion writes, and
// one that --include names (any of them, in any case) and no --exclude;
// without --include, none whose name says another format, which *aside
// counts: a document, an archive, another image, a program.
bool walk_takes(const Options& options, const std::string& path, bool* aside)
{
    const char* base = path.c_str() + platform_folder_length(path.c_str());
    if (has_extension(base, format_extension(tav_format_ppm)) || has_extension(base, format_extension(tav_format_png))) {
        return false;
    }
    for (const char* pattern : options.exclude) {
        if (excluded(pattern, path)) {
            return false;
        }
    }
    if (!options.include.empty()) {
        for (const char* pattern : options.include) {
            if (platform_name_matches(base, pattern)) {
                return true;
            }
        }
        return false;
    }
    if (name_says(base) != says_nothing) {
        *aside = true;
        return false;
    }
    return true;
}

// A name that the plan takes: as given, or as a walk found it, with its
// path below --output-dir, and the walk's failure for a folder it could
// not read (0: none).
struct PlanName {
    const char* name;
    std::string below;
    int walk_error;
    bool goes_up; // a name of the list with "..", which has no place below -O
    bool walked = false; // a regular file that the walk found, known as:
    PlatformFileId found = {{0, 0}, 0};
};

// A name of the list as a path below --output-dir, as rsync's
// --files-from keeps it: its root taken away (with one note), its "."
// components too; false for one with a ".." component, which has no
// place below the folder.
bool listed_below(const char* name, std::string* below)
{
    static bool noted = false;
    const size_t root = platform_root_length(name);
    if (root != 0 && !noted) {
        noted = true;
        tav_report_on(nullptr, 0, "names of the list lose their leading '%.*s' below the output folder",
                      static_cast<int>(root), name);
    }
    below->clear();
    const char separator = platform_separator();
    for (const char* at = name + root; *at != '\0';) {
        const char* end = at;
        while (*end != '\0' && *end != '/' && *end != separator) {
            ++end;
        }
        const std::string part(at, static_cast<size_t>(end - at));
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            *below += below->empty() ? part : separator + part;
        }
        at = *end != '\0' ? end + 1 : end;
    }
    return true;
}

// The names of the files of the batch, each folder among them walked with
// --recursive.
std::vector<PlanName> gather_names(const Options& options, BatchPlan* plan)
{
    std::vector<PlanName> names;
    for (const char* operand : options.operands) {
        std::vector<std::string> files;
        std::vector<std::pair<std::string, int>> errors;
        std::vector<PlatformFileId> ids;
        PlatformFileId id = {{0, 0}, 0};
        // A name of the list keeps its path below --output-dir; one of the
        // command line its base name, or a walk's file its path below the
        // folder named.
        std::string kept;
        const bool listed = is_listed(options, operand) && options.output_dir != nullptr;
        if (listed && !listed_below(operand, &kept)) {
            names.push_back({operand, std::string(), 0, true});
            continue;
        }
        const std::string above = listed && !kept.empty() ? kept + platform_separator() : std::string();
        if (*operand == '\0' || !options.recursive || is_unmatched(options, operand) ||
            platform_input_id(operand, &id) != EISDIR || platform_walk(operand, &files, &errors, &ids) != 0) {
            // Dropped onto the program, a file is taken as a walk takes
            // one: what says another kind of file, an image among them, is
            // left aside.
            bool aside = false;
            if (options.mode == mode_dropped && *operand != '\0' && !walk_takes(options, operand, &aside)) {
                plan->left_aside.push_back(operand);
                continue;
            }
            names.push_back({operand, listed ? kept : operand + platform_folder_length(operand), 0, false});
            continue;
        }
        const std::string prefix = folder_prefix(operand);
        names.reserve(names.size() + errors.size() + files.size()); // a table of the walk's size, not twice it
        for (const auto& error : errors) {
            plan->names.push_back(prefix + error.first);
            names.push_back({plan->names.back().c_str(), above + error.first, error.second, false});
        }
        const bool known = ids.size() == files.size();
        for (size_t k = 0; k < files.size(); ++k) {
            const std::string& file = files[k];
            bool aside = false;
            if (walk_takes(options, file, &aside)) {
                plan->names.push_back(prefix + file);
                names.push_back({plan->names.back().c_str(), above + file, 0, false, known,
                                 known ? ids[k] : PlatformFileId{{0, 0}, 0}});
            } else if (aside) {
                plan->names.push_back(prefix + file);
                plan->left_aside.push_back(plan->names.back().c_str());
            }
        }
    }
    return names;
}

// An image as the plan knows it: by the folder its bytes land in, and its
// name there as that folder compares names.
typedef std::pair<PlatformIdentity, std::string> Landing;

// The image that an earlier file of the plan took, and that file; `kept`:
// a file stands there, which the batch leaves, so the image is no one's.
struct ImageTaken {
    const char* by;
    PlatformIdentity input;
    bool kept;
};

// What the plan knows of the images it has given out.
struct PlanImages {
    std::map<Landing, ImageTaken> by_landing;
    std::map<PlatformIdentity, ImageTaken> by_file; // an image that exists, by its identity
};

// Decides what becomes of a file that is not converted, and reports why
// (naming `reported`, the file's name or none): the report's text is the
// file's result, as it was written.
void decide(BatchFile* file, const char* reported, FileState state, TavReason reason, int err, const char* format,
            ...) __attribute__((format(printf, 6, 7)));
void decide(BatchFile* file, const char* reported, FileState state, TavReason reason, int err, const char* format,
            ...)
{
    va_list args;
    va_start(args, format);
    file->result = {state, reason, tav_vreport_on(reported, err, format, args)};
    va_end(args);
    file->convert = false;
}

// Names the image of a file that is to be converted, and decides what
// becomes of it; every refusal is reported.  `inputs`: every file of the
// batch, by its identity, under the first name given for it.
void plan_image(const Options& options, BatchFile* file, const std::string& below, const BatchPlan& plan,
                PlanImages* images)
{
    file->convert = false;
    const PlatformIdentity input = file->id;
    const std::string image = image_name(options, file->name, below, &file->image_folder);
    PlatformImageId id;
    const int err = platform_image_id(image.c_str(), &id);
    if (err != 0) {
        decide(file, file->name, state_refused, tav_reason_cannot_write, err, "cannot write '%s'", image.c_str());
        return;
    }
    if (id.exists) {
        const KnownFile* replaced = known_file(plan, id.file.identity);
        if (replaced != nullptr) {
            decide(file, file->name, state_refused, tav_reason_collides, 0,
                   "not converted: its image '%s' would replace the file '%s' of the batch", image.c_str(),
                   replaced->name);
            return;
        }
    }
    // An image that an earlier file took: the same file again is
    // converted there; another file's is refused.
    const ImageTaken mine = {file->name, input, false};
    const auto landing = images->by_landing.emplace(Landing(id.folder, id.key), mine);
    ImageTaken* taken = !landing.second ? &landing.first->second : nullptr;
    if (taken == nullptr && id.exists) {
        const auto by_file = images->by_file.emplace(id.file.identity, mine);
        taken = !by_file.second ? &by_file.first->second : nullptr;
        if (taken != nullptr) {
            images->by_landing.erase(landing.first);
        }
    }
    const bool again = taken != nullptr && taken->input == input && has_identity(input);
    if (taken != nullptr && taken->kept && !again) {
        // Another file may still have what the first one left.
        *taken = mine;
        images->by_landing[Landing(id.folder, id.key)] = mine;
        taken = nullptr;
    }
    if (again) {
        file->again = true;
        file->result = {state_skipped, tav_reason_none, std::string()};
        if (options.verbose) {
            tav_report_on(file->name, 0, "not converted again: it is the file '%s', for the same image", taken->by);
        }
        return;
    }
    if (taken != nullptr) {
        decide(file, file->name, state_refused, tav_reason_collides, 0,
               "not converted: its image '%s' is the image of '%s'", image.c_str(), taken->by);
        return;
    }
    file->image = image;
    file->folder = id.folder;
    file->image_key = id.key;
    file->exists = id.present;
    if (id.present && options.skip_existing) {
        // Left as it is when it is a whole image of the file, which its
        // conversion looks at first; with --force, replaced else.
        file->convert = true;
        file->skip = true;
        file->result = {state_skipped, tav_reason_none, std::string()};
    } else if (!id.present || options.force) {
        file->convert = true;
    } else {
        images->by_landing[Landing(id.folder, id.key)].kept = true;
        if (id.exists) {
            images->by_file[id.file.identity].kept = true;
        }
        decide(file, file->name, state_exists, tav_reason_exists, 0,
               "not converted: its image exists");
    }
}

// The list of --not-converted, written as -o writes a file, is never a
// file of the batch nor any image's name (an image converted, or a file
// left at an image's name): false, with the report, when it would be.
bool plan_list(const char* list, const BatchPlan& plan, const PlanImages& images)
{
    PlatformImageId id;
    int err = platform_image_id(list, &id);
    if (err == 0 && id.key.find(platform_separator()) != std::string::npos) {
        err = ENOENT; // its folder is missing: -o makes none either
    }
    if (err != 0) {
        tav_report_on(nullptr, err, "cannot write '%s'", list);
        return false;
    }
    const KnownFile* input = id.exists ? known_file(plan, id.file.identity) : nullptr;
    if (input != nullptr) {
        tav_report_on(nullptr, 0, "cannot write the list '%s': it is the file '%s' of the batch", list, input->name);
        return false;
    }
    const auto landing = images.by_landing.find(Landing(id.folder, id.key));
    const auto file = id.exists ? images.by_file.find(id.file.identity) : images.by_file.end();
    const ImageTaken* image = landing != images.by_landing.end() ? &landing->second
                              : file != images.by_file.end()     ? &file->second
                                                                 : nullptr;
    if (image != nullptr) {
        tav_report_on(nullptr, 0, "cannot write the list '%s': it is the image of '%s'", list, image->by);
        return false;
    }
    return true;
}

} // namespace

namespace {

// What was wrong with a name of the plan, if anything: the system's
// reason for a file that cannot be opened (err), a pattern that matched
// nothing, an empty name, a name of the list that goes up (..).
enum NameFault {
    name_ok,
    name_cannot_open,
    name_unmatched,
    name_empty,
    name_goes_up,
};
struct NameCheck {
    NameFault fault;
    int err;
};

// Every file of the batch by what the system means by its name, before any
// image is named, so that an image is known to replace a file of the
// batch whatever their order, one that cannot be read too: its place in
// the plan, and in *inputs under the first name given for it; and what was
// wrong with each name.
std::vector<NameCheck> identify_files(const Options& options, const std::vector<PlanName>& names, BatchPlan* plan)
{
    std::vector<NameCheck> checks;
    checks.reserve(names.size());
    plan->files.reserve(names.size()); // no copy of the plan while it grows
    plan->inputs.reserve(names.size());
    for (size_t i = 0; i < names.size(); ++i) {
        BatchFile file = BatchFile();
        file.name = names[i].name;
        file.place = static_cast<uint32_t>(i + 1);
        PlatformFileId id = {{0, 0}, 0};
        NameCheck check = {*file.name == '\0'         ? name_empty
                           : names[i].goes_up         ? name_goes_up
                           : is_unmatched(options, file.name) ? name_unmatched
                                                      : name_ok,
                           0};
        if (check.fault == name_ok) {
            // A walk's file is known as the walk saw it, and asked only
            // whether it can be read; any other is opened.
            check.err = names[i].walked       ? platform_readable(file.name)
                        : names[i].walk_error != 0 ? names[i].walk_error
                                                   : platform_input_id(file.name, &id);
            if (names[i].walked) {
                id = names[i].found;
            }
            check.fault = check.err != 0 ? name_cannot_open : name_ok;
            if (has_identity(id.identity)) {
                plan->inputs.push_back({id.identity, file.name}); // no image may replace it
            }
        }
        if (check.fault == name_ok) {
            file.convert = true;
            file.id = id.identity;
            file.size = id.size;
        }
        checks.push_back(check);
        plan->files.push_back(file);
    }
    sort_known(&plan->inputs);
    return checks;
}

} // namespace

const KnownFile* known_file(const BatchPlan& plan, const PlatformIdentity& id)
{
    const auto at = std::lower_bound(plan.inputs.begin(), plan.inputs.end(), id,
                                     [](const KnownFile& known, const PlatformIdentity& want) { return known.id < want; });
    return at != plan.inputs.end() && at->id == id ? &*at : nullptr;
}

bool lands_as_planned(const BatchFile& file, const PlatformImageId& landing)
{
    return landing.folder == file.folder &&
           landing.key == file.image_key;
}

void sort_known(std::vector<KnownFile>* known)
{
    std::stable_sort(known->begin(), known->end(),
                     [](const KnownFile& a, const KnownFile& b) { return a.id < b.id; });
    known->erase(std::unique(known->begin(), known->end(),
                             [](const KnownFile& a, const KnownFile& b) { return a.id == b.id; }),
                 known->end());
}

BatchPlan plan_batch(const Options& options)
{
    BatchPlan plan;
    // What the platform keeps of the folders of a batch is this batch's
    // alone: a folder of the same name may be another one now.
    platform_forget_folders();
    // The walk, then the identities, then the images.
    const std::vector<PlanName> names = gather_names(options, &plan);
    if (names.empty()) {
        // Only folders, walked to nothing: a pattern that names no file
        // (another case, a shell that expanded it) says so, never status 0.
        std::string folders;
        for (const char* operand : options.operands) {
            folders += (folders.empty() ? "'" : ", '") + std::string(tav_quoted(operand)) + "'";
        }
        std::string pattern;
        for (const char* include : options.include) {
            pattern += std::string(pattern.empty() ? " (" : " ") + "--include '" + tav_quoted(include) + "'";
        }
        for (const char* exclude : options.exclude) {
            pattern += std::string(pattern.empty() ? " (" : " ") + "--exclude '" + tav_quoted(exclude) + "'";
        }
        pattern += pattern.empty() ? "" : ")";
        tav_report_on(nullptr, 0, "no file to convert in %s%s", folders.c_str(), pattern.c_str());
        plan.nothing_found = true;
        return plan;
    }
    const char* const output_dir = options.output_dir;
    PlatformFileId output_id = {{0, 0}, 0};
    if (output_dir != nullptr) {
        platform_input_id(output_dir, &output_id); // a folder: EISDIR, with its identity
        plan.output_dir = output_id.identity;
    }
    const std::vector<NameCheck> checks = identify_files(options, names, &plan);
    // In the order given, what each file's image is.
    PlanImages images;
    for (size_t i = 0; i < plan.files.size(); ++i) {
        BatchFile& file = plan.files[i];
        switch (checks[i].fault) {
        case name_empty:
            decide(&file, nullptr, state_refused, tav_reason_cannot_read, 0, "cannot convert '': empty file name");
            break;
        case name_goes_up:
            decide(&file, file.name, state_refused, tav_reason_collides, 0,
                   "not converted: a name of the list that goes up (..) has no place below the output folder");
            break;
        case name_unmatched:
            decide(&file, nullptr, state_refused, tav_reason_cannot_read, 0, "no file matches '%s'", file.name);
            break;
        case name_cannot_open:
            if (checks[i].err == EISDIR && options.image.folder_note != nullptr) {
                decide(&file, file.name, state_refused, tav_reason_cannot_read, 0, "cannot open '%s': %s (%s)",
                       file.name, platform_error_text(EISDIR), options.image.folder_note);
            } else {
                decide(&file, file.name, state_refused, tav_reason_cannot_read, checks[i].err, "cannot open '%s'",
                       file.name);
            }
            break;
        case name_ok:
            plan_image(options, &file, names[i].below, plan, &images);
            break;
        }
    }
    const char* const list = options.not_converted;
    if (list != nullptr && !options.dry_run) {
        plan.list_refused = !plan_list(list, plan, images);
    }
    return plan;
}

void print_plan(const BatchPlan& plan)
{
    for (const BatchFile& file : plan.files) {
        const char* mark = !file.exists ? ""
                           : file.skip    ? " (exists: skipped)"
                           : file.convert ? " (exists: replaced)"
                                          : " (exists: not converted)";
        if (!file.image.empty()) {
            const std::string name = tav_quoted(file.name);
            tav_printf("%s -> %s%s\n", name.c_str(), tav_quoted(file.image.c_str()), mark);
        }
    }
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno, "cannot write output");
    }
}

