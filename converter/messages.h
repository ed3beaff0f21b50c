// The messages between a batch (-j) and its workers, described once, here,
// and written and read by these functions alone, at both ends.
//
// Every message is one frame:
//
//   offset  size  field
//   ------  ----  ------------------------------------------------------
//   0       1     kind: one of the letters below
//   1       4     n, the size of the body, little-endian
//   5       n     the body: its fields one after another, each a number
//                 (8 bytes, little-endian) or a text (its size as a
//                 number, then its bytes, any bytes)
//
// To each worker, on its standard input, which is its own: the options
// that shape its images, the whole plan, then, as it becomes free, the
// files that it is to convert.
//
//   kind  fields                              what it says
//   ----  ----------------------------------  ---------------------------------
//   'P'   format, plain, max pixels, verify,  the batch's options (Options):
//         verbose, force, has output dir,     format a TavFormat, the flags
//         output dir                          1 or 0; first, and once
//   'K'   volume, index                       a file of the batch, which no
//                                             image may replace (those that
//                                             cannot be read too)
//   'F'   place, volume, index, name, below,  a file of the plan that is
//         folder volume, folder index,        converted, by any worker, and
//         key_at, folded key, skip            where its image lands (its path
//                                             below -O, BatchFile's fields;
//                                             folded key "" for none); skip:
//                                             1 when an image there is left
//                                             as it is if it is whole
//   'O'   volume, index                       the output folder (-O) that the
//                                             plan checked
//   'E'   worker                              the plan is whole; the worker's
//                                             number, from 0
//   'S'   place                               the next file that this worker
//                                             converts
//
// A worker converts nothing before it has read 'P' and 'E': its input,
// ended before them, was cut off.  After 'E' it converts each 'S' as it comes, and
// the end of its input says that there is no more.  The batch keeps at
// most two files given and not done for each worker, and gives the next,
// the largest left first, on each 'D'.
//
// From the workers, on the standard output that they all share: frames of
// at most platform_atomic_write bytes, each written at once, so that no
// frame of one worker comes into another's.
//
//   kind  fields                              what it says
//   ----  ----------------------------------  ---------------------------------
//   'T'   source, text                        a piece of standard error,
//                                             escaped, lines ended by '\n':
//                                             source is the place of the file
//                                             it is about, or worker_source +
//                                             the worker's number
//   'R'   place, text                         a piece of the text of the
//                                             report that ended the file's
//                                             conversion (its result's)
//   'D'   place, state, reason                the file of that place is done:
//                                             its FileState and its
//                                             TavReason, as numbers
//
// The batch joins the pieces of each source, writes each line once whole,
// and takes each file's result once, by its 'D', with the text of its 'R'
// pieces before it.  A file without its 'D' when the
// workers' output ends (given to a worker that ended, or to none, when
// every one had) was not converted.
#ifndef GOULD2PPM_CONVERTER_MESSAGES_H
#define GOULD2PPM_CONVERTER_MESSAGES_H

#include <cstdint>
#include <cstdio>
#include <string>

#include "converter/plan.h"

const uint64_t worker_source = 1ull << 32;

// One message as read: its kind and its fields.  `number` is the first
// number of every kind (K and O volume, S and D place, E worker, T source, R
// place; P's has output dir), `second` the second (K and O index, D state),
// `third` D's reason; `text` T's and R's text, F's name, which `file.name`
// is left to point into, and P's output dir; `file` F's other fields, and
// `options` P's, which batch_take_options completes.
struct BatchMessage {
    char kind;
    uint64_t number;
    uint64_t second;
    uint64_t third;
    std::string text;
    BatchFile file;   // 'F': its name in text, its path below -O in below,
    std::string below; // its folded key in key, its folder in folder
    std::string key;
    PlatformIdentity folder;
    Options options;
};

// The messages to a worker, added to *out.
void batch_put_options(std::string* out, const Options& options);
void batch_put_known(std::string* out, const PlatformIdentity& id);
void batch_put_output_dir(std::string* out, const PlatformIdentity& id);
void batch_put_file(std::string* out, const BatchFile& file, const PlatformIdentity& folder);
void batch_put_next(std::string* out, uint32_t place);
void batch_put_end(std::string* out, uint32_t worker);

// The messages from a worker, written to its standard output at once: a
// text of any length goes in as many frames as it takes.  False when they
// could not be written (the batch has ended).
bool batch_send_text(uint64_t source, const std::string& text);
bool batch_send_done(uint32_t place, const FileResult& result);

// A worker's options, from its 'P' message.
void batch_take_options(const BatchMessage& message, Options* options);

// Reads the next message from `in`.  False at the end of the stream, and
// for a frame that is cut short or whose body does not hold its kind's
// fields: what follows cannot be read either.
bool batch_read_message(FILE* in, BatchMessage* message);

#endif
