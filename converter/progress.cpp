// The progress line of a batch: converter/progress.h.
#include "converter/progress.h"

#include <cstdio>
#include <string>

#include "imaging/tavrel.h"

namespace {

// A count with its thousands apart: "2,772".
std::string grouped(uint64_t n)
{
    std::string digits = std::to_string(n);
    // Works from the right, so an insertion never moves the digits still to be split: "1234567"
    // gets a comma at 4, then at 1. The test is > 3, since at 3 a number such as "123" would start
    // with a comma.
    for (size_t at = digits.size(); at > 3; at -= 3) {
        digits.insert(at - 3, 1, ',');
    }
    return digits;
}

// A rate of bytes a second, in the unit that keeps it short.
std::string rate_of(double bytes_a_second)
{
    const char* const units[] = {"B/s", "kB/s", "MB/s", "GB/s"};
    size_t unit = 0;
    // Stops at the last unit, so a huge rate stays in GB/s with more digits. 18200000 is divided
    // twice, to 18.2, and printed as "18 MB/s".
    while (bytes_a_second >= 1000 && unit + 1 < sizeof units / sizeof *units) {
        bytes_a_second /= 1000;
        ++unit;
    }
    char text[32];
    snprintf(text, sizeof text, bytes_a_second < 10 ? "%.1f %s" : "%.0f %s", bytes_a_second, units[unit]);
    return text;
}

// Seconds as h:mm:ss, or m:ss below an hour.
std::string duration_of(uint64_t seconds)
{
    char text[32];
    if (seconds >= 3600) {
        snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                 static_cast<unsigned>(seconds / 60 % 60), static_cast<unsigned>(seconds % 60));
    } else {
        snprintf(text, sizeof text, "%u:%02u", static_cast<unsigned>(seconds / 60), static_cast<unsigned>(seconds % 60));
    }
    return text;
}

} // namespace

Progress progress_begin(const Options& options, const BatchPlan& plan)
{
    Progress progress;
    progress.on = options.progress;
    for (const BatchFile& file : plan.files) {
        // Files that the plan refused or skipped are in neither total, so they do not hold the
        // share below 100%.
        if (file.convert) {
            ++progress.files;
            progress.bytes += file.size;
        }
    }
    progress.start = std::chrono::steady_clock::now();
    return progress;
}

void progress_show(Progress* progress, uint32_t place, const char* name)
{
    if (!progress->on) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (progress->ever_drawn && now - progress->drawn < std::chrono::milliseconds(200)) {
        return;
    }
    progress->drawn = now;
    progress->ever_drawn = true;
    std::string line = "[" + grouped(place) + "/" + grouped(progress->files) + "] ";
    // When the files are all empty the total is 0, which cannot be divided by: no share is shown.
    if (progress->bytes != 0) {
        line += std::to_string(progress->bytes_done * 100 / progress->bytes) + "% ";
    }
    const double seconds = std::chrono::duration<double>(now - progress->start).count();
    // No estimate in the first second or before any bytes are done, which also keeps the rate
    // above zero for the division. With 60 of 100 MB done in 3 seconds, the rate is 20 MB/s and 40
    // / 20 gives "0:02 left".
    if (seconds >= 1 && progress->bytes_done != 0) {
        const double rate = static_cast<double>(progress->bytes_done) / seconds;
        line += rate_of(rate) + " " +
                duration_of(static_cast<uint64_t>(static_cast<double>(progress->bytes - progress->bytes_done) / rate)) +
                " left ";
    }
    tav_progress(line.c_str(), name);
}

void progress_done(Progress* progress, const BatchFile& file)
{
    ++progress->done;
    // Adds the size that progress_begin summed, not the file's size now. Call this once for each
    // file with `convert` set: more would take bytes_done past bytes, and the unsigned difference
    // in progress_show would wrap.
    progress->bytes_done += file.size;
}
