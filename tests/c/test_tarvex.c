/* libtarvex from plain C: every call of include/tarvex.h, its errors, and
   the bytes of the Python module on the corpus. */
#include <tarvex.h>

#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "sha256.h"

/* Runs the library's calls one area at a time and compares statuses, bytes and untouched outputs
   with what is expected. Failed checks print a line and add to one counter without stopping the
   run, and main turns that counter into the exit status. The built-in model is made first because
   nearly every test uses it; the model trained on the corpus is then handed to the tests that need
   a second one. The hostile-stream and bound tests draw from one shared random sequence, so
   changing their order or their number of draws changes the later inputs. */
static int failures = 0;

#define CHECK(condition) check((condition), #condition, __FILE__, __LINE__, NULL)
/* The first of the variable arguments is the printf format. These arguments are evaluated even
   when the condition holds, so they must be valid on success too. */
#define CHECK_WHY(condition, ...) check((condition), #condition, __FILE__, __LINE__, __VA_ARGS__)
/* Returns whether or not the condition held, so code after a failed check still runs and has to
   cope with the bad value or leave by itself. A NULL format prints only the condition's text. */
static void check(bool condition, const char* text, const char* file, int line, const char* format, ...) {
    if (condition) return;
    ++failures;
    fprintf(stderr, "%s:%d: failed: %s", file, line, text);
    if (format != NULL) {
        va_list args;
        va_start(args, format);
        fputs(" (", stderr);
        vfprintf(stderr, format, args);
        fputs(")", stderr);
        va_end(args);
    }
    fputc('\n', stderr);
}

/* A status check that shows the message of a call that failed. */
#define CHECK_STATUS(call, expected)                                                                      \
    do {                                                                                                  \
        tarvex_error error_;                                                                              \
        memset(&error_, 0x5a, sizeof error_);                                                             \
        const tarvex_status got_ = (call);                                                                \
        check(got_ == (expected) && error_.status == got_, #call " gives " #expected, __FILE__, __LINE__, \
              "%s: %s", tarvex_status_name(got_), got_ == TARVEX_OK ? "" : error_.message);               \
        check(got_ != TARVEX_OK || error_.message[0] == '\0', "success clears the message", __FILE__,     \
              __LINE__, NULL);                                                                            \
    } while (0)

/* Set once by main before any test runs, then only read, by the worker threads too. It is freed
   after the last test. */
static tarvex_model* builtin;

/* Deterministic bytes for the hostile texts: the same every run. */
static uint32_t random_state = 12345;
static uint32_t next_random(void) {
    /* Unsigned arithmetic wraps modulo 2^32, which keeps the sequence the same on every platform.
       The shift drops the low eight bits, which repeat after short cycles in a generator of this
       kind, and leaves a 24-bit result. */
    random_state = random_state * 1664525u + 1013904223u;
    return random_state >> 8;
}

/* Returns a malloc'd copy that the caller frees, or NULL when the file cannot be opened or fully
   read. `size` is written only on success and leaves out the NUL added at the end. */
static char* read_file(const char* path, size_t* size) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) return NULL;
    fseek(file, 0, SEEK_END);
    const long length = ftell(file);
    fseek(file, 0, SEEK_SET);
    /* One byte more than the file, for the NUL that lets the digest record be walked as a C
       string. */
    char* bytes = malloc((size_t)length + 1);
    if (bytes == NULL || fread(bytes, 1, (size_t)length, file) != (size_t)length) {
        free(bytes);
        fclose(file);
        return NULL;
    }
    fclose(file);
    bytes[length] = '\0';
    *size = (size_t)length;
    return bytes;
}

/* compress then decompress, through both the allocating calls and the
   caller's buffers; the two must give the same stream. */
static void check_round_trip(const tarvex_model* model, const char* text, size_t size) {
    uint8_t* stream = NULL;
    size_t stream_size = 0;
    /* `error_` is the struct that CHECK_STATUS declares around the call, so it can be named only
       inside the macro's first argument. */
    CHECK_STATUS(tarvex_compress_alloc(model, text, size, &stream, &stream_size, &error_), TARVEX_OK);
    CHECK(stream_size <= tarvex_compress_bound(size));

    const size_t bound = tarvex_compress_bound(size);
    /* The bound of an empty text is 0, and malloc(0) may return NULL. The extra byte keeps this a
       real buffer, while the call is still told only `bound`. */
    uint8_t* buffer = malloc(bound + 1);
    size_t written = 0;
    CHECK_STATUS(tarvex_compress(model, text, size, buffer, bound, &written, &error_), TARVEX_OK);
    /* An empty stream skips memcmp, so its pointers do not matter when nothing was written. */
    CHECK(written == stream_size && (written == 0 || memcmp(buffer, stream, written) == 0));

    char* decoded = NULL;
    size_t decoded_size = 0;
    CHECK_STATUS(tarvex_decompress_alloc(model, stream, stream_size, TARVEX_UNLIMITED_LENGTH, &decoded, &decoded_size,
                                         &error_),
                 TARVEX_OK);
    /* The allocating call puts a NUL after the text that its reported size does not count, so
       `decoded[size]` is readable even for an empty text. */
    CHECK(decoded_size == size && memcmp(decoded, text, size) == 0 && decoded[size] == '\0');
    char* into = malloc(size + 1);
    /* The capacity is exactly `size`: unlike the allocating call, decoding into a caller's buffer
       needs no room for a NUL. */
    CHECK_STATUS(tarvex_decompress(model, stream, stream_size, into, size, &written, &error_), TARVEX_OK);
    CHECK(written == size && memcmp(into, text, size) == 0);
    free(into);
    free(buffer);
    tarvex_free(decoded);
    tarvex_free(stream);
}

static void test_version(void) {
    /* The macros come from the header this test was compiled with and the functions from the
       library it is linked to, so a mixed pair fails here. */
    CHECK(tarvex_version_number() == TARVEX_VERSION_NUMBER);
    CHECK(strcmp(tarvex_version_string(), TARVEX_VERSION_STRING) == 0);
    CHECK(strcmp(tarvex_status_name(TARVEX_UNKNOWN_MODEL), "TARVEX_UNKNOWN_MODEL") == 0);
    /* 99 is no named status. The name function must still return a string, since the failure
       messages in this program print whatever status they got. */
    CHECK(strcmp(tarvex_status_name((tarvex_status)99), "TARVEX_UNKNOWN_STATUS") == 0);
}

static void test_round_trips(void) {
    /* Holds NULs and a byte that is never valid in UTF-8. Its length has to come from sizeof, as
       strlen would stop after the first byte. */
    static const char binary[] = {'a', '\0', 'b', '\xff', '\n', '\0'};
    const struct {
        const char* text;
        size_t size;
    } cases[] = {
        {"", 0},
        {"Hello, world.", 13},
        {"   leading and trailing whitespace \t\n", 37},
        {"Caf\xc3\xa9 cr\xc3\xa8me br\xc3\xbbl\xc3\xa9" "e, \xe2\x80\x9c" "quoted\xe2\x80\x9d", 35},
        {binary, sizeof binary},
        {"The the THE tHe", 15},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        check_round_trip(builtin, cases[i].text, cases[i].size);
        check_round_trip(NULL, cases[i].text, cases[i].size);
    }
    /* NULL and the built-in handle are one model. */
    const char* text = "the same model either way";
    uint8_t a[64], b[64];
    size_t a_size = 0, b_size = 0;
    CHECK_STATUS(tarvex_compress(NULL, text, strlen(text), a, sizeof a, &a_size, &error_), TARVEX_OK);
    CHECK_STATUS(tarvex_compress(builtin, text, strlen(text), b, sizeof b, &b_size, &error_), TARVEX_OK);
    CHECK(a_size == b_size && memcmp(a, b, a_size) == 0);
}

/* Buffers one byte short leave the caller's buffer as it was; max_length
   one short refuses, exactly long enough takes the text. */
static void test_buffers_and_limits(void) {
    const char* text = "A text whose stream and whose decoded form just fit, or miss by one byte.";
    const size_t size = strlen(text);
    uint8_t stream[256];
    size_t stream_size = 0;
    CHECK_STATUS(tarvex_compress(builtin, text, size, stream, sizeof stream, &stream_size, &error_), TARVEX_OK);

    uint8_t short_stream[256];
    memset(short_stream, 0xaa, sizeof short_stream);
    /* A value no call here would write, so finding it unchanged later shows that a refused call
       left the size alone. */
    size_t written = 12345;
    CHECK_STATUS(tarvex_compress(builtin, text, size, short_stream, stream_size - 1, &written, &error_),
                 TARVEX_OUTPUT_TOO_LONG);
    /* With a capacity of stream_size - 1, the last byte offered is at stream_size - 2. Looking at
       both ends catches a partial write that began at either one. */
    CHECK(written == 12345 && short_stream[0] == 0xaa && short_stream[stream_size - 2] == 0xaa);
    /* A NULL buffer with capacity 0 counts as a buffer that is too short, not as an invalid
       argument. */
    CHECK_STATUS(tarvex_compress(builtin, text, size, NULL, 0, &written, &error_), TARVEX_OUTPUT_TOO_LONG);

    char short_text[256];
    memset(short_text, 'z', sizeof short_text);
    CHECK_STATUS(tarvex_decompress(builtin, stream, stream_size, short_text, size - 1, &written, &error_),
                 TARVEX_OUTPUT_TOO_LONG);
    /* `written` still holds 12345, as every call since it was set has been refused. */
    CHECK(written == 12345 && short_text[0] == 'z');
    CHECK_STATUS(tarvex_decompress(builtin, stream, stream_size, short_text, size, &written, &error_), TARVEX_OK);
    CHECK(written == size && memcmp(short_text, text, size) == 0);

    /* A marker that is neither NULL nor a real allocation. It shows that a refused call does not
       even reset the pointer, and it must never be read through or freed. */
    char* decoded = (char*)1;
    size_t decoded_size = 0;
    CHECK_STATUS(tarvex_decompress_alloc(builtin, stream, stream_size, size - 1, &decoded, &decoded_size, &error_),
                 TARVEX_OUTPUT_TOO_LONG);
    CHECK(decoded == (char*)1);
    CHECK_STATUS(tarvex_decompress_alloc(builtin, stream, stream_size, size, &decoded, &decoded_size, &error_),
                 TARVEX_OK);
    CHECK(decoded_size == size);
    tarvex_free(decoded);

    /* The caller's mistakes are statuses too. */
    CHECK_STATUS(tarvex_compress(builtin, text, size, stream, sizeof stream, NULL, &error_), TARVEX_INVALID_ARGUMENT);
    /* NULL text is refused here because its size is 3. */
    CHECK_STATUS(tarvex_compress(builtin, NULL, 3, stream, sizeof stream, &written, &error_), TARVEX_INVALID_ARGUMENT);
    CHECK_STATUS(tarvex_decompress_alloc(builtin, NULL, 5, 10, &decoded, &decoded_size, &error_),
                 TARVEX_INVALID_ARGUMENT);
    CHECK_STATUS(tarvex_model_builtin(NULL, &error_), TARVEX_INVALID_ARGUMENT);
    /* No error struct at all is fine. */
    CHECK(tarvex_compress(builtin, text, size, stream, 1, &written, NULL) == TARVEX_OUTPUT_TOO_LONG);
}

/* The bound holds for texts made to cost the most: bytes no model knows,
   tokens of one byte, separators spelled out. */
static void check_bound(const tarvex_model* model, const char* name, const char* text, size_t size) {
    /* The buffer is exactly as large as the bound, so a stream that needs more is refused and
       fails the status check. The size check then guards against a wrong `written`. */
    const size_t bound = tarvex_compress_bound(size);
    uint8_t* buffer = malloc(bound);
    size_t written = 0;
    tarvex_error error;
    const tarvex_status status = tarvex_compress(model, text, size, buffer, bound, &written, &error);
    CHECK_WHY(status == TARVEX_OK, "%s, %zu bytes: %s", name, size, error.message);
    CHECK_WHY(written <= bound, "%s: %zu > %zu", name, written, bound);
    free(buffer);
}

static void test_bound(const tarvex_model* trained) {
    CHECK(tarvex_compress_bound(0) == 0);
    CHECK(tarvex_compress_bound(1) > 1);
    /* No size_t could hold a bound for this size, so 0 is the answer expected instead of a wrapped
       small number that would lead to a short buffer. */
    CHECK(tarvex_compress_bound(SIZE_MAX) == 0);
    enum { size = 20000 };
    char* text = malloc(size);
    static const char one_byte_words[] = "aI.,;:!?-()'\"0123456789";
    /* Each kind fills the whole buffer once, and both models then see prefixes of the same bytes. */
    for (int kind = 0; kind < 6; ++kind) {
        const char* name = "";
        for (size_t i = 0; i < size; ++i) {
            const uint32_t r = next_random();
            switch (kind) {
                case 0: name = "random bytes"; text[i] = (char)(r & 0xff); break;
                /* Subtracting 1 keeps the string's closing NUL out of the draw, which leaves 23
                   characters. */
                case 1: name = "one-byte tokens"; text[i] = one_byte_words[r % (sizeof one_byte_words - 1)]; break;
                /* Every odd position is a space. `r % 12` draws from the first twelve characters
                   only, so the double quote and the digits do not occur in this kind. */
                case 2: name = "one-byte tokens and spaces"; text[i] = i % 2 ? ' ' : one_byte_words[r % 12]; break;
                case 3: name = "random whitespace"; text[i] = " \t\n\r\v\f"[r % 6]; break;
                case 4: name = "high bytes"; text[i] = (char)(0x80 | (r & 0x7f)); break;
                /* Positions 2, 5, 8 and so on are separators, which gives words of two letters.
                   Two of the four separator characters are spaces, so about half of the separators
                   are plain ones. */
                default: name = "words and odd separators"; text[i] = i % 3 == 2 ? "\t\n  "[r % 4] : (char)('a' + r % 26);
            }
        }
        /* The lengths are 1, 4, 13, 40, 121, 364, 1093, 3280 and 9841. The next would be 29524,
           past the end, so the full 20000 bytes are checked separately after the loop. */
        for (size_t n = 1; n <= size; n = n * 3 + 1) {
            check_bound(builtin, name, text, n);
            check_bound(trained, name, text, n);
        }
        check_bound(builtin, name, text, size);
        check_bound(trained, name, text, size);
    }
    free(text);
}

/* Streams no compressor wrote: each is refused as corrupt, never a crash. */
static void test_hostile_streams(void) {
    const char* text = "A valid stream to cut, pad and damage, of a few words.";
    uint8_t valid[128];
    size_t valid_size = 0;
    CHECK_STATUS(tarvex_compress(builtin, text, strlen(text), valid, sizeof valid, &valid_size, &error_), TARVEX_OK);

    /* One byte larger than `valid`, so the padding byte fits even after a stream that fills all
       128. */
    uint8_t padded[129];
    memcpy(padded, valid, valid_size);
    padded[valid_size] = 0;
    uint8_t flipped[128];
    memcpy(flipped, valid, valid_size);
    /* Changes a single bit in the middle of the stream; the length stays valid, so only the
       content can give the damage away. */
    flipped[valid_size / 2] ^= 0x40;
    /* Used twice below. With no limit the stream is refused as corrupt, but with a limit of 1 <<
       20 the length check must come first and give TARVEX_OUTPUT_TOO_LONG. */
    static const uint8_t huge_token_count[] = {0xff, 0xff, 0xff, 0xff, 0x07, 0x00, 0x01, 0x01};
    static const uint8_t huge_leading[] = {0x01, 0xff, 0xff, 0xff, 0xff, 0x07, ' '};
    static const uint8_t bad_state_length[] = {0x01, 0x00, 0x09, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    static const uint8_t only_header[] = {0x05, 0x00};
    /* A header claiming more text than max_length allows is refused as
       too long before anything is allocated for it. */
    const struct {
        const char* name;
        const uint8_t* bytes;
        size_t size;
        size_t max_length;
        tarvex_status status;
    } cases[] = {
        {"cut", valid, valid_size - 1, 1 << 20, TARVEX_CORRUPT_STREAM},
        {"padded", padded, valid_size + 1, 1 << 20, TARVEX_CORRUPT_STREAM},
        {"a byte flipped", flipped, valid_size, 1 << 20, TARVEX_CORRUPT_STREAM},
        {"a huge token count", huge_token_count, sizeof huge_token_count, TARVEX_UNLIMITED_LENGTH, TARVEX_CORRUPT_STREAM},
        {"a huge token count, bounded", huge_token_count, sizeof huge_token_count, 1 << 20, TARVEX_OUTPUT_TOO_LONG},
        {"huge leading whitespace", huge_leading, sizeof huge_leading, TARVEX_UNLIMITED_LENGTH, TARVEX_CORRUPT_STREAM},
        {"a state of nine bytes", bad_state_length, sizeof bad_state_length, 1 << 20, TARVEX_CORRUPT_STREAM},
        {"a header and no payload", only_header, sizeof only_header, 1 << 20, TARVEX_CORRUPT_STREAM},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        char* decoded = NULL;
        size_t decoded_size = 0;
        tarvex_error error;
        const tarvex_status status = tarvex_decompress_alloc(builtin, cases[i].bytes, cases[i].size, cases[i].max_length,
                                                             &decoded, &decoded_size, &error);
        /* Comparing strstr's result with the start of the message requires the message to begin
           with that text, not just to contain it. */
        CHECK_WHY(status == cases[i].status &&
                      (status != TARVEX_CORRUPT_STREAM || strstr(error.message, "corrupt tarvex stream") == error.message),
                  "%s: %s %s", cases[i].name, tarvex_status_name(status), error.message);
        /* Nothing is freed in this loop, because a refused call must not hand out memory. */
        CHECK(decoded == NULL);
    }
    /* Random bytes: whatever they decode to, no crash and no leak. */
    uint8_t noise[64];
    for (int round = 0; round < 200; ++round) {
        for (size_t i = 0; i < sizeof noise; ++i) noise[i] = (uint8_t)next_random();
        char out[256];
        size_t written = 0;
        /* The sizes run from 1 to 64 and start over: round 63 passes 64 bytes and round 64 passes
           1. An empty stream is never passed here. */
        const tarvex_status status = tarvex_decompress(builtin, noise, 1 + round % sizeof noise, out, sizeof out,
                                                       &written, NULL);
        /* Random bytes may happen to form a valid stream, or one that decodes to more than `out`
           holds, so three statuses are acceptable. Any other would mean that the input was blamed
           on the caller or on the library. */
        CHECK(status == TARVEX_OK || status == TARVEX_CORRUPT_STREAM || status == TARVEX_OUTPUT_TOO_LONG);
    }
}

static void test_model_bytes(const tarvex_model* trained) {
    uint8_t* bytes = NULL;
    size_t size = 0;
    CHECK_STATUS(tarvex_model_to_bytes(trained, &bytes, &size, &error_), TARVEX_OK);
    tarvex_model* loaded = NULL;
    CHECK_STATUS(tarvex_model_from_bytes(bytes, size, &loaded, &error_), TARVEX_OK);
    /* The two start out different, so they cannot compare equal if neither call wrote its result. */
    uint32_t id = 0, loaded_id = 1;
    CHECK_STATUS(tarvex_model_id(trained, &id, &error_), TARVEX_OK);
    CHECK_STATUS(tarvex_model_id(loaded, &loaded_id, &error_), TARVEX_OK);
    CHECK(id == loaded_id);
    char text[TARVEX_MODEL_ID_TEXT_SIZE], expected[16];
    CHECK_STATUS(tarvex_model_id_text(loaded, text, &error_), TARVEX_OK);
    /* The text form is eight lower-case hex digits with leading zeros kept, so an id of 0x2a reads
       0000002a. */
    snprintf(expected, sizeof expected, "%08x", (unsigned)id);
    CHECK(strcmp(text, expected) == 0);
    tarvex_model_free(loaded);

    /* One byte more than the model, for the padded case, which passes size + 1. */
    uint8_t* damaged = malloc(size + 1);
    const struct {
        const char* name;
        size_t size;
        size_t flip;  /* a byte to flip, or size for none */
    } cases[] = {
        {"empty", 0, 0}, {"the magic alone", 8, 8}, {"cut", size - 1, size - 1}, {"padded", size + 1, size + 1},
        {"a flipped body byte", size, size / 2}, {"a flipped version", size, 8}, {"a flipped checksum", size, size - 1},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        /* Every case starts from the intact bytes, so damage from one does not carry over into the
           next. */
        memcpy(damaged, bytes, size);
        damaged[size] = 0;
        /* An index equal to the case's size means no flip: the empty case has 0 < 0, which is
           false. The flipped version has 8 < size, so the lowest bit of byte 8 changes. */
        if (cases[i].flip < cases[i].size) damaged[cases[i].flip] ^= 1;
        tarvex_model* model = NULL;
        tarvex_error error;
        const tarvex_status status = tarvex_model_from_bytes(damaged, cases[i].size, &model, &error);
        CHECK_WHY(status == TARVEX_INVALID_MODEL && strstr(error.message, "invalid tarvex model") != NULL,
                  "%s: %s %s", cases[i].name, tarvex_status_name(status), error.message);
        CHECK(model == NULL);
    }
    free(damaged);
    tarvex_free(bytes);
}

/* The lookup a database would give: its stored models by number. */
struct stored_models {
    /* `numbers[i]` belongs to `models[i]`. The models are borrowed and must outlive each read that
       uses this lookup. */
    int64_t numbers[2];
    const tarvex_model* models[2];
    int calls;
};
/* Follows the callback's contract: `model` is written only together with TARVEX_OK, and any other
   status tells the reader that there is no model to use. */
static tarvex_status look_up(void* context, int64_t number, const tarvex_model** model) {
    struct stored_models* stored = context;
    ++stored->calls;
    for (int i = 0; i < 2; ++i) {
        if (stored->numbers[i] == number) {
            *model = stored->models[i];
            return TARVEX_OK;
        }
    }
    /* Two numbers are set aside to misbehave. 666 returns a genuine failure, which the reader must
       pass on as it is; 667 returns a value that is no status, which the reader must turn into
       TARVEX_INTERNAL. */
    if (number == 666) return TARVEX_OUT_OF_MEMORY;
    if (number == 667) return (tarvex_status)99;
    return TARVEX_UNKNOWN_MODEL;
}

static void test_records(const tarvex_model* trained) {
    /* One model is stored under both numbers, so the two records differ in how the number is
       written and not in how the text is coded. The expected header is 1 byte for number 1 and 3
       bytes for 300. */
    struct stored_models stored = {{1, 300}, {trained, trained}, 0};
    const char* text = "A record holds one text as a database column stores it, with its model's number.";
    const size_t size = strlen(text);
    /* Made with each kind of header, read back through the lookup. */
    const struct {
        const tarvex_model* model;
        int64_t number;
        const char* text;
        int raw;
        size_t header_size;
    } made[] = {
        {NULL, 0, text, 0, 1}, {trained, 1, text, 0, 1}, {trained, 300, text, 0, 3}, {NULL, 0, "x", 1, 1},
        {NULL, 0, "", 1, 1},
    };
    for (size_t i = 0; i < sizeof made / sizeof made[0]; ++i) {
        uint8_t* record = NULL;
        size_t record_size = 0;
        const size_t text_size = strlen(made[i].text);
        CHECK_STATUS(tarvex_record_make(made[i].text, text_size, made[i].model, made[i].number, &record, &record_size,
                                        &error_),
                     TARVEX_OK);
        tarvex_record_info info;
        CHECK_STATUS(tarvex_record_info_of(record, record_size, &info, &error_), TARVEX_OK);
        /* A raw record's model number is not compared. The texts "x" and "" are expected to be
           stored raw, the longer one to go through a model. */
        CHECK_WHY(info.raw == made[i].raw && info.header_size == made[i].header_size &&
                      (info.raw || info.model_number == made[i].number),
                  "record %zu", i);
        char* read = NULL;
        size_t read_size = 0;
        CHECK_STATUS(tarvex_record_read(record, record_size, look_up, &stored, TARVEX_UNLIMITED_LENGTH, &read,
                                        &read_size, &error_),
                     TARVEX_OK);
        CHECK(read_size == text_size && memcmp(read, made[i].text, text_size) == 0);
        tarvex_free(read);
        /* An empty text has no shorter limit to try: text_size - 1 would wrap to SIZE_MAX and the
           read would be allowed. */
        if (text_size > 0) {
            CHECK_STATUS(tarvex_record_read(record, record_size, look_up, &stored, text_size - 1, &read, &read_size,
                                            &error_),
                         TARVEX_OUTPUT_TOO_LONG);
        }
        tarvex_free(record);
    }
    /* Bytes that are no record, streams their model did not write, and
       numbers no lookup knows. */
    static const uint8_t empty[1] = {0};
    static const uint8_t cut_number[] = {0xff, 0x80};
    static const uint8_t long_form[] = {0xff, 0x80, 0x00};
    static const uint8_t small_in_long_form[] = {0xff, 0x05};
    static const uint8_t ten_groups[] = {0xff, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x01};
    static const uint8_t garbage_stream[] = {0x01, 0x03, 0x00, 0x09, 0x01};
    /* Read once with a lookup that does not know the number and once with no lookup at all. Both
       must end in the same status and name the number in the message. */
    static const uint8_t model_four[] = {0x05, 0x03, 0x00, 0x01, 0x01};
    static const uint8_t model_666[] = {0xff, 0x9a, 0x05, 0x03, 0x00};
    static const uint8_t model_667[] = {0xff, 0x9b, 0x05, 0x03, 0x00};
    const struct {
        const char* name;
        const uint8_t* bytes;
        size_t size;
        tarvex_model_lookup lookup;
        tarvex_status status;
        const char* message_holds;
    } hostile[] = {
        {"empty", empty, 0, look_up, TARVEX_BAD_RECORD, "not a tarvex record"},
        {"a cut number", cut_number, sizeof cut_number, look_up, TARVEX_BAD_RECORD, "cut off"},
        {"a number not in its shortest form", long_form, sizeof long_form, look_up, TARVEX_BAD_RECORD, "shortest"},
        {"a small number in the long form", small_in_long_form, sizeof small_in_long_form, look_up, TARVEX_BAD_RECORD,
         "out of range"},
        {"a number of ten groups", ten_groups, sizeof ten_groups, look_up, TARVEX_BAD_RECORD, "too long"},
        {"a damaged stream", garbage_stream, sizeof garbage_stream, look_up, TARVEX_CORRUPT_STREAM, "corrupt"},
        {"an unknown model", model_four, sizeof model_four, look_up, TARVEX_UNKNOWN_MODEL, "model number 4"},
        {"no lookup", model_four, sizeof model_four, NULL, TARVEX_UNKNOWN_MODEL, "model number 4"},
        {"a lookup that fails", model_666, sizeof model_666, look_up, TARVEX_OUT_OF_MEMORY, "model number 666"},
        {"a lookup that returns no status", model_667, sizeof model_667, look_up, TARVEX_INTERNAL, "status 99"},
    };
    for (size_t i = 0; i < sizeof hostile / sizeof hostile[0]; ++i) {
        char* read = NULL;
        size_t read_size = 0;
        tarvex_error error;
        const tarvex_status status = tarvex_record_read(hostile[i].bytes, hostile[i].size, hostile[i].lookup, &stored,
                                                        1 << 20, &read, &read_size, &error);
        /* Several cases share TARVEX_BAD_RECORD, so the message is checked too, to show that each
           was refused for its own reason. */
        CHECK_WHY(status == hostile[i].status && strstr(error.message, hostile[i].message_holds) != NULL, "%s: %s %s",
                  hostile[i].name, tarvex_status_name(status), error.message);
        CHECK(read == NULL);
    }
    uint8_t* record = NULL;
    size_t record_size = 0;
    /* Model numbers cannot be negative. The refusal must leave `record` NULL, so there is nothing
       to free. */
    CHECK_STATUS(tarvex_record_make(text, size, NULL, -1, &record, &record_size, &error_), TARVEX_INVALID_ARGUMENT);
    CHECK(record == NULL);
}

/* Python's str.splitlines(keepends=True) over UTF-8: the length of the line
   that starts at `text`, its ending included. */
static size_t line_length(const char* text, size_t size) {
    for (size_t i = 0; i < size; ++i) {
        /* Plain char may be signed, in which case bytes such as 0xc2 would be negative and never
           match the comparisons below. */
        const unsigned char c = (unsigned char)text[i];
        /* A CR directly before an LF counts as one ending: for "a\r\nb" the CR is at index 1 and
           the result is 3. A CR that is the last byte ends its line alone. */
        if (c == '\r') return i + 1 < size && text[i + 1] == '\n' ? i + 2 : i + 1;
        if (c == '\n' || c == '\v' || c == '\f' || c == 0x1c || c == 0x1d || c == 0x1e) return i + 1;
        /* U+0085, the next-line character, takes two bytes in UTF-8. The size test comes before
           the second byte is read, so a text cut after 0xc2 is not read past its end. */
        if (c == 0xc2 && i + 1 < size && (unsigned char)text[i + 1] == 0x85) return i + 2;
        /* U+2028 and U+2029, the line and paragraph separators, differ only in their third byte. */
        if (c == 0xe2 && i + 2 < size && (unsigned char)text[i + 1] == 0x80 &&
            ((unsigned char)text[i + 2] == 0xa8 || (unsigned char)text[i + 2] == 0xa9)) {
            return i + 3;
        }
    }
    /* A last line without an ending is the rest of the text. For a non-empty text the result is at
       least 1, which the loops that step by it need in order to finish. */
    return size;
}

/* Training: deterministic, better than the built-in model on its own kind
   of text, and refusing options out of range. */
static tarvex_model* train_on_corpus(void) {
    size_t size = 0;
    char* text = read_file(TARVEX_CORPUS_DIR "/alice29.txt", &size);
    CHECK_WHY(text != NULL, "the corpus at %s", TARVEX_CORPUS_DIR);
    if (text == NULL) return NULL;
    /* Its lines as samples. */
    static const char* samples[8192];
    static size_t sizes[8192];
    size_t count = 0;
    /* The step adds the length just stored for this line and then moves `count` past it, so
       `count` ends up as the number of samples filled in. */
    for (size_t at = 0; at < size && count < 8192; at += sizes[count++]) {
        samples[count] = text + at;
        sizes[count] = line_length(text + at, size - at);
    }
    CHECK(count > 1000);
    tarvex_training_options options;
    tarvex_training_options_default(&options);
    CHECK(options.min_count == 2 && options.starting_counts == 1);
    tarvex_model* first = NULL;
    tarvex_model* second = NULL;
    CHECK_STATUS(tarvex_train(samples, sizes, count, &options, &first, &error_), TARVEX_OK);
    /* NULL options have to mean the defaults: this model must get the same id as the one trained
       with the default struct. That also shows that training twice gives the same result. */
    CHECK_STATUS(tarvex_train(samples, sizes, count, NULL, &second, &error_), TARVEX_OK);
    /* The first two start out different, so the equality below fails if the id calls write
       nothing. */
    uint32_t first_id = 0, second_id = 1, builtin_id = 0;
    tarvex_model_id(first, &first_id, NULL);
    tarvex_model_id(second, &second_id, NULL);
    tarvex_model_id(builtin, &builtin_id, NULL);
    CHECK(first_id == second_id && first_id != builtin_id);

    size_t trained_size = 0, builtin_size = 0;
    uint8_t* stream = NULL;
    /* Both models compress the same 4000 bytes, so only the model can make the sizes differ. The
       file must be at least 24000 bytes long. */
    CHECK_STATUS(tarvex_compress_alloc(first, text + 20000, 4000, &stream, &trained_size, &error_), TARVEX_OK);
    tarvex_free(stream);
    CHECK_STATUS(tarvex_compress_alloc(builtin, text + 20000, 4000, &stream, &builtin_size, &error_), TARVEX_OK);
    tarvex_free(stream);
    CHECK_WHY(trained_size < builtin_size, "%zu bytes trained, %zu built-in", trained_size, builtin_size);
    check_round_trip(first, text + 20000, 4000);

    const struct {
        const char* name;
        int64_t min_count, max_entries, phrase_min_count;
        int32_t router_row_sum;
    } refused[] = {
        {"min_count 0", 0, 100, 10, 64},
        {"max_entries -1", 2, -1, 10, 64},
        {"phrase_min_count 0", 2, 100, 0, 64},
        {"router_row_sum 16", 2, 100, 10, 16},
    };
    for (size_t i = 0; i < sizeof refused / sizeof refused[0]; ++i) {
        /* Filled by position, so the order of these values has to follow the declaration of
           tarvex_training_options. Each row puts one value out of range and keeps the others
           acceptable, so the refusal can be traced to that one. */
        tarvex_training_options bad = {refused[i].min_count, refused[i].max_entries, refused[i].phrase_min_count,
                                       refused[i].router_row_sum, 0};
        tarvex_model* model = NULL;
        const tarvex_status status = tarvex_train(samples, sizes, 3, &bad, &model, NULL);
        CHECK_WHY(status == TARVEX_INVALID_ARGUMENT && model == NULL, "%s", refused[i].name);
    }
    tarvex_model_free(second);
    free(text);
    /* Ownership passes to the caller, which frees the model after the tests that borrow it. */
    return first;
}

/* Feeds the hash the stream's length and then its bytes. Without the length, two streams joined at
   a different place would give the same digest. */
static void add_output(sha256* hash, const char* text, size_t size, uint8_t* buffer, size_t capacity) {
    size_t written = 0;
    const tarvex_status status = tarvex_compress(builtin, text, size, buffer, capacity, &written, NULL);
    CHECK(status == TARVEX_OK);
    uint8_t length[8];
    /* Writes the length in little-endian order whatever the machine's own order: 300 becomes 0x2c,
       0x01 and six zeros. The cast makes shifts of up to 56 bits valid where size_t has only 32. */
    for (int i = 0; i < 8; ++i) length[i] = (uint8_t)((uint64_t)written >> (8 * i));
    sha256_add(hash, length, sizeof length);
    sha256_add(hash, buffer, written);
}

/* The recorded digests of the Python module's output, over each corpus file
   whole and each of its lines. */
static void test_corpus_digests(void) {
    size_t record_size = 0;
    char* record = read_file(TARVEX_SOURCE_DIR "/bench/output_digest.txt", &record_size);
    CHECK(record != NULL);
    if (record == NULL) return;
    int files = 0;
    /* strtok cuts `record` up in place and remembers its position in hidden state, so nothing
       called in this loop may use strtok itself. */
    for (char* line = strtok(record, "\n"); line != NULL; line = strtok(NULL, "\n")) {
        char digest[65], name[256];
        /* The widths leave room for the NUL in both arrays. Comment lines and lines without two
           fields are skipped without counting as failures. */
        if (line[0] == '#' || sscanf(line, "%64s %255s", digest, name) != 2) continue;
        char path[4096];
        snprintf(path, sizeof path, "%s/%s", TARVEX_CORPUS_DIR, name);
        size_t size = 0;
        char* text = read_file(path, &size);
        CHECK_WHY(text != NULL, "%s", path);
        if (text == NULL) continue;
        /* Sized for the whole file and used again for each line. No line is longer than the file,
           so this relies on the bound not growing as texts get shorter. */
        const size_t capacity = tarvex_compress_bound(size);
        uint8_t* buffer = malloc(capacity);
        sha256 hash;
        sha256_start(&hash);
        /* The digest depends on the order: the whole file goes in first, then its lines from first
           to last. */
        add_output(&hash, text, size, buffer, capacity);
        for (size_t at = 0; at < size;) {
            const size_t length = line_length(text + at, size - at);
            add_output(&hash, text + at, length, buffer, capacity);
            at += length;
        }
        char hex[65];
        sha256_hex(&hash, hex);
        CHECK_WHY(strcmp(hex, digest) == 0, "%s: %s, recorded %s", name, hex, digest);
        ++files;
        free(buffer);
        free(text);
    }
    /* Counts the files that were read and hashed, matching or not. Without it, a record with no
       usable lines would pass by checking nothing. */
    CHECK(files == 4);
    free(record);
}

/* One model handle shared by threads that each code their own texts: every
   thread gets the bytes a lone call gives. */
struct worker {
    const tarvex_model* model;
    const char* text;
    size_t size;
    /* Borrowed from test_threads, which frees it only after this worker has been joined. */
    const uint8_t* expected;
    size_t expected_size;
    /* Written by the worker's own thread alone and read after the join, so it needs no lock. */
    int mismatches;
};
static void* work(void* argument) {
    struct worker* worker = argument;
    /* The rounds make it likely that the threads overlap inside the library. Mismatches are
       counted in the worker and not through CHECK, because `failures` is a plain int that threads
       must not change at once. */
    for (int round = 0; round < 20; ++round) {
        uint8_t* stream = NULL;
        size_t stream_size = 0;
        char* text = NULL;
        size_t text_size = 0;
        tarvex_error error;
        /* The order matters: each part runs only if the ones before it held, so the stream is
           compared after its size is known to match and decoded only once it is right. */
        if (tarvex_compress_alloc(worker->model, worker->text, worker->size, &stream, &stream_size, &error) != TARVEX_OK ||
            stream_size != worker->expected_size || memcmp(stream, worker->expected, stream_size) != 0 ||
            tarvex_decompress_alloc(worker->model, stream, stream_size, worker->size, &text, &text_size, &error) !=
                TARVEX_OK ||
            text_size != worker->size || memcmp(text, worker->text, text_size) != 0) {
            ++worker->mismatches;
        }
        /* Reached after a mismatch too, so a bad round does not leak. Both pointers are reset at
           the start of each round, which keeps a skipped decode from freeing the previous round's
           text again. */
        tarvex_free(stream);
        tarvex_free(text);
    }
    return NULL;
}

static void test_threads(const tarvex_model* trained) {
    /* An enum constant, because the size of the static array below must be a constant expression,
       which a const int is not in C. */
    enum { threads = 4 };
    static const char* texts[threads] = {
        "The first thread's text, coded again and again.", "A second one, with other words in it.",
        "Third: numbers 1 2 3 and punctuation!?", "and a fourth, in lower case only",
    };
    struct worker workers[threads];
    uint8_t* expected[threads];
    pthread_t ids[threads];
    for (int i = 0; i < threads; ++i) {
        /* Threads 0 and 2 share the built-in model and threads 1 and 3 the trained one, so each
           handle is used by two threads at once. */
        const tarvex_model* model = i % 2 ? trained : builtin;
        size_t size = 0;
        /* The reference streams are made before any thread starts, which makes them the result of
           calls that had the model to themselves. */
        CHECK_STATUS(tarvex_compress_alloc(model, texts[i], strlen(texts[i]), &expected[i], &size, &error_), TARVEX_OK);
        workers[i] = (struct worker){model, texts[i], strlen(texts[i]), expected[i], size, 0};
    }
    /* All threads are started before the first is joined; joining inside this loop would run them
       one after another and test no sharing. */
    for (int i = 0; i < threads; ++i) CHECK(pthread_create(&ids[i], NULL, work, &workers[i]) == 0);
    for (int i = 0; i < threads; ++i) {
        /* The join has to come first: it makes the thread's count visible here and ensures that
           nothing still reads `expected[i]` when it is freed. */
        pthread_join(ids[i], NULL);
        CHECK_WHY(workers[i].mismatches == 0, "thread %d", i);
        tarvex_free(expected[i]);
    }
}

int main(void) {
    CHECK_STATUS(tarvex_model_builtin(&builtin, &error_), TARVEX_OK);
    /* Without this handle nearly every test would fail for the same reason, so the run ends here. */
    if (builtin == NULL) return 1;
    test_version();
    test_round_trips();
    test_buffers_and_limits();
    test_hostile_streams();
    /* NULL when the corpus cannot be read. That failure is already counted, so skipping the tests
       below cannot turn the run into a success. */
    tarvex_model* trained = train_on_corpus();
    if (trained != NULL) {
        test_bound(trained);
        test_model_bytes(trained);
        test_records(trained);
        test_threads(trained);
    }
    /* Uses only the built-in model, so it runs even when training gave nothing. */
    test_corpus_digests();
    tarvex_model_free(trained);
    tarvex_model_free(builtin);
    if (failures != 0) {
        fprintf(stderr, "%d checks failed\n", failures);
        return 1;
    }
    puts("all checks passed");
    return 0;
}
