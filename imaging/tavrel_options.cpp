// Start-up and the options: the runtime's start-up for the command, and
// tav_init, which takes the layer's own arguments out of the command line,
// answers --help and --version, and opens the -o file before any input is
// read.  A bad option is reported with the usage.
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "imaging/platform.h"
#include "imaging/tavrel_layer.h"

TavrelRun tavrel_run;

namespace {

// The layer's options, as --help lists them after the program's own lines.
const char options_text[] =
    "options:\n"
    "  --plain           write the plain (text) PPM form P3 instead of raw P6\n"
    "  -o, --output FILE write the image to FILE instead of standard output;\n"
    "                    FILE is replaced only once the image is whole, and\n"
    "                    is left as it was on any failure; - is standard output;\n"
    "                    a FILE that ends in .png is written as PNG\n"
    "  --format FORMAT   write ppm (the default) or png, whatever FILE's name\n"
    "                    (but a name of another image format, .jpg, is refused)\n"
    "  --max-pixels N    refuse an image of more than N pixels; N may end in\n"
    "                    k or K, M or G (thousand, million, billion); 0: no limit\n"
    "  -b, --batch FILE...  convert each FILE into an image of its own beside\n"
    "                    it (a/scan.gould: a/scan.ppm, or .png with --format\n"
    "                    png); a damaged file is reported and the rest go on\n"
    "  -O, --output-dir DIR  with --batch: write the images into DIR\n"
    "  -v, --verbose     with --batch: name each image once it is written\n"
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
    print_and_exit("usage: %s %s\n%s\n%s%s", tav_program.name, tav_program.synopsis,
                   tav_program.description, tav_program.options, options_text);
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
        tav_usage(tav_program.synopsis);
    }
    return number;
}

// The value joined to an option that takes one: after a short option's
// letter ("-oFILE"), or after the "=" that follows a long option's name of
// `long_length` characters ("--output=FILE"); nullptr when none is.
const char* joined_value(const char* arg, size_t long_length)
{
    if (arg[1] != '-') {
        return arg[2] != '\0' ? arg + 2 : nullptr;
    }
    return arg[long_length] == '=' ? arg + long_length + 1 : nullptr;
}

// The value of an option that takes one: the rest of the argument after
// "=" (or after "-o"), else the next argument.  Missing or empty is
// reported with the usage.
const char* option_value(const char* option, const char* inline_value, int* i, int argc,
                         char** argv)
{
    const char* value = inline_value != nullptr ? inline_value : *i + 1 < argc ? argv[++*i] : nullptr;
    if (value == nullptr || *value == '\0') {
        tavrel_report("option '%s' needs a value", option);
        tav_usage(tav_program.synopsis);
    }
    return value;
}

// Whether a name ends in `extension` (".png"), in any case.
bool has_extension(const char* name, const char* extension)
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

// The names of image formats that this program does not write: an image
// is never written under one of them.
const char* const other_formats[] = {".jpg", ".jpeg", ".bmp", ".gif", ".tif", ".tiff", ".webp"};

// The format of the image: --format, else what the -o name says.  A PNG
// has no plain form.
void choose_format(const char* format, const char* output_name)
{
    const bool named = output_name != nullptr && strcmp(output_name, "-") != 0;
    if (named) {
        for (const char* extension : other_formats) {
            if (has_extension(output_name, extension)) {
                tav_errorf(0, "cannot write '%s': the formats written are ppm and png", output_name);
            }
        }
    }
    if (format != nullptr) {
        if (strcmp(format, "ppm") != 0 && strcmp(format, "png") != 0) {
            tavrel_report("invalid --format '%s': not ppm or png", format);
            tav_usage(tav_program.synopsis);
        }
        tavrel_run.format = strcmp(format, "png") == 0 ? tavrel_format_png : tavrel_format_ppm;
    } else {
        tavrel_run.format = named && has_extension(output_name, ".png") ? tavrel_format_png : tavrel_format_ppm;
    }
    if (tavrel_run.format == tavrel_format_png && tavrel_run.plain_requested) {
        tavrel_report("option '--plain' is for ppm only");
        tav_usage(tav_program.synopsis);
    }
}

} // namespace

// An option given a second time is a usage error, whatever it is.
void take_once(bool* seen, const char* option)
{
    if (*seen) {
        tavrel_report("option '%s' given more than once", option);
        tav_usage(tav_program.synopsis);
    }
    *seen = true;
}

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

void tav_refuse_terminal_input()
{
    if (tavrel_run.started && platform_is_terminal(stdin)) {
        tavrel_report("standard input is a terminal: name a gould file, or redirect one with <");
        tav_usage(tav_program.synopsis);
    }
}

bool tav_started_from_explorer(int* argc, char** argv)
{
    if (*argc > 1 && strcmp(argv[1], "--explorer") == 0) {
        for (int i = 1; i < *argc; ++i) {
            argv[i] = argv[i + 1];
        }
        --*argc;
        return true;
    }
    return tavrel_run.started && platform_started_from_explorer();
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

// The options that take a value in the next argument when it is not
// joined to them.
bool takes_value(const char* arg)
{
    return strcmp(arg, "-o") == 0 || strcmp(arg, "--output") == 0 || strcmp(arg, "--format") == 0 ||
           strcmp(arg, "--max-pixels") == 0 || strcmp(arg, "-O") == 0 || strcmp(arg, "--output-dir") == 0;
}

bool tav_batch_requested(int argc, char** argv)
{
    for (int i = 1; i < argc && strcmp(argv[i], "--") != 0; ++i) {
        if (strcmp(argv[i], "--batch") == 0 || strcmp(argv[i], "-b") == 0) {
            return true;
        }
        if (takes_value(argv[i])) {
            ++i;
        }
    }
    return false;
}

// What goes with --batch, and what needs it.
void check_batch(int operands, char** argv, const char* output_name)
{
    TavrelRun& run = tavrel_run;
    if (!run.batch) {
        const char* needs = run.output_dir != nullptr ? "--output-dir" : run.verbose ? "--verbose" : nullptr;
        if (needs != nullptr) {
            tavrel_report("option '%s' goes with --batch only", needs);
            tav_usage(tav_program.synopsis);
        }
        return;
    }
    if (output_name != nullptr) {
        tavrel_report("option '--output' does not go with --batch: each file has an image of its own");
        tav_usage(tav_program.synopsis);
    }
    if (operands == 0) {
        tavrel_report("option '--batch' needs the files to convert");
        tav_usage(tav_program.synopsis);
    }
    for (int i = 1; i <= operands; ++i) {
        if (strcmp(argv[i], "-") == 0) {
            tavrel_report("standard input does not go with --batch: name each file");
            tav_usage(tav_program.synopsis);
        }
    }
}

void tav_init(int* argc, char** argv)
{
    tavrel_run.plain_requested = false;
    tavrel_run.limit_pixels = 0;
    tavrel_run.batch = false;
    tavrel_run.output_dir = nullptr;
    tavrel_run.verbose = false;
    tavrel_output_reset();
    const char* output_name = nullptr;
    const char* format = nullptr;
    bool seen_plain = false;
    bool seen_max_pixels = false;
    bool seen_output = false;
    bool seen_format = false;
    bool seen_batch = false;
    bool seen_output_dir = false;
    bool seen_verbose = false;

    int kept = *argc > 0 ? 1 : 0; // argv[0], the program's name, stays
    bool options_ended = false;
    for (int i = 1; i < *argc; ++i) {
        const char* arg = argv[i];
        if (options_ended || arg[0] != '-' || arg[1] == '\0') {
            argv[kept++] = argv[i];
        } else if (strcmp(arg, "--") == 0) {
            options_ended = true;
        } else if (strcmp(arg, "--plain") == 0) {
            take_once(&seen_plain, "--plain");
            tavrel_run.plain_requested = true;
        } else if (strcmp(arg, "--max-pixels") == 0 || strncmp(arg, "--max-pixels=", 13) == 0) {
            take_once(&seen_max_pixels, "--max-pixels");
            tavrel_run.limit_pixels = parse_max_pixels(
                option_value("--max-pixels", joined_value(arg, 12), &i, *argc, argv));
        } else if (strcmp(arg, "--output") == 0 || strncmp(arg, "--output=", 9) == 0 ||
                   strncmp(arg, "-o", 2) == 0) {
            const char* value = option_value("--output", joined_value(arg, 8), &i, *argc, argv);
            take_once(&seen_output, "--output");
            output_name = value;
        } else if (strcmp(arg, "--batch") == 0 || strcmp(arg, "-b") == 0) {
            take_once(&seen_batch, "--batch");
            tavrel_run.batch = true;
        } else if (strcmp(arg, "--output-dir") == 0 || strncmp(arg, "--output-dir=", 13) == 0 ||
                   strncmp(arg, "-O", 2) == 0) {
            const char* value = option_value("--output-dir", joined_value(arg, 12), &i, *argc, argv);
            take_once(&seen_output_dir, "--output-dir");
            tavrel_run.output_dir = value;
        } else if (strcmp(arg, "--verbose") == 0 || strcmp(arg, "-v") == 0) {
            take_once(&seen_verbose, "--verbose");
            tavrel_run.verbose = true;
        } else if (strcmp(arg, "--format") == 0 || strncmp(arg, "--format=", 9) == 0) {
            take_once(&seen_format, "--format");
            format = option_value("--format", joined_value(arg, 8), &i, *argc, argv);
        } else if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            print_help();
        } else if (strcmp(arg, "--version") == 0 || strcmp(arg, "-V") == 0) {
            print_and_exit("%s %s\n", tav_program.name, tav_program.version);
        } else {
            tavrel_report("unknown option '%s'", arg);
            tav_usage(tav_program.synopsis);
        }
    }
    argv[kept] = nullptr;
    *argc = kept;
    const int operands = kept - 1;
    if (!tavrel_run.batch && operands > tav_program.max_operands) {
        tavrel_report("unexpected argument '%s'", argv[1 + tav_program.max_operands]);
        tav_usage(tav_program.synopsis);
    }
    check_batch(operands, argv, output_name);
    choose_format(format, output_name);
    if (tavrel_run.batch) {
        tavrel_run.batch_files = static_cast<uint32_t>(operands);
        tavrel_run.batch_file = 0;
        return; // each file's image is opened by tav_begin_file
    }
    refuse_terminals(operands, argv, output_name);
    tavrel_output_open(output_name);
}
