// Start-up and the options: the runtime's start-up for the command, and
// tav_init, which takes the layer's own arguments out of the command line,
// answers --help and --version, and opens the -o file before any input is
// read.  A bad option is reported with the usage.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

TavrelRun tavrel_run;

namespace {

// The program that the layer serves, as tav_set_program gave it.
const TavProgram* program_served = nullptr;

} // namespace

void tav_set_program(const TavProgram* program)
{
    program_served = program;
}

const TavProgram& tavrel_program()
{
    return *program_served;
}

namespace {

// The layer's options, as --help lists them after the program's own lines.
const char options_text[] =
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
    "  -O, --output-dir DIR  with --batch: write the images into DIR\n"
    "  -v, --verbose     with --batch: name each image once it is written\n"
    "  -r, --recursive   with --batch: walk the folders among the files (no\n"
    "                    links, no hidden files, no .ppm or .png); with -O, each\n"
    "                    image at its file's path below the folder named\n"
    "  --include PATTERN with -r: take only the names that match PATTERN, in\n"
    "                    any case (without it, no name that says another\n"
    "                    format: .txt, .pdf, .zip, .jpg and the like)\n"
    "  --exclude PATTERN with -r: leave the names that match PATTERN, in any\n"
    "                    case; both may be given more than once\n"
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
    "                    even when it starts with -\n";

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
    print_and_exit("usage: %s %s\n%s\noptions:\n%s%s", tavrel_program().name, tavrel_program().synopsis,
                   tavrel_program().description, tavrel_program().options, options_text);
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
        tavrel_report("invalid --max-pixels '%s': %s", value, problem);
        tav_usage(tavrel_program().synopsis);
    }
    return number;
}

} // namespace

bool tav_has_extension(const char* name, const char* extension)
{
    const size_t length = strlen(name);
    const size_t tail = strlen(extension);
    if (length < tail) {
        return false;
    }
    for (size_t i = 0; i < tail; ++i) {
        const char c = name[length - tail + i];
        if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != extension[i]) {
            return false;
        }
    }
    return true;
}

namespace {

bool has_extension(const char* name, const char* extension)
{
    return tav_has_extension(name, extension);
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

// Image names by what they say of the format: the two written, and others,
// which an image is never written under.
const char* const ppm_names[] = {".ppm", ".pnm"};
const char* const other_formats[] = {".jpg", ".jpeg", ".jpe", ".jp2", ".jxl", ".bmp", ".gif", ".tif", ".tiff",
                                     ".webp", ".heic", ".avif", ".ico", ".tga", ".pcx", ".pgm", ".pbm", ".pam",
                                     ".svg", ".pdf", ".eps", ".ps"};

bool has_any_extension(const char* name, const char* const* extensions, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (has_extension(name, extensions[i])) {
            return true;
        }
    }
    return false;
}

// Compares ASCII text without regard to case.
bool same_word(const char* a, const char* b)
{
    for (;; ++a, ++b) {
        const char x = *a >= 'A' && *a <= 'Z' ? static_cast<char>(*a - 'A' + 'a') : *a;
        const char y = *b >= 'A' && *b <= 'Z' ? static_cast<char>(*b - 'A' + 'a') : *b;
        if (x != y) {
            return false;
        }
        if (x == '\0') {
            return true;
        }
    }
}

// The format of the image: --format (in any case), else what the -o name
// says.  A name that says another format than the one written is refused
// before any input is read, and a PNG has no plain form.
void choose_format(const char* format, const char* output_name)
{
    const bool named = output_name != nullptr && strcmp(output_name, "-") != 0;
    // The name as the system will make it (Windows drops trailing dots and
    // spaces), which says the format; the reports name it as it was given.
    const std::string made = named ? platform_made_name(output_name) : std::string();
    const char* const says = made.c_str();
    if (named && has_any_extension(says, other_formats, sizeof other_formats / sizeof *other_formats)) {
        tav_errorf(0, "cannot write '%s': the formats written are ppm and png", output_name);
    }
    if (format != nullptr) {
        if (!same_word(format, "ppm") && !same_word(format, "png")) {
            tavrel_report("invalid --format '%s': not ppm or png", format);
            tav_usage(tavrel_program().synopsis);
        }
        tavrel_run.format = same_word(format, "png") ? tavrel_format_png : tavrel_format_ppm;
    } else {
        tavrel_run.format = named && has_extension(says, ".png") ? tavrel_format_png : tavrel_format_ppm;
    }
    if (named) {
        const bool png_name = has_extension(says, ".png");
        const bool ppm_name = has_any_extension(says, ppm_names, sizeof ppm_names / sizeof *ppm_names);
        if ((png_name && tavrel_run.format != tavrel_format_png) ||
            (ppm_name && tavrel_run.format != tavrel_format_ppm)) {
            tav_errorf(0, "cannot write '%s': its name says %s, but the image is %s", output_name,
                       png_name ? "png" : "ppm", tavrel_run.format == tavrel_format_png ? "png" : "ppm");
        }
    }
    if (tavrel_run.format == tavrel_format_png && tavrel_run.plain_requested) {
        tavrel_report("option '--plain' is for ppm only");
        tav_usage(tavrel_program().synopsis);
    }
}

[[noreturn]] void usage_error(const char* format, const char* text) __attribute__((format(printf, 1, 0)));
// Whether the command line asks for a batch, whose usage a usage error
// then shows: -b or --batch before any "--".
bool batch_usage = false;

void usage_error(const char* format, const char* text)
{
    tavrel_report(format, text);
    tav_usage(batch_usage ? tavrel_program().batch_synopsis : tavrel_program().synopsis);
}

bool asks_for_batch(int argc, char** argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        const char* joined = nullptr;
        const OptionName* option = argv[i][0] == '-' && argv[i][1] != '\0' ? find_option(argv[i], &joined) : nullptr;
        if (option != nullptr && option->kind == option_batch) {
            return true;
        }
        if (option != nullptr && option->takes_value && joined == nullptr) {
            ++i; // its value, whatever it says
        }
    }
    return false;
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
            usage_error("unknown option '%s'", arg);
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
        case option_version: print_and_exit("%s %s\n", tavrel_program().name, tavrel_program().version);
        default: break;
        }
    }
    argv[1 + kept] = nullptr;
    return kept;
}

} // namespace

void tav_refuse_terminal_input()
{
    if (tavrel_run.started && platform_is_terminal(stdin)) {
        tavrel_report("standard input is a terminal: name a gould file, or redirect one with <");
        tav_usage(tavrel_program().synopsis);
    }
}

void tav_start(int* argc, char*** argv)
{
    tavrel_run.started = true;
    platform_standard_streams();
    const int unreadable = platform_arguments(argc, argv);
    if (unreadable != 0) {
        tav_errorf(0, "argument %d is not valid Unicode text", unreadable);
    }
}

TavMode tav_mode()
{
    return tavrel_run.mode;
}

const std::vector<const char*>& tav_operands()
{
    return tavrel_run.operands;
}

bool tav_info_json()
{
    return tavrel_run.json;
}

bool tav_listed(const char* operand)
{
    return tavrel_run.listed.count(operand) != 0;
}

bool tav_unmatched(const char* operand)
{
    for (const char* pattern : tavrel_run.unmatched) {
        if (pattern == operand) {
            return true;
        }
    }
    return false;
}

namespace {

// A person at a terminal: a raw image is no text to pour onto it, and a
// Gould file is no text to type at it.  Both are refused before anything is
// read.
void refuse_terminals(int operands, char** argv, const char* output_name)
{
    if (!tavrel_run.started) {
        return;
    }
    if (operands == 0 || (operands == 1 && strcmp(argv[1], "-") == 0)) {
        tav_refuse_terminal_input();
    }
    const bool to_stdout = output_name == nullptr || strcmp(output_name, "-") == 0;
    const bool text = tavrel_run.format == tavrel_format_ppm && tavrel_run.plain_requested;
    if (to_stdout && !text && platform_is_terminal(stdout)) {
        tav_errorf(0, "standard output is a terminal: write the image to a file with -o FILE or >");
    }
}

// What goes with --batch, and what needs it.
void check_batch(const CommandLine& line)
{
    TavrelRun& run = tavrel_run;
    if (!run.batch && line.seen[option_verify] && (line.output_name == nullptr || strcmp(line.output_name, "-") == 0)) {
        usage_error("option '%s' goes with -o FILE or --batch only: an image on standard output cannot be read back",
                    "--verify");
    }
    if (!run.batch) {
        const OptionKind batch_only[] = {option_output_dir, option_verbose, option_recursive, option_include, option_exclude,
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
    if (run.operands.empty() && !run.worker) {
        usage_error("option '%s' needs the files to convert", "--batch");
    }
    for (const char* name : run.operands) {
        if (strcmp(name, "-") == 0) {
            usage_error("%s", "standard input does not go with --batch: name each file");
        }
    }
    if (line.seen[option_include] && !run.recursive) {
        usage_error("option '%s' goes with --recursive only", "--include");
    }
    if (line.seen[option_exclude] && !run.recursive) {
        usage_error("option '%s' goes with --recursive only", "--exclude");
    }
    if (run.output_dir != nullptr) {
        // One report before any file, rather than one for each.
        const int err = platform_folder_writable(run.output_dir);
        if (err != 0) {
            tav_errorf(err, "cannot write into '%s'", run.output_dir);
        }
    }
}

// The operands, each pattern expanded where the system leaves that to the
// program.
void expand_operands(int operands, char** argv)
{
    TavrelRun& run = tavrel_run;
    run.operands.clear();
    run.expanded.clear();
    run.listed.clear();
    run.unmatched.clear();
    std::vector<std::string> names;
    for (int i = 1; i <= operands; ++i) {
        if (platform_expand(argv[i], &names) != 0) {
            run.operands.push_back(argv[i]);
            run.unmatched.push_back(argv[i]);
            continue;
        }
        for (const std::string& name : names) {
            if (name == argv[i]) {
                run.operands.push_back(argv[i]);
            } else {
                run.expanded.push_back(name);
                run.operands.push_back(run.expanded.back().c_str());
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

// A list in UTF-16 (with its byte order mark, LE or BE), as UTF-8, or the
// number of the first line that is no UTF-16 text (an unpaired
// surrogate).  `separator` is the code unit that ends a name.
unsigned long utf16_to_utf8(const std::string& bytes, bool big_endian, std::string* text)
{
    unsigned long number = 1;
    for (size_t at = 2; at + 1 < bytes.size(); at += 2) {
        const unsigned char a = static_cast<unsigned char>(bytes[at]);
        const unsigned char b = static_cast<unsigned char>(bytes[at + 1]);
        uint32_t code = big_endian ? uint32_t{a} << 8 | b : uint32_t{b} << 8 | a;
        if (code >= 0xD800 && code < 0xDC00 && at + 3 < bytes.size()) {
            const unsigned char c = static_cast<unsigned char>(bytes[at + 2]);
            const unsigned char d = static_cast<unsigned char>(bytes[at + 3]);
            const uint32_t low = big_endian ? uint32_t{c} << 8 | d : uint32_t{d} << 8 | c;
            if (low >= 0xDC00 && low < 0xE000) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                at += 2;
            }
        }
        if (code >= 0xD800 && code < 0xE000) {
            return number;
        }
        number += code == '\n' ? 1 : 0;
        if (code < 0x80) {
            *text += static_cast<char>(code);
        } else if (code < 0x800) {
            *text += static_cast<char>(0xC0 | code >> 6);
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else if (code < 0x10000) {
            *text += static_cast<char>(0xE0 | code >> 12);
            *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            *text += static_cast<char>(0xF0 | code >> 18);
            *text += static_cast<char>(0x80 | (code >> 12 & 0x3F));
            *text += static_cast<char>(0x80 | (code >> 6 & 0x3F));
            *text += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return 0;
}

// Whether a name is UTF-8 text.
bool is_utf8(const std::string& name)
{
    const unsigned char* at = reinterpret_cast<const unsigned char*>(name.data());
    for (size_t left = name.size(); left != 0;) {
        uint32_t code;
        const size_t n = tav_utf8_sequence(at, left, &code);
        if (n == 0) {
            return false;
        }
        at += n;
        left -= n;
    }
    return true;
}

// --files-from FILE: the names it holds, one a line (or each ended by NUL
// with --null), join the operands.  An empty line names nothing; a line may
// end in CR LF.  "-" is standard input.  A list may be UTF-8, with or
// without the byte order mark that Notepad writes, or UTF-16 with its mark
// (PowerShell 5.1's >), read as UTF-8; where names are text (Windows), and
// in a list that says it is text (a mark), a line that is not valid text
// is refused, by its number.
void read_file_list(const CommandLine& line)
{
    if (line.files_from == nullptr) {
        return;
    }
    TavrelRun& run = tavrel_run;
    const bool from_stdin = strcmp(line.files_from, "-") == 0;
    if (from_stdin) {
        tav_refuse_terminal_input();
    }
    int err = 0;
    FILE* list = from_stdin ? stdin : platform_open_read(line.files_from, &err);
    if (list == nullptr) {
        tav_errorf(err, "cannot open '%s'", line.files_from);
    }
    std::string bytes;
    char chunk[4096];
    for (size_t n; (n = fread(chunk, 1, sizeof chunk, list)) != 0;) {
        bytes.append(chunk, n);
    }
    const bool failed = ferror(list) != 0;
    const int read_error = errno;
    if (!from_stdin) {
        platform_close_read(list);
    }
    if (failed) {
        tav_errorf(read_error, "cannot read '%s'", line.files_from);
    }
    std::string text;
    bool marked = true;
    if (bytes.compare(0, 2, "\xFF\xFE") == 0 || bytes.compare(0, 2, "\xFE\xFF") == 0) {
        const unsigned long bad = utf16_to_utf8(bytes, bytes[0] == '\xFE', &text);
        if (bad != 0) {
            tav_errorf(0, "cannot read '%s': line %lu is not UTF-16 text", line.files_from, bad);
        }
    } else if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text = bytes.substr(3);
    } else {
        text.swap(bytes);
        marked = false;
    }
    const bool check_text = marked || platform_names_are_text();
    const char end = line.seen[option_null] ? '\0' : '\n';
    unsigned long number = 1;
    for (size_t at = 0; at < text.size(); ++number) {
        size_t stop = text.find(end, at);
        stop = stop == std::string::npos ? text.size() : stop;
        std::string name = text.substr(at, stop - at);
        at = stop + 1;
        if (end == '\n' && name.find('\0') != std::string::npos) {
            // A name holds no NUL: the list is another text or
            // NUL-separated.
            tav_errorf(0, "cannot read '%s': line %lu holds a NUL byte (--null reads NUL-separated names)",
                       line.files_from, number);
        }
        if (end == '\n' && !name.empty() && name.back() == '\r') {
            name.pop_back();
        }
        if (check_text && !is_utf8(name)) {
            tav_errorf(0, "cannot read '%s': line %lu is not UTF-8 text", line.files_from, number);
        }
        if (!name.empty()) {
            run.expanded.push_back(name);
            run.operands.push_back(run.expanded.back().c_str());
            run.listed.insert(run.operands.back());
        }
    }
}

// Explorer passes the files dropped onto the program, and nothing else: a
// command line that holds an option is a person's, or a script's.
bool dropped_files(int argc, char** argv)
{
    if (argc > 1 && strcmp(argv[1], "--explorer") == 0) {
        return true;
    }
    if (!tavrel_run.started) {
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

void tav_init(int* argc, char** argv)
{
    TavrelRun& run = tavrel_run;
    run.plain_requested = false;
    run.limit_pixels = 0;
    run.batch = false;
    run.output_dir = nullptr;
    run.verbose = false;
    run.recursive = false;
    run.include.clear();
    run.exclude.clear();
    run.skip_existing = false;
    run.verify = false;
    run.force = false;
    run.not_converted = nullptr;
    run.dry_run = false;
    run.json = false;
    run.worker = false;
    run.jobs = 1;
    run.mode = tav_mode_convert;
    run.batch_options_ready = false;
    tavrel_output_reset();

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
        expand_operands(kept - 1, argv);
        run.mode = tav_mode_dropped;
        run.batch = true;
        run.verbose = true;
        run.format = tavrel_format_png;
        run.recursive = true; // a folder dropped is converted as -r would
        run.skip_existing = true; // dropped again, only what is new
        run.jobs = platform_cores(); // with every core
        return;
    }

    CommandLine line;
    batch_usage = asks_for_batch(*argc, argv);
    const int operands = *argc > 0 ? read_command_line(*argc, argv, &line) : 0;
    *argc = operands + (*argc > 0 ? 1 : 0);
    expand_operands(operands, argv);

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
        run.json = line.seen[option_json];
        run.mode = tav_mode_info;
        check_list(line);
        read_file_list(line);
        return;
    }
    if (line.seen[option_json] && !line.seen[option_batch]) {
        usage_error("option '%s' goes with --info or --batch only", "--json");
    }
    check_list(line);
    run.plain_requested = line.seen[option_plain];
    run.limit_pixels = line.max_pixels != nullptr ? parse_max_pixels(line.max_pixels) : 0;
    run.batch = line.seen[option_batch];
    run.output_dir = line.output_dir;
    run.verbose = line.seen[option_verbose];
    run.recursive = line.seen[option_recursive];
    run.include = line.include;
    run.exclude = line.exclude;
    run.skip_existing = line.seen[option_skip_existing];
    run.verify = line.seen[option_verify];
    run.force = line.seen[option_force];
    run.json = line.seen[option_json];
    run.not_converted = line.not_converted;
    run.dry_run = line.seen[option_dry_run];
    run.worker = line.seen[option_worker];
    run.jobs = line.jobs != nullptr ? parse_jobs(line.jobs) : 1;
    run.mode = run.batch ? tav_mode_batch : tav_mode_convert;
    if (!run.batch && operands > tavrel_program().max_operands) {
        usage_error("unexpected argument '%s'", argv[1 + tavrel_program().max_operands]);
    }
    if (!run.batch && operands == 1) {
        // One file, which a pattern may stand for.
        if (!run.unmatched.empty()) {
            tav_errorf(0, "no file matches '%s'", argv[1]);
        }
        if (run.operands.size() > 1) {
            usage_error("unexpected argument '%s'", run.operands[1]);
        }
        argv[1] = const_cast<char*>(run.operands[0]);
    }
    if (run.batch) {
        read_file_list(line);
    }
    check_batch(line);
    choose_format(line.format, line.output_name);
    if (run.batch) {
        return; // each file's image is opened by tav_open_batch_image
    }
    refuse_terminals(operands, argv, line.output_name);
    tavrel_output_open(line.output_name, platform_output_named);
}
