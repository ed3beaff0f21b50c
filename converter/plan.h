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
enum FileState {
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

struct BatchFile {
    const char* name;     // as given, or as the walk of a folder found it
    uint32_t place;       // from 1, among all the files of the plan
    std::string image;    // its image's name; empty when it has none
    bool convert;         // false: the plan refused or skipped it, and said why
    bool skip;            // --skip-existing: its image exists, and is left as
                          // it is when it is a whole image of it
    bool again;           // the file and the image of an earlier place, which
                          // converts it: no failure
    bool exists;          // a file stands at the image's name now
    PlatformIdentity id;  // the file itself, as the plan opened it
    unsigned long long size; // its bytes when the plan found it: the largest go first
    size_t image_folder;  // with --output-dir: the bytes of the image's name
                          // up to the folders that the batch may make
    // Where the image's bytes land: its folder, and its name there as that
    // folder compares names (a path, where folders are still to be made).
    PlatformIdentity folder;
    std::string image_key;
    // What the plan decided of it (state_planned when it converts it).
    FileResult result;
};

// A file of the batch, and the first name given for it (nullptr in a
// worker, which is given identities alone).
struct KnownFile {
    PlatformIdentity id;
    const char* name;
};

struct BatchPlan {
    std::vector<BatchFile> files;
    // Every file of the batch, which no image may replace: those that
    // cannot be read too; in the order of their identities, each once.
    std::vector<KnownFile> inputs;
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
    std::deque<std::string> names;
};

// Whether a landing of an output (platform_output_landing) is where the
// plan said that the file's image lands: its folder, and its name there.
bool lands_as_planned(const BatchFile& file, const PlatformImageId& landing);

// The file of the batch that an identity is, or nullptr; and, given files
// in any order, the same in the order of their identities, each once, the
// first of each kept.
const KnownFile* known_file(const BatchPlan& plan, const PlatformIdentity& id);
void sort_known(std::vector<KnownFile>* known);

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
void print_plan(const BatchPlan& plan);

#endif
