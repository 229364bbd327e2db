/* families: lzo */
/* Compresses a buffer into an LZO1X stream with both methods and decompresses it with the
   checked and the fast decoder. */
#include "common.h"

#include <string.h>

/* Runs a file through the encoder twice, with method 0 and method 2, and decodes each result with
   both decoders. A pass sizes and initialises a new state for its method before encoding, and both
   decoders must return exactly the source bytes. The first mismatch ends the program with status
   1. */
int main(int argc, char** argv)
{
    size_t size;
    unsigned char *src, *dst, *back;
    uint32_t stateSize, dstLen, backLen, cap;
    KelLzoEncodeState* state;
    int method;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    src = read_file(argv[1], &size);
    cap = (uint32_t)(size + size / 16 + 64 + 3); /* room for incompressible input */
    dst = (unsigned char*)malloc(cap);
    /* The extra byte keeps the request above zero for an empty file. */
    back = (unsigned char*)malloc(size + 1);
    for (method = 0; method <= 2; method += 2) {
        CHECK(kelsEncodeLZOGetSize(method, 0, &stateSize), kelOk);
        state = (KelLzoEncodeState*)malloc(stateSize);
        CHECK(kelsEncodeLZOInit_8u(method, 0, state), kelOk);
        dstLen = cap;
        CHECK(kelsEncodeLZO_8u(src, (uint32_t)size, dst, &dstLen, state), kelOk);
        /* Lengths go in as capacity and come back as bytes written, so backLen is set again before
           each decoder. */
        backLen = (uint32_t)size;
        CHECK(kelsDecodeLZOSafe_8u(dst, dstLen, back, &backLen), kelOk);
        if (backLen != size || memcmp(src, back, size) != 0) {
            fprintf(stderr, "method %d: checked decoder round trip failed\n", method);
            return 1;
        }
        backLen = (uint32_t)size;
        CHECK(kelsDecodeLZO_8u(dst, dstLen, back, &backLen), kelOk);
        if (backLen != size || memcmp(src, back, size) != 0) {
            fprintf(stderr, "method %d: fast decoder round trip failed\n", method);
            return 1;
        }
        printf("method %d: %u -> %u bytes\n", method, (unsigned)size, (unsigned)dstLen);
        free(state);
    }
    free(src);
    free(dst);
    free(back);
    return 0;
}
