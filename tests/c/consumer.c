/* Compresses and decompresses one text through an installed libtarvex. */
#include <tarvex.h>

#include <stdio.h>
#include <string.h>

/* Reports through its exit status alone: 1 at the first failed call or mismatch, 0 at the end. The
   NULL arguments pick the built-in model and no error details, and the version comparison fails
   when header and library differ. */
int main(void) {
    const char* text = "An installed library, found by its package files.";
    unsigned char stream[256];
    char decoded[256];
    size_t stream_size = 0, decoded_size = 0;
    if (tarvex_compress(NULL, text, strlen(text), stream, sizeof stream, &stream_size, NULL) != TARVEX_OK) return 1;
    if (tarvex_decompress(NULL, stream, stream_size, decoded, sizeof decoded, &decoded_size, NULL) != TARVEX_OK) return 1;
    if (decoded_size != strlen(text) || memcmp(decoded, text, decoded_size) != 0) return 1;
    if (strcmp(tarvex_version_string(), TARVEX_VERSION_STRING) != 0) return 1;
    printf("%zu bytes in %zu\n", decoded_size, stream_size);
    return 0;
}
