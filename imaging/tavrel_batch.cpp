// A batch (--batch FILE...): each file converted into an image of its own,
// named after it, and written and published exactly as -o writes one.  A
// file's failure ends its conversion, not the batch: the command's loop
// catches the end that tav_end throws, and the next tav_begin_file releases
// what the failed file left behind.  Memory stays that of one file: the row
// and the PNG writer's buffers are made again for each image, and only the
// names of the images written are kept, to catch two files that would
// write the same one.
#include <string>
#include <unordered_map>

#include <cstring>

#include "imaging/platform.h"
#include "imaging/tavrel_layer.h"

namespace {

TavrelRun& run = tavrel_run;

// The names of this batch's images so far, and the files they are of.
std::unordered_map<std::string, std::string> images;

// The image's name for a Gould file: the file's name with its last
// extension (if any) replaced by the format's, in the file's own folder or
// in --output-dir.  "a/scan.gould" gives "a/scan.ppm"; ".gould", a name
// that is all extension, keeps it: ".gould.ppm".
std::string image_name(const char* name)
{
    const size_t folder = platform_folder_length(name);
    const char* const base = name + folder;
    const char* dot = strrchr(base, '.');
    const size_t stem = dot != nullptr && dot != base ? static_cast<size_t>(dot - base) : strlen(base);
    std::string image;
    if (run.output_dir != nullptr) {
        image = run.output_dir;
        if (!image.empty() && platform_folder_length(image.c_str()) != image.size()) {
            image += '/';
        }
    } else {
        image.assign(name, folder);
    }
    image.append(base, stem);
    image += run.format == tavrel_format_png ? ".png" : ".ppm";
    return image;
}

// What the file before left when it failed: its input, and its output; and
// the signals that its publish held, let through before the next file.
void release_file()
{
    platform_output_next();
    if (run.input_stream != nullptr && run.input_stream != stdin) {
        fclose(run.input_stream);
    }
    run.input_stream = nullptr;
    tavrel_output_discard();
    tavrel_output_reset();
}

// The image name, kept while its file is converted, for the reports.
std::string current_image;

} // namespace

void tav_begin_file(const char* name)
{
    run.batch_file_open = false;
    release_file();
    run.batch_file_open = true;
    run.input_name = name;
    ++run.batch_file;
    if (run.started && platform_is_terminal(stderr)) {
        char place[32];
        snprintf(place, sizeof place, "[%lu/%lu] ", static_cast<unsigned long>(run.batch_file),
                 static_cast<unsigned long>(run.batch_files));
        tavrel_progress((std::string(place) + name).c_str());
    }
    current_image = image_name(name);
    const auto taken = images.emplace(current_image, name);
    if (!taken.second) {
        tav_errorf(0, "cannot write '%s': it is the image of '%s'", current_image.c_str(),
                   taken.first->second.c_str());
    }
}

// Once the file is open: its image, opened as -o opens one.
void tavrel_batch_open_output()
{
    tavrel_output_open(current_image.c_str());
}

void tavrel_batch_published()
{
    if (run.verbose) {
        tavrel_note("%s -> %s", run.input_name, current_image.c_str());
    }
}

void tav_end_batch(uint32_t files, uint32_t failed)
{
    run.batch_file_open = false;
    release_file(); // the reports that follow name no file
    tavrel_progress(nullptr);
    images.clear();
    if (failed != 0) {
        tav_report(0, "%lu of %lu files not converted", static_cast<unsigned long>(failed),
                   static_cast<unsigned long>(files));
    }
}
