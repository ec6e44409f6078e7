// The C face of the core: each function converts its arguments, calls the
// C++ API, and turns whatever that throws into a status and a message at
// its own door, so no exception ever reaches a C caller.

#include "tarvex.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "codec/stream_error.h"
#include "model/model.h"
#include "model/model_file.h"
#include "model/trainer.h"
#include "record/record.h"

struct tarvex_model {
    tarvex::Model model;
};

namespace {

// A caller's mistake found before the core is called.
class InvalidArgument : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// A buffer too small for what the call produced.
class BufferTooSmall : public std::length_error {
public:
    using std::length_error::length_error;
};

// The model lookup did not give a model; `status` is what it returned.
class LookupFailed : public std::runtime_error {
public:
    LookupFailed(tarvex_status status, const std::string& what) : std::runtime_error(what), status(status) {}
    tarvex_status status;
};

void set_error(tarvex_error* error, tarvex_status status, const char* message) {
    if (error == nullptr) return;
    error->status = status;
    // snprintf cuts a long message and always ends it with a NUL.
    std::snprintf(error->message, sizeof error->message, "%s", message);
}

// The status of the exception in flight, most specific kinds first: the
// core's errors derive from the standard ones callers of C++ catch.
tarvex_status status_of_current_exception(tarvex_error* error) {
    auto failed = [error](tarvex_status status, const char* message) {
        set_error(error, status, message);
        return status;
    };
    try {
        throw;
    } catch (const tarvex::CorruptStream& e) {
        return failed(TARVEX_CORRUPT_STREAM, e.what());
    } catch (const tarvex::OutputTooLong& e) {
        return failed(TARVEX_OUTPUT_TOO_LONG, e.what());
    } catch (const BufferTooSmall& e) {
        return failed(TARVEX_OUTPUT_TOO_LONG, e.what());
    } catch (const tarvex::TextTooLong& e) {
        return failed(TARVEX_TEXT_TOO_LONG, e.what());
    } catch (const tarvex::InvalidModel& e) {
        return failed(TARVEX_INVALID_MODEL, e.what());
    } catch (const tarvex::BadRecord& e) {
        return failed(TARVEX_BAD_RECORD, e.what());
    } catch (const LookupFailed& e) {
        return failed(e.status, e.what());
    } catch (const std::bad_alloc&) {
        return failed(TARVEX_OUT_OF_MEMORY, "out of memory");
    } catch (const std::invalid_argument& e) {
        // The caller's own mistakes, and training options out of range.
        return failed(TARVEX_INVALID_ARGUMENT, e.what());
    } catch (const std::exception& e) {
        return failed(TARVEX_INTERNAL, e.what());
    } catch (...) {
        return failed(TARVEX_INTERNAL, "an unknown C++ exception");
    }
}

// Runs `body`, which reports success by returning; every exception becomes
// a status. The outputs are written by `body` only once nothing can fail.
template <class Body>
tarvex_status guarded(tarvex_error* error, Body&& body) noexcept {
    try {
        body();
        if (error != nullptr) {
            error->status = TARVEX_OK;
            error->message[0] = '\0';
        }
        return TARVEX_OK;
    } catch (...) {
        return status_of_current_exception(error);
    }
}

void require(bool condition, const char* what) {
    if (!condition) throw InvalidArgument(what);
}

std::string_view text_argument(const char* text, std::size_t size) {
    require(text != nullptr || size == 0, "text is NULL but its size is not 0");
    return size == 0 ? std::string_view() : std::string_view(text, size);
}

std::span<const uint8_t> bytes_argument(const uint8_t* bytes, std::size_t size, const char* name) {
    if (bytes == nullptr && size != 0) throw InvalidArgument(std::string(name) + " is NULL but its size is not 0");
    return size == 0 ? std::span<const uint8_t>() : std::span<const uint8_t>(bytes, size);
}

// The built-in tables are the one piece of state the library shares
// between calls, built once on first use and never changed.
const tarvex::Model& model_or_builtin(const tarvex_model* model) {
    return model == nullptr ? tarvex::Model::shared_builtin() : model->model;
}

// Memory handed to the caller, released by tarvex_free (std::free).
struct FreeDeleter {
    void operator()(void* memory) const noexcept { std::free(memory); }
};
using CBuffer = std::unique_ptr<void, FreeDeleter>;

// A copy of `bytes` in memory the caller frees, with `terminator` bytes of
// zero after them; nullptr for no bytes and no terminator.
CBuffer c_copy(const void* bytes, std::size_t size, std::size_t terminator) {
    if (size == 0 && terminator == 0) return nullptr;
    if (size > SIZE_MAX - terminator) throw std::bad_alloc();
    CBuffer buffer(std::malloc(size + terminator));
    if (!buffer) throw std::bad_alloc();
    if (size != 0) std::memcpy(buffer.get(), bytes, size);
    if (terminator != 0) std::memset(static_cast<char*>(buffer.get()) + size, 0, terminator);
    return buffer;
}

tarvex_model* new_handle(tarvex::Model model) {
    return std::make_unique<tarvex_model>(tarvex_model{std::move(model)}).release();
}

// A text returned to the caller: a buffer with a NUL after the text.
void hand_over_text(const std::string& text, char** out, std::size_t* out_size) {
    CBuffer buffer = c_copy(text.data(), text.size(), 1);
    *out = static_cast<char*>(buffer.release());
    *out_size = text.size();
}

void hand_over_bytes(const std::vector<uint8_t>& bytes, uint8_t** out, std::size_t* out_size) {
    CBuffer buffer = c_copy(bytes.data(), bytes.size(), 0);
    *out = static_cast<uint8_t*>(buffer.release());
    *out_size = bytes.size();
}

// The bits one token of the text can cost in the payload at most, per byte
// it holds: see tarvex_compress_bound.
constexpr std::size_t max_payload_bits_a_byte = 90;
// Two header varints of at most five bytes (both values are below 2^31),
// and a payload's length byte and up to eight state bytes past its words.
constexpr std::size_t bound_fixed_bytes = 12;

}  // namespace

extern "C" {

const char* tarvex_status_name(tarvex_status status) {
    switch (status) {
        case TARVEX_OK: return "TARVEX_OK";
        case TARVEX_CORRUPT_STREAM: return "TARVEX_CORRUPT_STREAM";
        case TARVEX_OUTPUT_TOO_LONG: return "TARVEX_OUTPUT_TOO_LONG";
        case TARVEX_TEXT_TOO_LONG: return "TARVEX_TEXT_TOO_LONG";
        case TARVEX_INVALID_MODEL: return "TARVEX_INVALID_MODEL";
        case TARVEX_BAD_RECORD: return "TARVEX_BAD_RECORD";
        case TARVEX_UNKNOWN_MODEL: return "TARVEX_UNKNOWN_MODEL";
        case TARVEX_INVALID_ARGUMENT: return "TARVEX_INVALID_ARGUMENT";
        case TARVEX_OUT_OF_MEMORY: return "TARVEX_OUT_OF_MEMORY";
        case TARVEX_INTERNAL: return "TARVEX_INTERNAL";
        case TARVEX_STATUS_MAX_ENUM: break;
    }
    return "TARVEX_UNKNOWN_STATUS";
}

const char* tarvex_version_string(void) { return TARVEX_BUILD_VERSION_STRING; }

unsigned tarvex_version_number(void) {
    return TARVEX_BUILD_VERSION_MAJOR * 10000u + TARVEX_BUILD_VERSION_MINOR * 100u + TARVEX_BUILD_VERSION_PATCH;
}

tarvex_status tarvex_model_builtin(tarvex_model** model, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr, "model is NULL");
        *model = new_handle(tarvex::Model::shared_builtin());
    });
}

tarvex_status tarvex_model_from_bytes(const uint8_t* bytes, size_t size, tarvex_model** model, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr, "model is NULL");
        tarvex::Model loaded = tarvex::model_from_bytes(bytes_argument(bytes, size, "bytes"));
        *model = new_handle(std::move(loaded));
    });
}

tarvex_status tarvex_model_to_bytes(const tarvex_model* model, uint8_t** bytes, size_t* size, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr && bytes != nullptr && size != nullptr, "model, bytes or size is NULL");
        hand_over_bytes(tarvex::model_to_bytes(model->model), bytes, size);
    });
}

tarvex_status tarvex_model_id(const tarvex_model* model, uint32_t* id, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr && id != nullptr, "model or id is NULL");
        *id = model->model.id();
    });
}

tarvex_status tarvex_model_id_text(const tarvex_model* model, char* text, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr && text != nullptr, "model or text is NULL");
        const std::string id = tarvex::model_id_text(model->model.id());
        std::memcpy(text, id.c_str(), TARVEX_MODEL_ID_TEXT_SIZE);
    });
}

void tarvex_model_free(tarvex_model* model) {
    const std::unique_ptr<tarvex_model> owned(model);
}

// How the bound follows from the stream. A stream is two varints (the token
// count and the leading whitespace's length, each below 2^31: five bytes at
// most), the leading whitespace itself, and the rANS payload: a length
// byte, the final state in n <= 8 bytes, and w four-byte words.
//
// Let P = 32w + log2(state). It starts at 0 (the state starts at 1);
// emitting a word never raises it (32 + log2(floor(x / 2^32)) <= log2 x);
// a symbol of frequency f in a total M raises it by less than
// log2(M (x/f + 1) / x) <= 1 + log2 M < 15 bits, as every model's total
// stays below 2^14 (models rescale at 16383, and starting counts stay
// below it); k raw bits raise it by less than k + 1. The final bytes then
// number 1 + n + 4w <= 2 + P / 8.
//
// P is a sum over the tokens, and every token holds at least one byte. A
// word coded by its vocabulary id (never empty: no entry is) puts a kind,
// an expert, a slot bucket and up to 14 raw bits, and a case: 75 bits. A
// word spelled out puts a kind and a length (30 bits and the length's
// bits), then 15 bits a byte. A separator puts one symbol (15 bits), or a
// symbol, a length and 15 bits a byte. A repeat of m tokens, m bytes or
// more, puts a kind, a distance and a length: at most 77 + log2 m bits.
// None costs more than 90 bits for each byte it covers; a one-byte word
// coded by id with its separator symbol is the worst. Leading whitespace
// is stored as it is, a byte a byte.
size_t tarvex_compress_bound(size_t text_size) {
    if (text_size == 0) return 0;
    if (text_size > (SIZE_MAX - bound_fixed_bytes - 8) / max_payload_bits_a_byte) return 0;
    return bound_fixed_bytes + (text_size * max_payload_bits_a_byte + 7) / 8;
}

tarvex_status tarvex_compress(const tarvex_model* model, const char* text, size_t text_size, uint8_t* dst,
                              size_t dst_capacity, size_t* written, tarvex_error* error) {
    return guarded(error, [&] {
        require(written != nullptr, "written is NULL");
        require(dst != nullptr || dst_capacity == 0, "dst is NULL but its capacity is not 0");
        const std::vector<uint8_t> stream = model_or_builtin(model).compress(text_argument(text, text_size));
        if (stream.size() > dst_capacity) {
            throw BufferTooSmall("the stream takes " + std::to_string(stream.size()) + " bytes, the buffer holds " +
                                 std::to_string(dst_capacity));
        }
        if (!stream.empty()) std::memcpy(dst, stream.data(), stream.size());
        *written = stream.size();
    });
}

tarvex_status tarvex_compress_alloc(const tarvex_model* model, const char* text, size_t text_size, uint8_t** stream,
                                    size_t* stream_size, tarvex_error* error) {
    return guarded(error, [&] {
        require(stream != nullptr && stream_size != nullptr, "stream or stream_size is NULL");
        hand_over_bytes(model_or_builtin(model).compress(text_argument(text, text_size)), stream, stream_size);
    });
}

tarvex_status tarvex_decompress(const tarvex_model* model, const uint8_t* stream, size_t stream_size, char* dst,
                                size_t dst_capacity, size_t* written, tarvex_error* error) {
    return guarded(error, [&] {
        require(written != nullptr, "written is NULL");
        require(dst != nullptr || dst_capacity == 0, "dst is NULL but its capacity is not 0");
        const std::string text =
            model_or_builtin(model).decompress(bytes_argument(stream, stream_size, "stream"), dst_capacity);
        if (!text.empty()) std::memcpy(dst, text.data(), text.size());
        *written = text.size();
    });
}

tarvex_status tarvex_decompress_alloc(const tarvex_model* model, const uint8_t* stream, size_t stream_size,
                                      size_t max_length, char** text, size_t* text_size, tarvex_error* error) {
    return guarded(error, [&] {
        require(text != nullptr && text_size != nullptr, "text or text_size is NULL");
        const std::string decoded =
            model_or_builtin(model).decompress(bytes_argument(stream, stream_size, "stream"), max_length);
        hand_over_text(decoded, text, text_size);
    });
}

tarvex_status tarvex_record_make(const char* text, size_t text_size, const tarvex_model* model, int64_t model_number,
                                 uint8_t** record, size_t* record_size, tarvex_error* error) {
    return guarded(error, [&] {
        require(record != nullptr && record_size != nullptr, "record or record_size is NULL");
        require(model_number >= 0, "a model number is never negative");
        hand_over_bytes(tarvex::make_record(text_argument(text, text_size), model_or_builtin(model), model_number),
                        record, record_size);
    });
}

tarvex_status tarvex_record_info_of(const uint8_t* record, size_t record_size, tarvex_record_info* info,
                                    tarvex_error* error) {
    return guarded(error, [&] {
        require(info != nullptr, "info is NULL");
        const std::span<const uint8_t> bytes = bytes_argument(record, record_size, "record");
        const tarvex::RecordView view = tarvex::parse_record(bytes);
        *info = tarvex_record_info{view.raw ? 1 : 0, view.raw ? 0 : view.model_number,
                                   bytes.size() - view.body.size()};
    });
}

tarvex_status tarvex_record_read(const uint8_t* record, size_t record_size, tarvex_model_lookup lookup, void* context,
                                 size_t max_length, char** text, size_t* text_size, tarvex_error* error) {
    return guarded(error, [&] {
        require(text != nullptr && text_size != nullptr, "text or text_size is NULL");
        auto model_for = [&](int64_t number) -> const tarvex::Model& {
            if (number == tarvex::builtin_model_number) return tarvex::Model::shared_builtin();
            const std::string named = "tarvex model number " + std::to_string(number);
            if (lookup == nullptr) throw LookupFailed(TARVEX_UNKNOWN_MODEL, "unknown " + named + " (no lookup given)");
            const tarvex_model* found = nullptr;
            const tarvex_status status = lookup(context, number, &found);
            if (status == TARVEX_UNKNOWN_MODEL) throw LookupFailed(status, "unknown " + named);
            if (status != TARVEX_OK) {
                // A value no status has is the callback's fault, not one the caller could act on.
                const bool known = status > TARVEX_OK && status <= TARVEX_INTERNAL;
                throw LookupFailed(known ? status : TARVEX_INTERNAL,
                                   "the lookup of " + named + " failed: " +
                                       (known ? tarvex_status_name(status)
                                              : "status " + std::to_string(static_cast<int>(status))));
            }
            if (found == nullptr) throw InvalidArgument("the lookup gave no model for " + named);
            return found->model;
        };
        const std::string decoded =
            tarvex::read_record(bytes_argument(record, record_size, "record"), model_for, max_length);
        hand_over_text(decoded, text, text_size);
    });
}

void tarvex_training_options_default(tarvex_training_options* options) {
    if (options == nullptr) return;
    const tarvex::TrainingOptions defaults;
    *options = tarvex_training_options{defaults.min_count, defaults.max_entries, defaults.phrase_min_count,
                                       defaults.router_row_sum, defaults.starting_counts ? 1 : 0};
}

tarvex_status tarvex_train(const char* const* texts, const size_t* sizes, size_t count,
                           const tarvex_training_options* options, tarvex_model** model, tarvex_error* error) {
    return guarded(error, [&] {
        require(model != nullptr, "model is NULL");
        require(count == 0 || (texts != nullptr && sizes != nullptr), "texts or sizes is NULL");
        tarvex::TrainingOptions chosen;
        if (options != nullptr) {
            chosen.min_count = options->min_count;
            chosen.max_entries = options->max_entries;
            chosen.phrase_min_count = options->phrase_min_count;
            chosen.router_row_sum = options->router_row_sum;
            chosen.starting_counts = options->starting_counts != 0;
        }
        std::vector<std::string> samples;
        samples.reserve(count);
        for (std::size_t i = 0; i < count; ++i) samples.emplace_back(text_argument(texts[i], sizes[i]));
        tarvex::Model trained(tarvex::train_model(samples, chosen));
        *model = new_handle(std::move(trained));
    });
}

void tarvex_free(void* memory) { std::free(memory); }

}  // extern "C"
