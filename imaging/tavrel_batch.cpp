// What a batch asks of the layer: the options that tav_init read for it,
// and each file's run, from its begin to its image, with a fatal report
// ending that file's conversion rather than the program.  The batch itself,
// its plan and its workers, is the command's (converter/).
#include "imaging/tavrel_layer.h"
#include "platform/platform.h"

namespace {

TavrelRun& run = tavrel_run;

// What the file before left when it failed: its input, and its output; and
// the signals that its publish held, let through before the next file.
void release_file()
{
    platform_output_next();
    if (run.input_stream != nullptr && run.input_stream != stdin) {
        platform_close_read(run.input_stream);
    }
    run.input_stream = nullptr;
    tavrel_output_discard();
    tavrel_output_reset();
}

TavBatchOptions options;

} // namespace

// Filled once a command line, at the first ask: the plan asks for every
// file it walks.
const TavBatchOptions& tav_batch_options()
{
    if (run.batch_options_ready) {
        return options;
    }
    run.batch_options_ready = true;
    options.output_dir = run.output_dir;
    options.include = &run.include;
    options.exclude = &run.exclude;
    options.png = run.format == tavrel_format_png;
    options.plain = run.plain_requested;
    options.max_pixels = run.limit_pixels;
    options.verbose = run.verbose;
    options.recursive = run.recursive;
    options.skip_existing = run.skip_existing;
    options.force = run.force;
    options.verify = run.verify;
    options.dry_run = run.dry_run;
    options.json = run.json;
    options.not_converted = run.not_converted;
    options.jobs = run.jobs;
    options.worker = run.worker;
    options.progress = run.started && !run.worker && platform_is_terminal(stderr);
    return options;
}

void tav_begin_batch_file(const char* name)
{
    run.batch_file_open = false;
    release_file();
    run.batch_file_open = true;
    run.input_name = name;
}

void tav_open_batch_image(const char* image, bool force)
{
    tavrel_output_open(image, force ? platform_output_forced : platform_output_new);
}

void tav_end_batch_files()
{
    run.batch_file_open = false;
    release_file(); // the reports that follow name no file
}
