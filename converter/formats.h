// What a file's name says of its format, in one table that the options
// (-o FILE, --format), the plan's image names and the walk of a folder
// share: the two formats written, other images, and other kinds of file.
#ifndef GOULD2PPM_CONVERTER_FORMATS_H
#define GOULD2PPM_CONVERTER_FORMATS_H

#include "imaging/tavrel.h"

// What an extension says.
enum NameSays {
    says_nothing,    // no extension of the table
    says_ppm,        // .ppm, .pnm: the PPM written
    says_png,        // .png: the PNG written
    says_other_image, // .jpg, .tiff, .pdf and the like: an image of another format
    says_other_file, // .txt, .zip, .exe and the like: a document, an archive, a program
};

// Whether a name ends in `extension` (".png"), in any case.
bool has_extension(const char* name, const char* extension);

// What the name's extension says, in any case.
NameSays name_says(const char* name);

// The format's name ("ppm"), and its images' extension (".ppm").
const char* format_name(TavFormat format);
const char* format_extension(TavFormat format);

// The format that a word names, in any case ("PNG"); false for none.
bool format_named(const char* word, TavFormat* format);

#endif
