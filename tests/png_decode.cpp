#include "tests/png_decode.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

std::string whole_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

std::string decode_png(const std::string& path)
{
    const std::string pixels = path + ".decoded.ppm";
    const std::string reasons = path + ".decoded.err";
    const std::string command = "/usr/bin/python3 '" GOULD2PPM_SOURCE_DIR "/tests/png_check.py' '" + path +
                                "' > '" + pixels + "' 2> '" + reasons + "'";
    const int status = system(command.c_str());
    std::string decoded = status == 0 ? whole_file(pixels) : "png_check: " + whole_file(reasons);
    remove(pixels.c_str());
    remove(reasons.c_str());
    return decoded;
}
