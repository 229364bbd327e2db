/* families: checksum */
/* Checksums a file piece by piece with all four running checksums. */
#include "common.h"

#include <string.h>

int main(int argc, char** argv)
{
    unsigned char buf[65536];
    uint32_t adler = 1, crc = 0, bz2 = 0, crc32c = 0xFFFFFFFFu; /* the start values */
    size_t n;
    FILE* f;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    f = fopen(argv[1], "rb");
    if (f == NULL) {
        perror(argv[1]);
        return 1;
    }
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) {
        /* Each call continues the running value that the previous one left. */
        CHECK(kelsAdler32_8u(buf, (int32_t)n, &adler), kelOk);
        CHECK(kelsCRC32_8u(buf, (int32_t)n, &crc), kelOk);
        CHECK(kelsCRC32_BZ2_8u(buf, (int32_t)n, &bz2), kelOk);
        CHECK(kelsCRC32C_8u(buf, (uint32_t)n, &crc32c), kelOk);
    }
    fclose(f);
    crc32c = ~crc32c; /* CRC-32C leaves the final complement to the caller */

    /* The check values of the nine digits "123456789". */
    {
        const unsigned char* digits = (const unsigned char*)"123456789";
        uint32_t c = 0;
        CHECK(kelsCRC32_8u(digits, 9, &c), kelOk);
        if (c != 0xCBF43926u) {
            fprintf(stderr, "CRC-32 check value wrong: %08x\n", (unsigned)c);
            return 1;
        }
    }
    printf("adler32  %08x\ncrc32    %08x\ncrc32bz2 %08x\ncrc32c   %08x\n", (unsigned)adler,
           (unsigned)crc, (unsigned)bz2, (unsigned)crc32c);
    return 0;
}
