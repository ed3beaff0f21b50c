// The messages between a batch and its workers: converter/messages.h
// describes them.
#include "converter/messages.h"

#include "platform/platform.h"

namespace {

// The frame's header: the kind, and the body's size.
const size_t header_size = 5;

// Shifting out one byte at a time, lowest first, gives the same bytes whatever the machine's own
// byte order: 258 becomes 2, 1 and six zeros. take_number reverses it.
void put_number(std::string* body, uint64_t n)
{
    for (int i = 0; i < 8; ++i) {
        *body += static_cast<char>(n >> (8 * i) & 0xFF);
    }
}

// The size goes first, so the text needs no terminator and may hold NULs or newlines.
void put_text(std::string* body, const std::string& text)
{
    put_number(body, text.size());
    *body += text;
}

// An identity: its volume, then its index.
void put_identity(std::string* body, const PlatformIdentity& id)
{
    put_number(body, id.volume);
    put_number(body, id.index);
}

void put_frame(std::string* out, char kind, const std::string& body)
{
    *out += kind;
    // The header has four bytes for the size, so a body must stay below 4 GiB: a larger one would
    // lose its high bits here.
    const uint32_t size = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) {
        *out += static_cast<char>(size >> (8 * i) & 0xFF);
    }
    *out += body;
}

// The fields of a body, read in turn; `ok` turns false at the first that
// the body does not hold.
struct Fields {
    const std::string& body;
    // Never beyond body.size(), since it moves only after a check; that keeps the subtraction
    // `body.size() - at` from wrapping.
    size_t at;
    bool ok;
};

// A failed read returns 0 and leaves `at` where it was. Nothing sets `ok` back to true, so a
// caller can take all its fields in a row and test `ok` once at the end.
uint64_t take_number(Fields* fields)
{
    if (fields->body.size() - fields->at < 8) {
        fields->ok = false;
        return 0;
    }
    uint64_t n = 0;
    for (int i = 0; i < 8; ++i) {
        // Through unsigned char first: where char is signed, a byte of 0x80 or more would
        // otherwise extend its sign over all the higher bytes.
        n |= static_cast<uint64_t>(static_cast<unsigned char>(fields->body[fields->at + static_cast<size_t>(i)])) << (8 * i);
    }
    fields->at += 8;
    return n;
}

PlatformIdentity take_identity(Fields* fields)
{
    PlatformIdentity id;
    // Two separate statements fix the order, volume before index, as put_identity writes them.
    id.volume = take_number(fields);
    id.index = take_number(fields);
    return id;
}

std::string take_text(Fields* fields)
{
    const uint64_t size = take_number(fields);
    // The size is compared with what is left, not added to `at`, because a huge size could wrap
    // the sum. In a body of 12 bytes that starts with size 5, 4 bytes are left, so the text is
    // refused.
    if (!fields->ok || fields->body.size() - fields->at < size) {
        fields->ok = false;
        return std::string();
    }
    std::string text = fields->body.substr(fields->at, static_cast<size_t>(size));
    fields->at += static_cast<size_t>(size);
    return text;
}

// Header and body are joined before the single write: written apart, another worker's frame could
// come between them on the shared output.
bool send_frame(char kind, const std::string& body)
{
    std::string frame;
    put_frame(&frame, kind, body);
    return platform_write_message(frame.data(), frame.size());
}

} // namespace

// The order of these fields is the order in which batch_read_message takes them for 'P'; change
// both together.
void batch_put_options(std::string* out, const Options& options)
{
    std::string body;
    put_number(&body, static_cast<uint64_t>(options.image.format));
    put_number(&body, options.image.plain ? 1 : 0);
    put_number(&body, options.image.max_pixels);
    put_number(&body, options.image.verify ? 1 : 0);
    put_number(&body, options.verbose ? 1 : 0);
    put_number(&body, options.force ? 1 : 0);
    put_number(&body, options.output_dir != nullptr ? 1 : 0);
    put_text(&body, options.output_dir != nullptr ? options.output_dir : "");
    put_frame(out, 'P', body);
}

// The folder's path is copied into options->names, so that output_dir points to text the options
// hold and not to message.text, which the next batch_read_message clears.
void batch_take_options(const BatchMessage& message, Options* options)
{
    *options = message.options;
    if (message.number == 1) {
        options->names.push_back(message.text);
        options->output_dir = options->names.back().c_str();
    }
}

void batch_put_known(std::string* out, const PlatformIdentity& id)
{
    std::string body;
    put_identity(&body, id);
    put_frame(out, 'K', body);
}

void batch_put_output_dir(std::string* out, const PlatformIdentity& id)
{
    std::string body;
    put_identity(&body, id);
    put_frame(out, 'O', body);
}

void batch_put_file(std::string* out, const BatchFile& file, const PlatformIdentity& folder)
{
    std::string body;
    put_number(&body, file.place);
    put_identity(&body, file.id);
    put_text(&body, file.name);
    put_text(&body, file.below);
    put_identity(&body, folder);
    put_number(&body, file.key_at);
    // A null key travels as an empty text, because the reader takes a text here in every case.
    put_text(&body, file.folded_key != nullptr ? file.folded_key : "");
    put_number(&body, file.skip ? 1 : 0);
    put_frame(out, 'F', body);
}

void batch_put_next(std::string* out, uint32_t place)
{
    std::string body;
    put_number(&body, place);
    put_frame(out, 'S', body);
}

void batch_put_end(std::string* out, uint32_t worker)
{
    std::string body;
    put_number(&body, worker);
    put_frame(out, 'E', body);
}

namespace {

// A text of any length, in as many frames of `kind` as it takes.
bool send_pieces(char kind, uint64_t source, const std::string& text)
{
    // The source and the text's size take 16 bytes of each frame.
    const size_t room = platform_atomic_write - header_size - 16;
    // Header, source, size and piece together just fill the limit. Were it 512, room would be 491,
    // and a text of 1000 bytes would go as pieces of 491, 491 and 18. An empty text sends no frame
    // and counts as success.
    for (size_t at = 0; at < text.size(); at += room) {
        std::string body;
        put_number(&body, source);
        put_text(&body, text.substr(at, room));
        if (!send_frame(kind, body)) {
            return false;
        }
    }
    return true;
}

} // namespace

bool batch_send_text(uint64_t source, const std::string& text)
{
    return send_pieces('T', source, text);
}

bool batch_send_done(uint32_t place, const FileResult& result)
{
    // The text goes before 'D', which closes the file's result. If a piece fails, no 'D' follows.
    if (!send_pieces('R', place, result.text)) {
        return false;
    }
    std::string body;
    put_number(&body, place);
    put_number(&body, static_cast<uint64_t>(result.state));
    put_number(&body, static_cast<uint64_t>(result.reason));
    return send_frame('D', body);
}

bool batch_read_message(FILE* in, BatchMessage* message)
{
    unsigned char header[header_size];
    if (fread(header, 1, header_size, in) != header_size) {
        return false;
    }
    // Each byte is widened before its shift, since a high byte of 128 or more shifted by 24 would
    // not fit an int. Bytes 0, 1, 0, 0 give 256.
    const uint32_t size = static_cast<uint32_t>(header[1]) | static_cast<uint32_t>(header[2]) << 8 |
                          static_cast<uint32_t>(header[3]) << 16 | static_cast<uint32_t>(header[4]) << 24;
    std::string body;
    // Read as it comes, so that a size that no frame has costs no memory.
    char part[4096];
    for (uint32_t left = size; left != 0;) {
        // A body of 5000 bytes is asked for as 4096, then 904. A read of nothing while bytes are
        // still due means the frame was cut short.
        const size_t n = fread(part, 1, left < sizeof part ? left : sizeof part, in);
        if (n == 0) {
            return false;
        }
        body.append(part, n);
        left -= static_cast<uint32_t>(n);
    }
    Fields fields = {body, 0, true};
    message->kind = static_cast<char>(header[0]);
    // The message may be reused between calls: fields that the new kind does not carry, other than
    // this text, keep their earlier values.
    message->text.clear();
    switch (message->kind) {
    case 'K':
    case 'O':
        message->number = take_number(&fields);
        message->second = take_number(&fields);
        break;
    case 'D':
        message->number = take_number(&fields);
        message->second = take_number(&fields);
        message->third = take_number(&fields);
        break;
    case 'S':
    case 'E':
        message->number = take_number(&fields);
        break;
    case 'T':
    case 'R':
        message->number = take_number(&fields);
        message->text = take_text(&fields);
        break;
    case 'P': {
        Options& options = message->options;
        // Starts from the defaults, so an option that the frame does not carry cannot linger;
        // mode, worker and batch are set here because they are not sent.
        options = Options();
        options.mode = mode_batch;
        options.worker = true;
        options.image.batch = true;
        options.image.format = take_number(&fields) == tav_format_png ? tav_format_png : tav_format_ppm;
        options.image.plain = take_number(&fields) == 1;
        options.image.max_pixels = take_number(&fields);
        options.image.verify = take_number(&fields) == 1;
        options.verbose = take_number(&fields) == 1;
        options.force = take_number(&fields) == 1;
        message->number = take_number(&fields);
        message->text = take_text(&fields);
        break;
    }
    case 'F': {
        BatchFile& file = message->file;
        // The name, path and key stay in the message's own strings, which later reads overwrite: a
        // caller that keeps the file must copy them first.
        file = BatchFile();
        file.place = static_cast<uint32_t>(take_number(&fields));
        file.id = take_identity(&fields);
        message->text = take_text(&fields);
        message->below = take_text(&fields);
        message->folder = take_identity(&fields);
        file.key_at = static_cast<uint32_t>(take_number(&fields));
        message->key = take_text(&fields);
        file.skip = take_number(&fields) == 1;
        file.convert = true;
        file.has_image = true;
        break;
    }
    default:
        return false;
    }
    // Bytes left over are refused as well as missing ones: a 'K' body must be exactly 16 bytes,
    // and one of 17 fails although both its numbers were read.
    return fields.ok && fields.at == body.size();
}
