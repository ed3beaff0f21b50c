// The command's options: the whole command line, read once into one value
// that every mode then reads, as it is passed to it.  The layer's own part
// (what decides its output) is the TavSettings that tav_init is given.
#ifndef GOULD2PPM_CONVERTER_OPTIONS_H
#define GOULD2PPM_CONVERTER_OPTIONS_H

#include <deque>
#include <string>
#include <vector>

#include "imaging/tavrel.h"

// What the command line asks for: one conversion, a description of each
// file (--info), a batch, or the files that Explorer dropped onto the
// program (or --explorer as the first argument: on any system, the same),
// which are converted as a batch into PNG images beside them, each named
// once written.
enum Mode {
    mode_convert,
    mode_info,
    mode_batch,
    mode_dropped,
};

struct Options {
    Mode mode = mode_convert;
    TavSettings image; // --format, --plain, --max-pixels, --verify, -o
    // The files named, but that on Windows, where cmd leaves wildcards to
    // the program, each unquoted pattern (*.gould, archive\*\*.gould) is
    // the names it matches, sorted; what they find is always a file to
    // read, never an option.  A pattern that matches nothing stays, in
    // `unmatched` too: the command reports it ("no file matches 'x*.gould'").
    std::vector<const char*> operands;
    std::vector<const char*> unmatched;
    // The operands that --files-from gave lie in its list's text, here.
    const char* listed_from = nullptr;
    const char* listed_to = nullptr;
    std::deque<std::string> names; // the text of names that are no argument
    bool json = false;            // --json: one JSON object a line (--info, a batch)
    // A batch's.
    const char* output_dir = nullptr; // -O, --output-dir DIR
    bool verbose = false;             // -v: name each image once written
    bool quiet = false;               // -q: only the reports, no progress
    bool recursive = false;           // -r: folders are walked
    std::vector<const char*> include; // --include: the names a walk takes
    std::vector<const char*> exclude; // --exclude: the names it leaves
    bool skip_existing = false;       // --skip-existing (and dropped files)
    bool force = false;               // -f: an image replaces a file at its name
    const char* not_converted = nullptr; // --not-converted LIST
    bool dry_run = false;             // --dry-run: the plan, printed
    unsigned jobs = 1;                // -j: conversions at once
    bool worker = false;              // a worker of a batch that -j started
    bool progress = false;            // a progress line on standard error: a
                                      // person's terminal, and no worker's
};

// What --help, --version and every usage line say of the program.
extern const char* const program_name;     // "gould2ppm"
extern const char* const program_synopsis; // "[gouldfile]"
extern const char* const batch_synopsis;   // "--batch [option...] gouldfile..."

// Reads the command line once, into *options, and leaves in argv, in
// place, the operands alone (*argc lowered): the options are
//   --plain, -o FILE, --format ppm|png, --max-pixels N  the image's
//   --info [--json]       describe each file named, convert none
//   -b, --batch           each file into an image of its own, with -O DIR,
//                         -v, -q, -r, --include, --exclude, -f, --skip-existing,
//                         --verify, --dry-run, -j N, --json, --not-converted
//   --files-from LIST [--null]  with --batch or --info: the names in LIST too
//   --explorer            as the first argument: as when Explorer starts it
//   --help, --version     answered on standard output, exit 0
//   --                    end of options; every later argument is a file
// A value is joined to a short option ("-oFILE") or to a long one after
// "=" ("--output=FILE"), or else it is the next argument, whatever it looks
// like.  An unknown option, one given twice, a bad value and an option
// that does not go with the others are reported with the usage.  A person
// at a terminal where a raw image would go, or where a Gould file would be
// read, is refused (tav_started).
void read_options(int* argc, char** argv, Options* options);

// Whether an operand is a pattern that matched nothing, or a name that
// --files-from's list gave.
bool is_unmatched(const Options& options, const char* operand);
bool is_listed(const Options& options, const char* operand);

// --files-from LIST: the names it holds join the operands (file_list.cpp).
void read_file_list(const char* list, bool nul_separated, Options* options);

#endif
