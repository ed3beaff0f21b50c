// A batch's plan (--batch FILE..., and the files dropped onto the
// program): every file of the batch and every image is known before the
// first image is written, by what the system means by each name: a file
// by its identity, an image by where its bytes will land (a link at its
// name followed, its name compared as its folder compares names).  The
// plan refuses what would lose a file, and every part of the batch's
// execution, each worker of -j included, carries the whole plan.
#ifndef GOULD2PPM_CONVERTER_PLAN_H
#define GOULD2PPM_CONVERTER_PLAN_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "converter/options.h"
#include "imaging/tavrel.h"
#include "platform/platform.h"

// What became of a file of the batch, decided where it is decided: by the
// plan (refused, exists, skipped), by its conversion (converted, failed),
// or by the batch's end (not started).  `planned`: to be converted.
enum FileState : uint8_t {
    state_planned,
    state_converted,
    state_skipped,
    state_exists,
    state_refused,
    state_failed,
    state_not_started,
    state_left_aside, // a walk's file whose name says another kind of file
};
const int file_state_count = state_left_aside + 1;

// Its name in the results ("not started").
const char* file_state_name(FileState state);

// A file's result: its state, the reason's code, and the text of the report
// that said why (after the file's name; empty when none was made).
struct FileResult {
    FileState state;
    TavReason reason;
    std::string text;
};

// Texts kept as long as the plan that holds them, each where it was put:
// blocks that never move, so that a name of the plan is a pointer into
// them and a plan of many names holds each once, without a string's own
// allocation.
struct PlanTexts {
    std::deque<std::vector<char>> blocks;
    size_t left = 0; // bytes free at the end of the last block
};

// Room for a text of `length` bytes, its NUL already after it, kept with
// the others.
char* text_room(PlanTexts* texts, size_t length);
const char* keep_text(PlanTexts* texts, const char* text, size_t length);
// A block of texts made elsewhere, kept whole as it is: its texts stay
// where they are.
const std::vector<char>& keep_block(PlanTexts* texts, std::vector<char>&& block);

// A file of the batch.  An image's name is not kept, since it follows from
// the file's and the options (batch_image): a plan of a hundred thousand
// files holds each name once.
struct BatchFile {
    const char* name;        // as given, or as the walk of a folder found it
    // With --output-dir, its path below it: in `name` itself, or in the
    // plan's texts.
    const char* below;
    // The image's name in its folder as that folder compares names, where
    // it is not the image's own name from `key_at` (a folder that folds
    // case): in the plan's texts, else nullptr.
    const char* folded_key;
    // The report's text of what the plan decided of it, or nullptr.
    const char* text;
    PlatformIdentity id;     // the file itself, as the plan opened it
    unsigned long long size; // its bytes when the plan found it: the largest go first
    uint32_t place;          // from 1, among all the files of the plan
    // Where the image's bytes land: its folder (an index into the plan's
    // folders), and from which byte of the image's name its name there is
    // (a path, where folders are still to be made).
    uint32_t folder;
    uint32_t key_at;
    TavReason reason;        // what the plan decided of it, and why
    FileState state;         // (state_planned when it converts it)
    bool has_image : 1;      // false: it has no image
    bool convert : 1;        // false: the plan refused or skipped it, and said why
    bool skip : 1;           // --skip-existing: its image exists, and is left as
                             // it is when it is a whole image of it
    bool again : 1;          // the file and the image of an earlier place, which
                             // converts it: no failure
    bool exists : 1;         // a file stands at the image's name now
};

// What the plan decided of a file, as its result.
FileResult planned_result(const BatchFile& file);

// A file's image: its name, where the folders below --output-dir begin in
// it, and its name in its folder (as the plan found that folder to compare
// names).  Only for a file that has one.
struct BatchImage {
    std::string name;
    size_t folders;
    std::string key;
};
BatchImage batch_image(const Options& options, const BatchFile& file);

struct BatchPlan {
    std::vector<BatchFile> files;
    // Every file of the batch, which no image may replace: those that
    // cannot be read too; as indexes into `files`, in the order of their
    // identities, each once.
    std::vector<uint32_t> inputs;
    // In a worker, which is given identities alone: those, in order.
    std::vector<PlatformIdentity> known;
    // The folders that images land in, which the files' `folder` indexes.
    std::vector<PlatformIdentity> folders;
    // The folders walked held no file to convert, and nothing else was
    // named: reported by the plan, a failure of the batch.
    bool nothing_found = false;
    // The files that the walks left aside (and, dropped onto the program,
    // the files dropped), their names saying another kind of file.
    std::vector<const char*> left_aside;
    // --not-converted LIST, where its bytes land (as an image's), checked
    // against every file and image of the plan; `list_refused`: it would
    // be one of them, and the plan said so.
    bool list_refused = false;
    // --output-dir, as the plan found it: every image's folders are reached
    // from it, and it must still be this folder then.
    PlatformIdentity output_dir;
    // The names that a walk found, or a worker was given, which the files'
    // names point into: a plan is moved, never copied.
    PlanTexts texts;
};

// The index of a folder among the plan's, added when it is new.
uint32_t plan_folder(BatchPlan* plan, const PlatformIdentity& folder);

// Whether a landing of an output (platform_output_landing) is where the
// plan said that the file's image lands: its folder, and its name there.
bool lands_as_planned(const BatchPlan& plan, const BatchFile& file, const BatchImage& image,
                      const PlatformImageId& landing);

// Whether an identity is a file of the batch (in a worker too); and the
// file of the batch that it is (not in a worker), or nullptr.
bool is_batch_file(const BatchPlan& plan, const PlatformIdentity& id);
const BatchFile* known_file(const BatchPlan& plan, const PlatformIdentity& id);

// The plan of a batch of the files that the command line names
// (options.operands), before any is converted.  With --recursive, a folder
// among them is walked: every regular file below it but the hidden ones,
// the images that a conversion writes (.ppm, .png, in any case), those
// that --exclude names and, with --include, those whose name does not
// match; without --include, those whose name says another kind of file
// (converter/formats.h) are left aside and counted.  Never through a link,
// and in sorted order.  Its files' images go beside them, or below --output-dir
// at their path below the folder named.  Each file is opened, to know it
// (a walk's file is known as the walk saw it, and asked whether it can be
// read); one that cannot be opened, or an empty name, is reported and has
// no image.  Refused, each with a report that names both files: a file whose
// image is that of an earlier file; a file whose image would replace any
// file of the batch (itself among them); a file whose image cannot be
// made in its folder.  A file named again (by any name) for the same image
// is converted once, at its first place.  A file that stands at an image's
// name is never replaced but with --force: the file is refused, with a
// report; with --skip-existing it is skipped, as an image is only ever
// published whole.
BatchPlan plan_batch(const Options& options);

// With --dry-run, what the batch would do: "FILE -> IMAGE" on standard
// output for each file it would convert, and for an image that exists what
// becomes of it: "FILE -> IMAGE (exists: replaced)" with --force, "(exists:
// skipped)" with --skip-existing, "(exists: not converted)" else (the plan
// has reported the rest).
void print_plan(const Options& options, const BatchPlan& plan);

#endif
