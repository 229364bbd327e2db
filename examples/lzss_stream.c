/* families: lzss */
/* Streams a buffer through the LZSS encoder and decoder in small pieces, as a program that
   reads and writes through fixed-size buffers does. */
#include "common.h"

#include <string.h>

int main(int argc, char** argv)
{
    size_t size, encLen = 0, decLen = 0;
    unsigned char *src, *enc, *dec;
    int32_t stateSize;
    void* state;
    const unsigned char* in;
    unsigned char* out;
    int32_t inLen, outLen;
    size_t pos;
    KelResult r;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    src = read_file(argv[1], &size);
    enc = (unsigned char*)malloc(size + size / 8 + 64);
    dec = (unsigned char*)malloc(size + 1);
    CHECK(kelsLZSSGetSize_8u(&stateSize), kelOk);
    state = malloc((size_t)stateSize);

    /* Encode: source pieces of 1000 bytes, destination pieces of 512 bytes. */
    CHECK(kelsEncodeLZSSInit_8u((KelLzssState*)state), kelOk);
    for (pos = 0; pos < size;) {
        in = src + pos;
        inLen = (int32_t)(size - pos < 1000 ? size - pos : 1000);
        do {
            out = enc + encLen;
            outLen = 512;
            r = kelsEncodeLZSS_8u(&in, &inLen, &out, &outLen, (KelLzssState*)state);
            if (r != kelOk && r != kelWarnDstFull) CHECK(r, kelOk);
            encLen = (size_t)(out - enc);
        } while (r == kelWarnDstFull);
        pos = (size_t)(in - src);
    }
    do { /* the bits still pending */
        out = enc + encLen;
        outLen = 512;
        r = kelsEncodeLZSSFlush_8u(&out, &outLen, (KelLzssState*)state);
        if (r != kelOk && r != kelWarnDstFull) CHECK(r, kelOk);
        encLen = (size_t)(out - enc);
    } while (r == kelWarnDstFull);

    /* Decode: source pieces of 300 bytes, destination pieces of 4096 bytes. */
    CHECK(kelsDecodeLZSSInit_8u((KelLzssState*)state), kelOk);
    for (pos = 0; pos < encLen;) {
        in = enc + pos;
        inLen = (int32_t)(encLen - pos < 300 ? encLen - pos : 300);
        do {
            out = dec + decLen;
            outLen = (int32_t)(size + 1 - decLen < 4096 ? size + 1 - decLen : 4096);
            r = kelsDecodeLZSS_8u(&in, &inLen, &out, &outLen, (KelLzssState*)state);
            if (r != kelOk && r != kelWarnDstFull) CHECK(r, kelOk);
            decLen = (size_t)(out - dec);
        } while (r == kelWarnDstFull && decLen < size);
        pos = (size_t)(in - enc);
    }
    /* The last byte's padding bits may decode as the start of a token; only size bytes count. */
    if (decLen < size || memcmp(src, dec, size) != 0) {
        fprintf(stderr, "LZSS round trip failed (%u of %u bytes)\n", (unsigned)decLen,
                (unsigned)size);
        return 1;
    }
    printf("LZSS: %u -> %u bytes, round trip ok\n", (unsigned)size, (unsigned)encLen);
    free(src);
    free(enc);
    free(dec);
    free(state);
    return 0;
}
