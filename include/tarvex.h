/*
 * tarvex: a word-level compressor for English text, from C.
 *
 * Every stream, model file and record these functions write is byte for
 * byte what the Python module and the SQLite extension write for the same
 * input and model, and each reads what the others wrote.
 *
 * Conventions of every function below:
 *
 *   - A function that can fail returns a tarvex_status; TARVEX_OK is 0.
 *     Its last parameter, `error`, may be NULL; otherwise it receives the
 *     status and a message saying what went wrong (the message is empty on
 *     success). The message lives in the caller's tarvex_error, so it is as
 *     thread-safe as the caller's use of that struct: the library keeps no
 *     "last error" anywhere.
 *   - On failure nothing is written to any output parameter or buffer of
 *     the caller, and nothing is left allocated.
 *   - Byte sizes are size_t; a pointer with a size of 0 may be NULL.
 *   - A tarvex_model is immutable: one handle may be used by any number of
 *     threads at once. Every other call works only on its arguments and is
 *     safe to make from many threads at once. No C++ exception ever leaves
 *     a function of this header.
 *   - Memory a function allocates for the caller (streams, texts, records,
 *     model bytes) is released with tarvex_free; model handles with
 *     tarvex_model_free. Both accept NULL.
 */
#ifndef TARVEX_H
#define TARVEX_H

#include <stddef.h>
#include <stdint.h>

#define TARVEX_VERSION_MAJOR 0
#define TARVEX_VERSION_MINOR 1
#define TARVEX_VERSION_PATCH 0
#define TARVEX_VERSION_STRING "0.1.0"
/* MAJOR * 10000 + MINOR * 100 + PATCH, as tarvex_version_number() gives. */
#define TARVEX_VERSION_NUMBER (TARVEX_VERSION_MAJOR * 10000 + TARVEX_VERSION_MINOR * 100 + TARVEX_VERSION_PATCH)

/* What libtarvex.so exports: these functions and nothing else. */
#if defined(__GNUC__)
#define TARVEX_API __attribute__((visibility("default")))
#else
#define TARVEX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef enum tarvex_status {
    TARVEX_OK = 0,
    /* A stream (or a record's stream) that this model did not write. */
    TARVEX_CORRUPT_STREAM = 1,
    /* The output is longer than the caller allowed: max_length, or the
       capacity of the caller's buffer. */
    TARVEX_OUTPUT_TOO_LONG = 2,
    /* A text too large for one stream (2^31 tokens or more, or 2 GiB or
       more of leading whitespace). */
    TARVEX_TEXT_TOO_LONG = 3,
    /* Model-file bytes that hold no model, or a training result the codec
       cannot use. */
    TARVEX_INVALID_MODEL = 4,
    /* Bytes that are no record: empty, or a header that does not hold. */
    TARVEX_BAD_RECORD = 5,
    /* A record names a model number the caller's lookup does not know. */
    TARVEX_UNKNOWN_MODEL = 6,
    /* A NULL pointer where one is needed, a negative model number,
       training options out of range. */
    TARVEX_INVALID_ARGUMENT = 7,
    TARVEX_OUT_OF_MEMORY = 8,
    /* A fault of the library itself; the message says what. */
    TARVEX_INTERNAL = 9,
    /* No status: it makes every int a value of the type in C++ as in C, so
       that a value from a newer library or a callback is safe to pass. */
    TARVEX_STATUS_MAX_ENUM = 0x7fffffff
} tarvex_status;

/* What went wrong, filled by a failing call when the caller passes one. A
   message longer than the buffer is cut, always NUL-terminated. */
#define TARVEX_ERROR_MESSAGE_SIZE 256
typedef struct tarvex_error {
    tarvex_status status;
    char message[TARVEX_ERROR_MESSAGE_SIZE];
} tarvex_error;

/* The name of a status, as "TARVEX_CORRUPT_STREAM": a static string, never
   NULL ("TARVEX_UNKNOWN_STATUS" for a value not listed). Thread-safe. */
TARVEX_API const char* tarvex_status_name(tarvex_status status);

/* The library's version at run time, which may differ from the header's
   TARVEX_VERSION_STRING when the program was built against another one.
   Static strings; thread-safe. */
TARVEX_API const char* tarvex_version_string(void);
TARVEX_API unsigned tarvex_version_number(void);

/* ---- Models ----------------------------------------------------------- */

/* A word list, a router table and starting counts: what a stream needs to be
   read. A stream decodes only with the model that wrote it. */
typedef struct tarvex_model tarvex_model;

/* The built-in model, the one tarvex.compress uses. Its tables are built
   once per process, on first use, and shared by every handle; `*model` is
   a new handle the caller frees with tarvex_model_free. */
TARVEX_API tarvex_status tarvex_model_builtin(tarvex_model** model, tarvex_error* error);

/* A model from the bytes of a model file (as Model.save writes), checked
   whole: TARVEX_INVALID_MODEL, saying what is wrong, for anything else. The
   bytes are not kept; `*model` is a new handle the caller frees. */
TARVEX_API tarvex_status tarvex_model_from_bytes(const uint8_t* bytes, size_t size, tarvex_model** model,
                                                 tarvex_error* error);

/* The model file's bytes, in a buffer the caller releases with tarvex_free. */
TARVEX_API tarvex_status tarvex_model_to_bytes(const tarvex_model* model, uint8_t** bytes, size_t* size,
                                               tarvex_error* error);

/* The model's id, the CRC-32 of its content: equal content, equal id. */
TARVEX_API tarvex_status tarvex_model_id(const tarvex_model* model, uint32_t* id, tarvex_error* error);

/* The id as people see it: eight lower-case hex digits and a NUL, written
   to the caller's `text` of at least TARVEX_MODEL_ID_TEXT_SIZE bytes. */
#define TARVEX_MODEL_ID_TEXT_SIZE 9
TARVEX_API tarvex_status tarvex_model_id_text(const tarvex_model* model, char* text, tarvex_error* error);

/* Releases a handle. Other handles of the same model stay valid. NULL is
   accepted. Not to be called while another thread still uses the handle. */
TARVEX_API void tarvex_model_free(tarvex_model* model);

/* ---- Compressing and decompressing ------------------------------------- */

/* The most bytes tarvex_compress can write for a text of `text_size`
   bytes, with any model; 0 for 0. Far above what text takes (English
   codes to about a third of its size): it is the worst any model state can
   cost, so that a buffer of this size never fails. Returns 0 when the bound
   itself would not fit in a size_t. Thread-safe, allocates nothing. */
TARVEX_API size_t tarvex_compress_bound(size_t text_size);

/* The decompressing calls' "no limit" for max_length. */
#define TARVEX_UNLIMITED_LENGTH SIZE_MAX

/* All four calls below take `model` NULL as the built-in model. */

/* Compresses the text (bytes, UTF-8 or not) into the caller's buffer and
   sets `*written`. A buffer too small gives TARVEX_OUTPUT_TOO_LONG, with
   the size the stream needs in the message, and leaves the buffer as it
   was; a buffer of tarvex_compress_bound(text_size) bytes is never too
   small. The empty text is the empty stream. */
TARVEX_API tarvex_status tarvex_compress(const tarvex_model* model, const char* text, size_t text_size, uint8_t* dst,
                                         size_t dst_capacity, size_t* written, tarvex_error* error);

/* The same into a buffer it allocates, released with tarvex_free (NULL for
   the empty stream). */
TARVEX_API tarvex_status tarvex_compress_alloc(const tarvex_model* model, const char* text, size_t text_size,
                                               uint8_t** stream, size_t* stream_size, tarvex_error* error);

/* Decompresses a stream into the caller's buffer and sets `*written`. A
   text longer than `dst_capacity` gives TARVEX_OUTPUT_TOO_LONG, found as
   soon as the decoder passes that length (so the work and the memory are
   bounded by it); the buffer is then left as it was. No NUL is added. */
TARVEX_API tarvex_status tarvex_decompress(const tarvex_model* model, const uint8_t* stream, size_t stream_size,
                                           char* dst, size_t dst_capacity, size_t* written, tarvex_error* error);

/* The same into a buffer it allocates, released with tarvex_free, holding
   the text and a NUL after it (not counted in `*text_size`). A text longer
   than `max_length` gives TARVEX_OUTPUT_TOO_LONG before more than about
   max_length bytes are allocated; TARVEX_UNLIMITED_LENGTH bounds nothing. */
TARVEX_API tarvex_status tarvex_decompress_alloc(const tarvex_model* model, const uint8_t* stream, size_t stream_size,
                                                 size_t max_length, char** text, size_t* text_size,
                                                 tarvex_error* error);

/* ---- Records ----------------------------------------------------------- */

/* A record is one text as a database column stores it (the SQLite extension's
   layout): a first byte that says how the rest is read, then the stream of
   the model it names by number, or the text itself when coding would not
   make it smaller. Number 0 is the built-in model; stored models go by 1 and
   up, as the database that holds them numbers them. */

/* The record of the text coded with `model` (NULL: the built-in model),
   which goes by `model_number` (>= 0), in a buffer released with
   tarvex_free. A record is never more than one byte longer than its text:
   one that coding would not make smaller holds the text as it is. */
TARVEX_API tarvex_status tarvex_record_make(const char* text, size_t text_size, const tarvex_model* model,
                                            int64_t model_number, uint8_t** record, size_t* record_size,
                                            tarvex_error* error);

/* What a record's header says, without decoding anything. */
typedef struct tarvex_record_info {
    /* Non-zero: the text is stored as it is, and model_number means nothing. */
    int raw;
    int64_t model_number;
    /* Bytes of the header; the stream or raw text follows. */
    size_t header_size;
} tarvex_record_info;
TARVEX_API tarvex_status tarvex_record_info_of(const uint8_t* record, size_t record_size, tarvex_record_info* info,
                                               tarvex_error* error);

/* Finds the model a record's number names, for tarvex_record_read: sets
   `*model` and returns TARVEX_OK, or returns TARVEX_UNKNOWN_MODEL for a
   number it does not know (any other status is passed on as the read's).
   The handle stays the callback's: the read does not free it, and uses it
   only until the read returns. Called only for numbers 1 and up, at most
   once a read, on the reading thread. */
typedef tarvex_status (*tarvex_model_lookup)(void* context, int64_t model_number, const tarvex_model** model);

/* The text of a record, in a buffer released with tarvex_free, with a NUL
   after it (not counted in `*text_size`). Number 0 is read with the built-in
   model; other numbers go to `lookup` (NULL: no stored model is known), and
   a number it does not know gives TARVEX_UNKNOWN_MODEL naming the number.
   TARVEX_BAD_RECORD for bytes that are no record, TARVEX_CORRUPT_STREAM for
   a stream its model did not write, TARVEX_OUTPUT_TOO_LONG past max_length. */
TARVEX_API tarvex_status tarvex_record_read(const uint8_t* record, size_t record_size, tarvex_model_lookup lookup,
                                            void* context, size_t max_length, char** text, size_t* text_size,
                                            tarvex_error* error);

/* ---- Training ---------------------------------------------------------- */

typedef struct tarvex_training_options {
    /* A token enters the word list when the samples hold it this often. */
    int64_t min_count;
    /* At most this many entries from the samples go ahead of the built-in list. */
    int64_t max_entries;
    /* A phrase of two or three runs enters when the samples hold it this often. */
    int64_t phrase_min_count;
    /* Each router row is scaled to about this sum. */
    int32_t router_row_sum;
    /* Non-zero: learn the counts the model's streams start from. */
    int starting_counts;
} tarvex_training_options;

/* Fills `options` with the defaults train uses when given NULL. */
TARVEX_API void tarvex_training_options_default(tarvex_training_options* options);

/* Trains a model on `count` sample texts (texts[i] of sizes[i] bytes), so
   that texts like them code smaller than with the built-in model.
   Deterministic: the same samples and options give the same model, byte for
   byte. `options` NULL: the defaults. TARVEX_INVALID_ARGUMENT for options
   out of range. Reads the samples only during the call; `*model` is a new
   handle the caller frees. Takes seconds for megabytes of samples. */
TARVEX_API tarvex_status tarvex_train(const char* const* texts, const size_t* sizes, size_t count,
                                      const tarvex_training_options* options, tarvex_model** model,
                                      tarvex_error* error);

/* Releases memory a function of this header allocated for the caller. NULL
   is accepted. */
TARVEX_API void tarvex_free(void* memory);

#ifdef __cplusplus
}
#endif

#endif /* TARVEX_H */
