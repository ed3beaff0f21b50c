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
std::string image_name(const Options& options, const char* name, const char* below, size_t* image_folder)
{
    std::string image;
    const char* base;
    if (options.output_dir != nullptr) {
        image = folder_prefix(options.output_dir);
        *image_folder = image.size();
        const size_t folder = platform_folder_length(below);
        image.append(below, folder);
        base = below + folder;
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
bool walk_takes(const Options& options, const char* path, bool* aside)
{
    const char* base = path + platform_folder_length(path);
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

// What was wrong with a name of the plan, if anything: the system's
// reason for a file that cannot be opened (err), a pattern that matched
// nothing, an empty name, a name of the list that goes up (..).
enum NameFault : uint8_t {
    name_ok,
    name_cannot_open,
    name_unmatched,
    name_empty,
    name_goes_up,
};

// What the plan knows of a name before it is named an image, beside its
// file: what was wrong with it, the walk's failure for a folder it could
// not read (in err), and whether it is a regular file that a walk found
// (its identity and size in the file, as the walk saw it).
struct NameCheck {
    NameFault fault;
    bool walked;
    int err;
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

// A file of the plan, by its name and its path below --output-dir.
BatchFile named_file(const char* name, const char* below)
{
    BatchFile file = BatchFile();
    file.name = name;
    file.below = below;
    return file;
}

// A name of the plan's texts joined from two parts.
const char* joined(PlanTexts* texts, const std::string& first, const char* second, size_t length)
{
    char* at = text_room(texts, first.size() + length);
    memcpy(at, first.data(), first.size());
    memcpy(at + first.size(), second, length);
    return at;
}

// Room in a table for `more` entries: at once where it is the first (a
// list's table, or a walk's, of its size), doubling else, so that many
// walks grow it as seldom as one.
template <typename Entry>
void room_for(std::vector<Entry>* table, size_t more)
{
    const size_t need = table->size() + more;
    if (need > table->capacity()) {
        table->reserve(std::max(need, 2 * table->capacity()));
    }
}

// The files of the batch, each folder among them walked with --recursive,
// in plan->files with what was wrong with each name so far.  A walk's names
// are kept as it found them, one buffer for them all.
std::vector<NameCheck> gather_names(const Options& options, BatchPlan* plan)
{
    // The images beside their scans, which a walk never takes, are left
    // out by the walk itself.
    const std::vector<const char*> images = {format_extension(tav_format_ppm), format_extension(tav_format_png)};
    std::vector<NameCheck> checks;
    // A table of the names given, not twice it (a list of many), and more
    // for each walk.
    plan->files.reserve(options.operands.size());
    checks.reserve(options.operands.size());
    for (const char* operand : options.operands) {
        std::vector<char> found;
        std::vector<std::pair<std::string, int>> errors;
        std::deque<PlatformFileId> ids;
        PlatformFileId id = {{0, 0}, 0};
        // A name of the list keeps its path below --output-dir; one of the
        // command line its base name, or a walk's file its path below the
        // folder named.
        std::string kept;
        const bool listed = is_listed(options, operand) && options.output_dir != nullptr;
        if (listed && !listed_below(operand, &kept)) {
            plan->files.push_back(named_file(operand, operand));
            checks.push_back({name_goes_up, false, 0});
            continue;
        }
        const std::string above = listed && !kept.empty() ? kept + platform_separator() : std::string();
        const std::string prefix = folder_prefix(operand);
        if (*operand == '\0' || !options.recursive || is_unmatched(options, operand) ||
            platform_input_id(operand, &id) != EISDIR || platform_walk(operand, prefix, images, &found, &errors, &ids) != 0) {
            // Dropped onto the program, a file is taken as a walk takes
            // one: what says another kind of file, an image among them, is
            // left aside.
            bool aside = false;
            if (options.mode == mode_dropped && *operand != '\0' && !walk_takes(options, operand, &aside)) {
                plan->left_aside.push_back(operand);
                continue;
            }
            // A name of the list below -O is most often its own end (its
            // root taken away).
            const size_t length = strlen(operand);
            const char* const below =
                !listed ? operand + platform_folder_length(operand)
                : length >= kept.size() && kept.compare(0, std::string::npos, operand + length - kept.size()) == 0
                    ? operand + length - kept.size()
                    : keep_text(&plan->texts, kept.data(), kept.size());
            plan->files.push_back(named_file(operand, below));
            checks.push_back({name_ok, false, 0});
            continue;
        }
        // The names that the walk found and the plan takes, kept in the
        // walk's own buffer, each moved down over those it does not take
        // (an image beside its scan, a file of another kind): a tree
        // converted before holds as many images as scans.  Their
        // identities are moved down with them, and those left aside are
        // kept apart.  Then the plan's table of files, of their number.
        const bool known = !ids.empty();
        size_t moved = 0;
        size_t taken = 0;
        for (size_t at = 0, k = 0; at < found.size(); ++k) {
            const char* const name = &found[at];
            const size_t length = strlen(name);
            bool aside = false;
            if (walk_takes(options, name + prefix.size(), &aside)) {
                memmove(&found[moved], name, length + 1);
                moved += length + 1;
                if (known) {
                    ids[taken] = ids[k]; // one a name, in its order
                }
                ++taken;
            } else if (aside) {
                plan->left_aside.push_back(keep_text(&plan->texts, name, length));
            }
            at += length + 1;
        }
        found.resize(moved);
        found.shrink_to_fit();
        ids.resize(known ? taken : 0);
        room_for(&plan->files, errors.size() + taken);
        room_for(&checks, errors.size() + taken);
        for (const auto& error : errors) {
            const char* const name = joined(&plan->texts, prefix, error.first.c_str(), error.first.size());
            plan->files.push_back(named_file(name, above.empty() ? name + prefix.size()
                                                                 : joined(&plan->texts, above, error.first.c_str(),
                                                                          error.first.size())));
            checks.push_back({name_ok, false, error.second});
        }
        const std::vector<char>& names = keep_block(&plan->texts, std::move(found));
        size_t k = 0;
        for (const char* name = names.data(); name != names.data() + names.size(); name += strlen(name) + 1, ++k) {
            const char* const file = name + prefix.size();
            BatchFile file_taken = named_file(name, above.empty() ? file : joined(&plan->texts, above, file, strlen(file)));
            if (known) {
                file_taken.id = ids[k].identity;
                file_taken.size = ids[k].size;
            }
            plan->files.push_back(file_taken);
            checks.push_back({name_ok, known, 0});
        }
    }
    return checks;
}

// The images that the plan has given out, each by where its bytes land:
// its folder and its name there (as that folder compares names), each
// held as the file that took it, an index into the plan's files, in a
// table of open addressing of twice the files or more (0: free).  A file
// that stands at an image's name, and that the batch leaves (state
// exists), makes the image no one's.  An image that exists is known by
// its identity too, which a link to it shares, unless its landing alone
// tells it (one_name: most images of a batch run again).
struct PlanImages {
    std::vector<uint32_t> by_landing;
    std::map<PlatformIdentity, uint32_t> by_file;
};

uint64_t landing_hash(uint32_t folder, const std::string& key)
{
    uint64_t hash = 0xcbf29ce484222325ULL ^ folder;
    for (const char c : key) {
        hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    }
    return hash ^ hash >> 29;
}

// The slot of the table where an image of that landing is, or where it
// would go.
uint32_t* landing_slot(const Options& options, const BatchPlan& plan, PlanImages* images, uint32_t folder,
                       const std::string& key)
{
    const size_t mask = images->by_landing.size() - 1;
    for (size_t at = static_cast<size_t>(landing_hash(folder, key) & mask);; at = (at + 1) & mask) {
        uint32_t* const slot = &images->by_landing[at];
        if (*slot == 0) {
            return slot;
        }
        const BatchFile& taker = plan.files[*slot - 1];
        if (taker.folder == folder && batch_image(options, taker).key == key) {
            return slot;
        }
    }
}

// Decides what becomes of a file that is not converted, and reports why
// (naming `reported`, the file's name or none): the report's text is the
// file's result, as it was written.
void decide(BatchPlan* plan, BatchFile* file, const char* reported, FileState state, TavReason reason, int err,
            const char* format, ...) __attribute__((format(printf, 7, 8)));
void decide(BatchPlan* plan, BatchFile* file, const char* reported, FileState state, TavReason reason, int err,
            const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = tav_vreport_on(reported, err, format, args);
    va_end(args);
    file->state = state;
    file->reason = reason;
    file->text = text.empty() ? nullptr : keep_text(&plan->texts, text.data(), text.size());
    file->convert = false;
}

// Names the image of a file that is to be converted (plan->files[index]),
// and decides what becomes of it; every refusal is reported.
void plan_image(const Options& options, BatchPlan* plan, uint32_t index, PlanImages* images)
{
    BatchFile* const file = &plan->files[index];
    file->convert = false;
    const PlatformIdentity input = file->id;
    size_t folders = 0;
    const std::string image = image_name(options, file->name, file->below, &folders);
    PlatformImageId id;
    const int err = platform_image_id(image.c_str(), &id);
    if (err != 0) {
        decide(plan, file, file->name, state_refused, tav_reason_cannot_write, err, "cannot write '%s'", image.c_str());
        return;
    }
    if (id.exists) {
        const BatchFile* replaced = known_file(*plan, id.file.identity);
        if (replaced != nullptr) {
            decide(plan, file, file->name, state_refused, tav_reason_collides, 0,
                   "not converted: its image '%s' would replace the file '%s' of the batch", image.c_str(),
                   replaced->name);
            return;
        }
    }
    // An image that an earlier file took: the same file again is
    // converted there; another file's is refused.
    const uint32_t folder = plan_folder(plan, id.folder);
    uint32_t* const landing = landing_slot(options, *plan, images, folder, id.key);
    uint32_t* taken = *landing != 0 ? landing : nullptr;
    uint32_t* by_file = nullptr;
    if (taken == nullptr && id.exists && !id.one_name) {
        by_file = &images->by_file.emplace(id.file.identity, 0).first->second;
        taken = *by_file != 0 ? by_file : nullptr;
    }
    const BatchFile* const taker = taken != nullptr ? &plan->files[*taken - 1] : nullptr;
    const bool again = taker != nullptr && taker->id == input && has_identity(input);
    if (taker != nullptr && taker->state == state_exists && !again) {
        // Another file may still have what the first one left.
        *taken = 0;
    } else if (again) {
        file->again = true;
        file->state = state_skipped;
        file->reason = tav_reason_none;
        if (options.verbose) {
            tav_report_on(file->name, 0, "not converted again: it is the file '%s', for the same image", taker->name);
        }
        return;
    } else if (taker != nullptr) {
        decide(plan, file, file->name, state_refused, tav_reason_collides, 0,
               "not converted: its image '%s' is the image of '%s'", image.c_str(), taker->name);
        return;
    }
    // The image is this file's, by its landing and by its identity.
    *landing = index + 1;
    if (by_file != nullptr) {
        *by_file = index + 1;
    } else if (id.exists && !id.one_name) {
        images->by_file[id.file.identity] = index + 1;
    }
    file->has_image = true;
    file->folder = folder;
    if (image.size() >= id.key.size() && image.compare(image.size() - id.key.size(), id.key.size(), id.key) == 0) {
        file->key_at = static_cast<uint32_t>(image.size() - id.key.size());
    } else {
        file->folded_key = keep_text(&plan->texts, id.key.data(), id.key.size());
    }
    file->exists = id.present;
    if (id.present && options.skip_existing) {
        // Left as it is when it is a whole image of the file, which its
        // conversion looks at first; with --force, replaced else.
        file->convert = true;
        file->skip = true;
        file->state = state_skipped;
    } else if (!id.present || options.force) {
        file->convert = true;
    } else {
        decide(plan, file, file->name, state_exists, tav_reason_exists, 0, "not converted: its image exists");
    }
}

// The list of --not-converted, written as -o writes a file, is never a
// file of the batch nor any image's name (an image converted, or a file
// left at an image's name): false, with the report, when it would be.
bool plan_list(const Options& options, const char* list, const BatchPlan& plan, PlanImages* images)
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
    const BatchFile* input = id.exists ? known_file(plan, id.file.identity) : nullptr;
    if (input != nullptr) {
        tav_report_on(nullptr, 0, "cannot write the list '%s': it is the file '%s' of the batch", list, input->name);
        return false;
    }
    // A folder that no image lands in holds none of them.
    const auto folder = std::find(plan.folders.begin(), plan.folders.end(), id.folder);
    uint32_t image = 0;
    if (folder != plan.folders.end()) {
        image = *landing_slot(options, plan, images, static_cast<uint32_t>(folder - plan.folders.begin()), id.key);
    }
    const auto file = id.exists ? images->by_file.find(id.file.identity) : images->by_file.end();
    if (image == 0 && file != images->by_file.end()) {
        image = file->second;
    }
    if (image != 0) {
        tav_report_on(nullptr, 0, "cannot write the list '%s': it is the image of '%s'", list,
                      plan.files[image - 1].name);
        return false;
    }
    return true;
}

} // namespace

namespace {

// Every file of the batch by what the system means by its name, before any
// image is named, so that an image is known to replace a file of the
// batch whatever their order, one that cannot be read too: in plan->inputs
// by its identity, under the first name given for it; and what was wrong
// with each name.
void identify_files(const Options& options, BatchPlan* plan, std::vector<NameCheck>* checks)
{
    plan->inputs.reserve(plan->files.size());
    for (size_t i = 0; i < plan->files.size(); ++i) {
        BatchFile& file = plan->files[i];
        NameCheck& check = (*checks)[i];
        file.place = static_cast<uint32_t>(i + 1);
        if (check.fault == name_ok) {
            check.fault = *file.name == '\0'                  ? name_empty
                          : is_unmatched(options, file.name) ? name_unmatched
                                                             : name_ok;
        }
        if (check.fault != name_ok) {
            continue;
        }
        // A walk's file is known as the walk saw it, and asked only
        // whether it can be read; any other is opened.
        PlatformFileId id = {file.id, file.size};
        if (check.err == 0) {
            check.err = check.walked ? platform_readable(file.name) : platform_input_id(file.name, &id);
        }
        check.fault = check.err != 0 ? name_cannot_open : name_ok;
        if (has_identity(id.identity)) {
            file.id = id.identity;
            plan->inputs.push_back(static_cast<uint32_t>(i)); // no image may replace it
        }
        if (check.fault == name_ok) {
            file.convert = true;
            file.size = id.size;
        }
    }
    // By identity, each once: the first name given for it.
    const std::vector<BatchFile>& files = plan->files;
    std::stable_sort(plan->inputs.begin(), plan->inputs.end(),
                     [&files](uint32_t a, uint32_t b) { return files[a].id < files[b].id; });
    plan->inputs.erase(std::unique(plan->inputs.begin(), plan->inputs.end(),
                                   [&files](uint32_t a, uint32_t b) { return files[a].id == files[b].id; }),
                       plan->inputs.end());
    plan->inputs.shrink_to_fit();
}

} // namespace

char* text_room(PlanTexts* texts, size_t length)
{
    // Blocks of 64 KiB, or one of its own for a longer text.
    const size_t block = 64 * 1024;
    if (texts->blocks.empty() || texts->left < length + 1) {
        texts->blocks.emplace_back();
        texts->blocks.back().reserve(std::max(block, length + 1));
        texts->left = texts->blocks.back().capacity();
    }
    std::vector<char>& last = texts->blocks.back();
    last.resize(last.size() + length + 1); // within its capacity: nothing moves
    texts->left -= length + 1;
    char* const at = &last[last.size() - length - 1];
    at[length] = '\0';
    return at;
}

const std::vector<char>& keep_block(PlanTexts* texts, std::vector<char>&& block)
{
    texts->blocks.push_back(std::move(block));
    texts->left = 0; // it is full: the next text goes into a block of its own
    return texts->blocks.back();
}

const char* keep_text(PlanTexts* texts, const char* text, size_t length)
{
    char* const at = text_room(texts, length);
    memcpy(at, text, length);
    return at;
}

FileResult planned_result(const BatchFile& file)
{
    return {file.state, file.reason, file.text != nullptr ? std::string(file.text) : std::string()};
}

BatchImage batch_image(const Options& options, const BatchFile& file)
{
    BatchImage image;
    image.name = image_name(options, file.name, file.below, &image.folders);
    image.key = file.folded_key != nullptr      ? std::string(file.folded_key)
                : file.key_at <= image.name.size() ? image.name.substr(file.key_at)
                                                   : std::string();
    return image;
}

uint32_t plan_folder(BatchPlan* plan, const PlatformIdentity& folder)
{
    // The images of a folder come one after another, most often.
    if (!plan->folders.empty() && plan->folders.back() == folder) {
        return static_cast<uint32_t>(plan->folders.size() - 1);
    }
    const auto at = std::find(plan->folders.begin(), plan->folders.end(), folder);
    if (at != plan->folders.end()) {
        return static_cast<uint32_t>(at - plan->folders.begin());
    }
    plan->folders.push_back(folder);
    return static_cast<uint32_t>(plan->folders.size() - 1);
}

const BatchFile* known_file(const BatchPlan& plan, const PlatformIdentity& id)
{
    const std::vector<BatchFile>& files = plan.files;
    const auto at = std::lower_bound(plan.inputs.begin(), plan.inputs.end(), id,
                                     [&files](uint32_t known, const PlatformIdentity& want) {
                                         return files[known].id < want;
                                     });
    return at != plan.inputs.end() && files[*at].id == id ? &files[*at] : nullptr;
}

bool is_batch_file(const BatchPlan& plan, const PlatformIdentity& id)
{
    return std::binary_search(plan.known.begin(), plan.known.end(), id) || known_file(plan, id) != nullptr;
}

bool lands_as_planned(const BatchPlan& plan, const BatchFile& file, const BatchImage& image,
                      const PlatformImageId& landing)
{
    return file.folder < plan.folders.size() && landing.folder == plan.folders[file.folder] &&
           landing.key == image.key;
}

BatchPlan plan_batch(const Options& options)
{
    BatchPlan plan;
    // What the platform keeps of the folders of a batch is this batch's
    // alone: a folder of the same name may be another one now.
    platform_forget_folders();
    // The walk, then the identities, then the images.
    std::vector<NameCheck> checks = gather_names(options, &plan);
    if (plan.files.empty()) {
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
    identify_files(options, &plan, &checks);
    // In the order given, what each file's image is.
    PlanImages images;
    size_t slots = 2;
    while (slots < 2 * plan.files.size() + 1) {
        slots *= 2;
    }
    images.by_landing.assign(slots, 0);
    for (size_t i = 0; i < plan.files.size(); ++i) {
        BatchFile& file = plan.files[i];
        switch (checks[i].fault) {
        case name_empty:
            decide(&plan, &file, nullptr, state_refused, tav_reason_cannot_read, 0, "cannot convert '': empty file name");
            break;
        case name_goes_up:
            decide(&plan, &file, file.name, state_refused, tav_reason_collides, 0,
                   "not converted: a name of the list that goes up (..) has no place below the output folder");
            break;
        case name_unmatched:
            decide(&plan, &file, nullptr, state_refused, tav_reason_cannot_read, 0, "no file matches '%s'", file.name);
            break;
        case name_cannot_open:
            if (checks[i].err == EISDIR && options.image.folder_note != nullptr) {
                decide(&plan, &file, file.name, state_refused, tav_reason_cannot_read, 0, "cannot open '%s': %s (%s)",
                       file.name, platform_error_text(EISDIR), options.image.folder_note);
            } else {
                decide(&plan, &file, file.name, state_refused, tav_reason_cannot_read, checks[i].err, "cannot open '%s'",
                       file.name);
            }
            break;
        case name_ok:
            plan_image(options, &plan, static_cast<uint32_t>(i), &images);
            break;
        }
    }
    const char* const list = options.not_converted;
    if (list != nullptr && !options.dry_run) {
        plan.list_refused = !plan_list(options, list, plan, &images);
    }
    return plan;
}

void print_plan(const Options& options, const BatchPlan& plan)
{
    for (const BatchFile& file : plan.files) {
        const char* mark = !file.exists ? ""
                           : file.skip    ? " (exists: skipped)"
                           : file.convert ? " (exists: replaced)"
                                          : " (exists: not converted)";
        if (file.has_image) {
            const std::string name = tav_quoted(file.name);
            tav_printf("%s -> %s%s\n", name.c_str(), tav_quoted(batch_image(options, file).name.c_str()), mark);
        }
    }
    errno = 0;
    if (fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno, "cannot write output");
    }
}

