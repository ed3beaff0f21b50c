// What the batch tests share: small Gould files, good and damaged, the
// image that the program writes for one file alone, and a text's lines in
// order.
#ifndef GOULD2PPM_TESTS_BATCH_FILES_H
#define GOULD2PPM_TESTS_BATCH_FILES_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "samples/gould_file.h"
#include "tests/process.h"

inline std::string good(uint32_t seed)
{
    return gould_file(gould_fields(24, 30, 7), varied_bytes(30 * 7, seed));
}

// A Gould file cut inside its third row.
inline std::string damaged()
{
    return good(9).substr(0, 512 + 75);
}

// What the program writes for one file on its own: the image a batch must
// write for it too.
inline std::string single(const std::string& gould, const std::vector<std::string>& options = {})
{
    std::vector<std::string> args = options;
    args.push_back(temp_file(gould, "gould"));
    return run_program(args).out;
}

// The lines of a text, without their newlines, sorted: the reports of
// workers, which come in any order.
inline std::vector<std::string> sorted_lines(const std::string& text)
{
    std::vector<std::string> lines;
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        lines.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The line that ends a batch where n images stood at their names already,
// which says how to go on.
inline std::string images_exist(int n)
{
    return report(n == 1 ? std::string("1 image exists already: --skip-existing leaves it, --force replaces it")
                         : std::to_string(n) + " images exist already: --skip-existing leaves them, --force replaces them");
}

#endif
