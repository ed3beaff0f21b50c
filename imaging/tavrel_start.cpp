// Start-up: the program's name, the runtime's start-up for the command, and
// tav_init, which sets up a run with the settings that the command read
// and opens the -o file before any input is read.
#include "platform/platform.h"
#include "imaging/tavrel_layer.h"

TavrelRun tavrel_run;

namespace {

// The program that the layer serves, as tav_set_program named it.
const char* program_served = "";

} // namespace

void tav_set_program(const char* name)
{
    program_served = name;
}

const char* tavrel_program_name()
{
    return program_served;
}

void tav_start(int* argc, char*** argv)
{
    tavrel_run.started = true;
    platform_standard_streams();
    const int unreadable = platform_arguments(argc, argv);
    if (unreadable != 0) {
        tav_refuse("argument %d is not valid Unicode text", unreadable);
    }
}

bool tav_started()
{
    return tavrel_run.started;
}

void tav_refuse_terminal_input(const char* synopsis)
{
    if (tavrel_run.started && platform_is_terminal(stdin)) {
        tav_report(0, "standard input is a terminal: name a gould file, or redirect one with <");
        tav_usage(synopsis);
    }
}

void tav_init(const TavSettings& settings)
{
    tavrel_run.settings = settings;
    tavrel_fresh_context();
    if (!settings.batch) {
        tavrel_output_open(settings.output, platform_output_named);
    }
}
