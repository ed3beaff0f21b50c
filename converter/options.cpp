// The command's options: converter/options.h.  The command line is read
// once, into the options; --help and --version are answered at once, and
// a bad option is reported with the usage.
#include "converter/options.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>
#include <algorithm>
#include <functional>

#include "converter/formats.h"
#include "platform/platform.h"

#ifndef GOULD2PPM_VERSION
#define GOULD2PPM_VERSION "unknown"
#endif

const char* const program_name = "gould2ppm";
const char* const program_synopsis = "[gouldfile]";
const char* const batch_synopsis = "--batch [option...] gouldfile...";

namespace {

// The most operands that a conversion takes: its synopsis's one.
const int max_operands = 1;

// What --help says between the usage and the options.
const char description[] =
    "Convert a Gould scanner image file to a PPM or PNG image on standard output.\n"
    "With no gouldfile, or when gouldfile is -, read standard input.\n"
    "gould2ppm --info [gouldfile...] prints what each file holds instead,\n"
    "one line a file, and converts nothing.\n"
    "gould2ppm --batch gouldfile... converts each file into an image of its own.\n";

// The options, as --help lists them after the command's description.
const char options_text[] =
    "  --info [FILE...]  print what each Gould file holds, one line a file, and\n"
    "                    convert nothing; no other option goes with it\n"
    "  --plain           write the plain (text) PPM form P3 instead of raw P6\n"
    "  -o, --output FILE write the image to FILE instead of standard output;\n"
    "                    FILE is replaced only once the image is whole, and\n"
    "                    is left as it was on any failure; - is standard output;\n"
    "                    a FILE that ends in .png is written as PNG\n"
    "  --format FORMAT   write ppm (the default) or png; a FILE whose name says\n"
    "                    another format (.jpg, or .ppm for png) is refused\n"
    "  --max-pixels N    refuse an image of more than N pixels; N may end in\n"
    "                    k or K, M or G (thousand, million, billion); 0: no limit\n"
    "  -b, --batch FILE...  convert each FILE into an image of its own beside\n"
    "                    it (a/scan.gould: a/scan.ppm, or .png with --format\n"
    "                    png); a damaged file is reported and the rest go on\n"
    "  -O, --output-dir DIR  with --batch: write the images into DIR, made\n"
    "                    with its parents when it is missing\n"
    "  -v, --verbose     with --batch: name each image once it is written\n"
    "  -q, --quiet       with --batch: no progress line and no summary of a\n"
    "                    batch that went well, only the reports\n"
    "  -r, --recursive   a batch that walks the folders among the files (no\n"
    "                    links, no hidden files, no .ppm or .png); with -O, each\n"
    "                    image at its file's path below the folder named\n"
    "  --include PATTERN with -r: take only the names that match PATTERN, in\n"
    "                    any case (without it, no name that says another\n"
    "                    format: .txt, .pdf, .zip, .jpg and the like)\n"
    "  --exclude PATTERN with -r: leave the files and folders that match\n"
    "                    PATTERN, in any case: a name (a folder's, all below\n"
    "                    it), a path below the folder walked when it holds a\n"
    "                    slash, folders alone when it ends in one; both may\n"
    "                    be given more than once\n"
    "  --files-from LIST with --batch or --info: the names in LIST too, one a\n"
    "                    line (- is standard input)\n"
    "  --null            with --files-from: the names are NUL-separated\n"
    "  -f, --force       with --batch: replace a file that stands at an image's\n"
    "                    name (without it, a batch never replaces a file)\n"
    "  --skip-existing   with --batch: leave a file whose image exists, when it\n"
    "                    is a whole image of the file's size (with --force,\n"
    "                    replace anything else there)\n"
    "  --verify          with -o FILE or --batch: read each image back before\n"
    "                    it is published, and publish it only when its pixels\n"
    "                    are the file's; with --skip-existing, leave an image\n"
    "                    only when its pixels are the file's\n"
    "  --dry-run         with --batch: print the plan, FILE -> IMAGE; write nothing\n"
    "  -j, --jobs N      with --batch: convert N files at once (0: one a processor)\n"
    "  --json            with --info or --batch: one JSON object a line, for\n"
    "                    each file and, for a batch, its summary\n"
    "  --not-converted LIST  with --batch: write to LIST the names of the files\n"
    "                    not converted, each ended by NUL, for --files-from\n"
    "                    LIST --null\n"
    "  --explorer        as the first argument: behave as when started from\n"
    "                    Explorer, converting FILE... to PNG and waiting for Enter\n"
    "  -h, --help        show this help and exit\n"
    "  -V, --version     show the version and exit\n"
    "  --                end the options: a later argument is a file name,\n"
    "                    even when it starts with -\n"
    "\n"
    "exit status: 0 when every file is converted, 1 when any is not (damaged,\n"
    "unreadable, or its image not written), 2 for a usage error.\n";

// Help and version go to standard output, which must take them whole.
[[noreturn]] void print_and_exit(const char* format, ...) __attribute__((format(printf, 1, 2)));
void print_and_exit(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    errno = 0;
    const int printed = vfprintf(stdout, format, args);
    va_end(args);
    if (printed < 0 || fflush(stdout) != 0 || ferror(stdout)) {
        tav_errorf(errno, "cannot write output");
    }
    tav_end(0);
}

[[noreturn]] void print_help()
{
    print_and_exit("usage: %s %s\n%s\noptions:\n%s", program_name, program_synopsis, description, options_text);
}

// Whether the command line asks for a batch, whose usage a usage error
// then shows: -b, --batch or -r before any "--".
bool batch_usage = false;

// The usage that follows a usage error's report: the batch's for a batch.
[[noreturn]] void usage_end()
{
    tav_usage(batch_usage ? batch_synopsis : program_synopsis);
}

[[noreturn]] void usage_error(const char* format, const char* text) __attribute__((format(printf, 1, 0)));
void usage_error(const char* format, const char* text)
{
    tav_report(0, format, text);
    usage_end();
}

// The value of --max-pixels: a whole number with an optional k or K, M or
// G (powers of 1000; SI writes kilo lowercase).  Anything else is reported with the usage.
uint64_t parse_max_pixels(const char* value)
{
    uint64_t number = 0;
    const char* at = value;
    bool too_large = false;
    for (; *at >= '0' && *at <= '9'; ++at) {
        const uint64_t digit = static_cast<uint64_t>(*at - '0');
        too_large = too_large || number > (UINT64_MAX - digit) / 10;
        number = number * 10 + digit;
    }
    const char* problem = nullptr;
    if (at == value) {
        problem = "not a number";
    } else if (*at != '\0') {
        const uint64_t scale = strcmp(at, "K") == 0 || strcmp(at, "k") == 0 ? 1000
                               : strcmp(at, "M") == 0 ? 1000000
                               : strcmp(at, "G") == 0 ? 1000000000
                                                      : 0;
        if (scale == 0) {
            problem = "unknown suffix (k or K, M or G)";
        } else {
            too_large = too_large || number > UINT64_MAX / scale;
            number *= scale;
        }
    }
    if (problem == nullptr && too_large) {
        problem = "beyond 64 bits";
    }
    if (problem != nullptr) {
        tav_report(0, "invalid --max-pixels '%s': %s", value, problem);
        usage_end();
    }
    return number;
}

// Every option of the command line, once: its name in each form and
// whether it takes a value.  A value is joined to a short option ("-oFILE")
// or to a long one after "=" ("--output=FILE"), or else it is the next
// argument, whatever that argument looks like, in every mode.
enum OptionKind {
    option_plain,
    option_output,
    option_format,
    option_max_pixels,
    option_batch,
    option_output_dir,
    option_verbose,
    option_info,
    option_json,
    option_recursive,
    option_include,
    option_exclude,
    option_files_from,
    option_null,
    option_skip_existing,
    option_verify,
    option_not_converted,
    option_force,
    option_dry_run,
    option_jobs,
    option_worker,
    option_help,
    option_version,
    option_quiet,
    option_explorer,
};

struct OptionName {
    OptionKind kind;
    char short_name; // '\0': none
    const char* long_name;
    bool takes_value;
};

const OptionName option_names[] = {
    {option_plain, '\0', "--plain", false},
    {option_output, 'o', "--output", true},
    {option_format, '\0', "--format", true},
    {option_max_pixels, '\0', "--max-pixels", true},
    {option_batch, 'b', "--batch", false},
    {option_output_dir, 'O', "--output-dir", true},
    {option_verbose, 'v', "--verbose", false},
    {option_info, '\0', "--info", false},
    {option_json, '\0', "--json", false},
    {option_recursive, 'r', "--recursive", false},
    {option_include, '\0', "--include", true},
    {option_exclude, '\0', "--exclude", true},
    {option_files_from, '\0', "--files-from", true},
    {option_null, '\0', "--null", false},
    {option_skip_existing, '\0', "--skip-existing", false},
    {option_verify, '\0', "--verify", false},
    {option_force, 'f', "--force", false},
    {option_not_converted, '\0', "--not-converted", true},
    {option_dry_run, '\0', "--dry-run", false},
    {option_jobs, 'j', "--jobs", true},
    {option_worker, '\0', "--worker", false}, // a batch's worker, which -j starts
    {option_help, 'h', "--help", false},
    {option_version, 'V', "--version", false},
    {option_quiet, 'q', "--quiet", false},
    {option_explorer, '\0', "--explorer", false},
};

// The option that an argument names, with its joined value in *joined
// (nullptr when none); nullptr for an unknown option.
const OptionName* find_option(const char* arg, const char** joined)
{
    *joined = nullptr;
    for (const OptionName& option : option_names) {
        if (arg[1] == '-') {
            const size_t length = strlen(option.long_name);
            if (strncmp(arg, option.long_name, length) != 0) {
                continue;
            }
            if (arg[length] == '\0') {
                return &option;
            }
            if (arg[length] == '=' && option.takes_value) {
                *joined = arg + length + 1;
                return &option;
            }
        } else if (option.short_name != '\0' && arg[1] == option.short_name) {
            if (arg[2] == '\0') {
                return &option;
            }
            if (option.takes_value) {
                *joined = arg + 2;
                return &option;
            }
        }
    }
    return nullptr;
}

// What one reading of the command line found, before any of it is acted on.
struct CommandLine {
    bool seen[option_explorer + 1] = {};
    const char* output_name = nullptr;
    const char* format = nullptr;
    const char* max_pixels = nullptr;
    const char* output_dir = nullptr;
    std::vector<const char*> include; // --include, each time given
    std::vector<const char*> exclude; // --exclude, each time given
    const char* files_from = nullptr;
    const char* jobs = nullptr;
    const char* not_converted = nullptr;
    const char* first_option = nullptr; // the first option given that --info does not take
};


bool asks_for_batch(int argc, char** argv)
{
    bool batch = false;
    bool recursive = false;
    bool info = false;
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const char* joined = nullptr;
        const OptionName* option = argv[i][0] == '-' && argv[i][1] != '\0' ? find_option(argv[i], &joined) : nullptr;
        batch = batch || (option != nullptr && option->kind == option_batch);
        recursive = recursive || (option != nullptr && option->kind == option_recursive);
        info = info || (option != nullptr && option->kind == option_info);
        if (option != nullptr && option->takes_value && joined == nullptr) {
            ++i; // its value, whatever it says
        }
    }
    return batch || (recursive && !info);
}

// The number of edits (a letter added, taken away, changed, or two
// swapped) between two words.
size_t edits_between(const std::string& a, const std::string& b)
{
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
    for (size_t i = 0; i <= a.size(); ++i) {
        for (size_t j = 0; j <= b.size(); ++j) {
            if (i == 0 || j == 0) {
                d[i][j] = i + j;
                continue;
            }
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] != b[j - 1] ? 1 : 0)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// An unknown option's report, with the long option nearest to what was
// typed where one is near (two edits, or one for a short word).
std::string unknown_option(const char* arg)
{
    std::string report = std::string("unknown option '") + arg + "'";
    if (arg[1] != '-') {
        return report;
    }
    const std::string typed = std::string(arg).substr(0, std::string(arg).find('='));
    for (const OptionName& option : option_names) {
        if (typed == option.long_name) {
            return std::string("option '") + option.long_name + "' takes no value";
        }
    }
    const OptionName* nearest = nullptr;
    size_t least = typed.size() <= 6 ? 2 : 3;
    for (const OptionName& option : option_names) {
        const size_t edits = edits_between(typed, option.long_name);
        if (edits < least && option.kind != option_worker) {
            least = edits;
            nearest = &option;
        }
    }
    if (nearest != nullptr) {
        report += std::string(" (did you mean '") + nearest->long_name + "'?)";
    }
    return report;
}

// Reads the whole command line once: the options, into `line`, and the
// operands, moved to argv[1] on; returns how many operands there are.  An
// option given twice, an unknown one and a missing value are reported with
// the usage.  --help and --version are answered at once.
int read_command_line(int argc, char** argv, CommandLine* line)
{
    int kept = 0;
    bool options_ended = false;
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            argv[1 + kept++] = argv[i];
            continue;
        }
        if (strcmp(arg, "--") == 0) {
            options_ended = true;
            continue;
        }
        const char* value = nullptr;
        const OptionName* option = find_option(arg, &value);
        if (option == nullptr) {
            usage_error("%s", unknown_option(arg).c_str());
        }
        if (option->takes_value && value == nullptr) {
            value = i + 1 < argc ? argv[++i] : nullptr;
        }
        if (option->takes_value && (value == nullptr || *value == '\0')) {
            usage_error("option '%s' needs a value", option->long_name);
        }
        if (line->seen[option->kind] && option->kind != option_include && option->kind != option_exclude) {
            usage_error("option '%s' given more than once", option->long_name);
        }
        line->seen[option->kind] = true;
        if (option->kind != option_info && option->kind != option_json && line->first_option == nullptr) {
            line->first_option = option->long_name;
        }
        switch (option->kind) {
        case option_output: line->output_name = value; break;
        case option_format: line->format = value; break;
        case option_max_pixels: line->max_pixels = value; break;
        case option_output_dir: line->output_dir = value; break;
        case option_include: line->include.push_back(value); break;
        case option_exclude: line->exclude.push_back(value); break;
        case option_files_from: line->files_from = value; break;
        case option_jobs: line->jobs = value; break;
        case option_not_converted: line->not_converted = value; break;
        case option_help: print_help();
        case option_version: print_and_exit("%s %s\n", program_name, GOULD2PPM_VERSION);
        default: break;
        }
    }
    argv[1 + kept] = nullptr;
    return kept;
}

// The format of the image: --format (in any case), else what the -o name
// says.  A name that says another format than the one written is refused
// before any input is read, and a PNG has no plain form.
void choose_format(const char* format, Options* options)
{
    const char* const output_name = options->image.output;
    const bool named = output_name != nullptr && strcmp(output_name, "-") != 0;
    // The name as the system will make it (Windows drops trailing dots and
    // spaces), which says the format; the reports name it as it was given.
    const NameSays says = named ? name_says(platform_made_name(output_name).c_str()) : says_nothing;
    if (says == says_other_image) {
        tav_refuse("cannot write '%s': the formats written are ppm and png", output_name);
    }
    TavFormat& chosen = options->image.format;
    if (format != nullptr) {
        if (!format_named(format, &chosen)) {
            usage_error("invalid --format '%s': not ppm or png", format);
        }
    } else {
        chosen = says == says_png ? tav_format_png : tav_format_ppm;
    }
    if ((says == says_png && chosen != tav_format_png) || (says == says_ppm && chosen != tav_format_ppm)) {
        tav_refuse("cannot write '%s': its name says %s, but the image is %s", output_name,
                   says == says_png ? "png" : "ppm", format_name(chosen));
    }
    if (chosen == tav_format_png && options->image.plain) {
        usage_error("%s", "option '--plain' is for ppm only");
    }
}

// A person at a terminal: a raw image is no text to pour onto it, and a
// Gould file is no text to type at it.  Both are refused before anything is
// read.
void refuse_terminals(int operands, char** argv, const Options& options)
{
    if (!tav_started()) {
        return;
    }
    if (operands == 0 || (operands == 1 && strcmp(argv[1], "-") == 0)) {
        tav_refuse_terminal_input(program_synopsis);
    }
    const char* const output_name = options.image.output;
    const bool to_stdout = output_name == nullptr || strcmp(output_name, "-") == 0;
    const bool text = options.image.format == tav_format_ppm && options.image.plain;
    if (to_stdout && !text && platform_is_terminal(stdout)) {
        tav_errorf(0, "standard output is a terminal: write the image to a file with -o FILE or >");
    }
}

// What goes with --batch, and what needs it.
void check_batch(const CommandLine& line, const Options& options)
{
    const bool batch = options.mode == mode_batch;
    if (!batch && line.seen[option_verify] && (line.output_name == nullptr || strcmp(line.output_name, "-") == 0)) {
        usage_error("option '%s' goes with -o FILE or --batch only: an image on standard output cannot be read back",
                    "--verify");
    }
    if (!batch) {
        const OptionKind batch_only[] = {option_output_dir, option_verbose, option_quiet, option_recursive, option_include, option_exclude,
                                         option_skip_existing, option_force, option_not_converted, option_dry_run,
                                         option_files_from,
                                         option_jobs, option_worker};
        for (const OptionKind kind : batch_only) {
            if (line.seen[kind]) {
                for (const OptionName& option : option_names) {
                    if (option.kind == kind) {
                        usage_error("option '%s' goes with --batch only", option.long_name);
                    }
                }
            }
        }
        return;
    }
    if (line.output_name != nullptr) {
        usage_error("option '%s' does not go with --batch: each file has an image of its own", "--output");
    }
    if (options.operands.empty() && !options.worker) {
        usage_error("option '%s' needs the files to convert", "--batch");
    }
    for (const char* name : options.operands) {
        if (strcmp(name, "-") == 0) {
            usage_error("%s", "standard input does not go with --batch: name each file");
        }
    }
    if (line.seen[option_include] && !options.recursive) {
        usage_error("option '%s' goes with --recursive only", "--include");
    }
    if (line.seen[option_exclude] && !options.recursive) {
        usage_error("option '%s' goes with --recursive only", "--exclude");
    }
    if (options.output_dir != nullptr) {
        // One report before any file, rather than one for each; a folder
        // that is missing is made (run_gould_batch).
        const int err = platform_folder_writable(options.output_dir);
        if (err != 0 && err != ENOENT) {
            tav_errorf(err, "cannot write into '%s'", options.output_dir);
        }
    }
}

// The operands, each pattern expanded where the system leaves that to the
// program.
void expand_operands(int operands, char** argv, Options* options)
{
    std::vector<std::string> names;
    for (int i = 1; i <= operands; ++i) {
        if (platform_expand(argv[i], &names) != 0) {
            options->operands.push_back(argv[i]);
            options->unmatched.push_back(argv[i]);
            continue;
        }
        for (const std::string& name : names) {
            if (name == argv[i]) {
                options->operands.push_back(argv[i]);
            } else {
                options->names.push_back(name);
                options->operands.push_back(options->names.back().c_str());
            }
        }
    }
}

// The value of --jobs: how many conversions at once, 1 to 64; 0 for one a
// processor.
unsigned parse_jobs(const char* value)
{
    unsigned jobs = 0;
    const char* at = value;
    for (; *at >= '0' && *at <= '9' && jobs <= 64; ++at) {
        jobs = jobs * 10 + static_cast<unsigned>(*at - '0');
    }
    if (at == value || *at != '\0' || jobs > 64) {
        usage_error("invalid --jobs '%s': not a number from 0 to 64", value);
    }
    if (jobs == 0) {
        jobs = platform_cores();
    }
    return jobs < 64 ? jobs : 64;
}

// --null describes --files-from's list.
void check_list(const CommandLine& line)
{
    if (line.seen[option_null] && !line.seen[option_files_from]) {
        usage_error("option '%s' goes with --files-from only", "--null");
    }
}

// Explorer passes the files dropped onto the program, and nothing else: a
// command line that holds an option is a person's, or a script's.
bool dropped_files(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--explorer") == 0) {
        return true;
    }
    if (!tav_started()) {
        return false;
    }
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-') {
            return false;
        }
    }
    return platform_started_from_explorer(argc, argv);
}

} // namespace

void read_options(int* argc, char** argv, Options* options)
{
    *options = Options();
    options->image.folder_note = "-r converts the files in it";
    if (*argc > 0 && dropped_files(*argc, argv)) {
        // Every argument but --explorer is a file to convert into a PNG
        // beside it, named once written.
        const int first = *argc > 1 && strcmp(argv[1], "--explorer") == 0 ? 2 : 1;
        int kept = 1;
        for (int i = first; i < *argc; ++i) {
            argv[kept++] = argv[i];
        }
        argv[kept] = nullptr;
        *argc = kept;
        expand_operands(kept - 1, argv, options);
        options->mode = mode_dropped;
        options->image.batch = true;
        options->image.format = tav_format_png;
        options->recursive = true;     // a folder dropped is converted as -r would
        options->skip_existing = true; // dropped again, only what is new
        options->jobs = platform_cores(); // with every core
        options->progress = tav_started() && platform_is_terminal(stderr);
        return;
    }

    CommandLine line;
    batch_usage = asks_for_batch(*argc, argv);
    const int operands = *argc > 0 ? read_command_line(*argc, argv, &line) : 0;
    *argc = operands + (*argc > 0 ? 1 : 0);
    expand_operands(operands, argv, options);

    if (line.seen[option_explorer]) {
        usage_error("option '%s' comes first, before the files", "--explorer");
    }
    if (line.seen[option_info]) {
        // The list of files, and the form of the lines, go with it.
        const char* other = nullptr;
        for (const OptionName& option : option_names) {
            if (line.seen[option.kind] && option.kind != option_info && option.kind != option_json &&
                option.kind != option_files_from && option.kind != option_null && other == nullptr) {
                other = option.long_name;
            }
        }
        if (other != nullptr) {
            usage_error("option '%s' does not go with --info", other);
        }
        options->json = line.seen[option_json];
        options->mode = mode_info;
        check_list(line);
        if (line.files_from != nullptr) {
            read_file_list(line.files_from, line.seen[option_null], options);
        }
        return;
    }
    // -r alone asks for a batch that walks folders.
    const bool batch = line.seen[option_batch] || line.seen[option_recursive];
    if (line.seen[option_json] && !batch) {
        usage_error("option '%s' goes with --info or --batch only", "--json");
    }
    check_list(line);
    options->mode = batch ? mode_batch : mode_convert;
    options->image.plain = line.seen[option_plain];
    options->image.max_pixels = line.max_pixels != nullptr ? parse_max_pixels(line.max_pixels) : 0;
    options->image.verify = line.seen[option_verify];
    options->image.output = line.output_name;
    options->image.batch = batch;
    options->output_dir = line.output_dir;
    options->verbose = line.seen[option_verbose] && !line.seen[option_quiet];
    options->recursive = line.seen[option_recursive];
    options->include = line.include;
    options->exclude = line.exclude;
    options->skip_existing = line.seen[option_skip_existing];
    options->force = line.seen[option_force];
    options->json = line.seen[option_json];
    options->not_converted = line.not_converted;
    options->dry_run = line.seen[option_dry_run];
    options->worker = line.seen[option_worker];
    options->jobs = line.jobs != nullptr ? parse_jobs(line.jobs) : 1;
    options->quiet = line.seen[option_quiet];
    options->progress = batch && !options->quiet && tav_started() && !options->worker && platform_is_terminal(stderr);
    if (!batch && operands > max_operands) {
        usage_error("unexpected argument '%s'", argv[1 + max_operands]);
    }
    if (!batch && operands == 1) {
        // One file, which a pattern may stand for.
        if (!options->unmatched.empty()) {
            tav_errorf(0, "no file matches '%s'", argv[1]);
        }
        if (options->operands.size() > 1) {
            usage_error("unexpected argument '%s'", options->operands[1]);
        }
        argv[1] = const_cast<char*>(options->operands[0]);
    }
    if (batch && line.files_from != nullptr) {
        read_file_list(line.files_from, line.seen[option_null], options);
    }
    check_batch(line, *options);
    choose_format(line.format, options);
    if (!batch) {
        refuse_terminals(operands, argv, *options);
    }
}

bool is_unmatched(const Options& options, const char* operand)
{
    for (const char* pattern : options.unmatched) {
        if (pattern == operand) {
            return true;
        }
    }
    return false;
}

bool is_listed(const Options& options, const char* operand)
{
    // Any two pointers are ordered by std::less, as the same text's are.
    return std::less_equal<const char*>()(options.listed_from, operand) &&
           std::less<const char*>()(operand, options.listed_to);
}
