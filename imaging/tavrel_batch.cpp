// What a batch asks of the layer: each file's run, from its begin to its
// image, with a fatal report ending that file's conversion rather than the
// program.  The batch itself,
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
    if (tavrel_now().input_stream != nullptr && tavrel_now().input_stream != stdin) {
        platform_close_read(tavrel_now().input_stream);
    }
    tavrel_now().input_stream = nullptr;
    tavrel_output_discard();
    tavrel_fresh_context();
}

} // namespace

void tav_begin_batch_file(const char* name)
{
    run.batch_file_open = false;
    release_file();
    run.batch_file_open = true;
    tavrel_now().input_name = name;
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
