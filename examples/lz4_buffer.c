/* families: lz4 */
/* Compresses a buffer into LZ4 blocks with the fast and the high-compression encoder and
   decompresses them again. */
#include "common.h"

#include <string.h>

int main(int argc, char** argv)
{
    size_t size;
    unsigned char *src, *block, *back;
    int32_t n, blockLen, backLen, tableSize, headSize, chainSize;
    uint8_t *table, *head, *chain;
    uint8_t* hcTables[2];
    int level;
    if (argc != 2) {
        fprintf(stderr, "usage: %s FILE\n", argv[0]);
        return 2;
    }
    src = read_file(argv[1], &size);
    if (size == 0 || size > 0x7E000000u) {
        fprintf(stderr, "need a file of 1 byte to 2 GB\n");
        return 1;
    }
    n = (int32_t)size;
    block = (unsigned char*)malloc((size_t)n + (size_t)n / 255 + 16); /* the worst case */
    back = (unsigned char*)malloc((size_t)n);

    /* Fast encoder: one 16 KiB hash table, cleared by the encoder itself. */
    CHECK(kelsEncodeLZ4HashTableGetSize_8u(&tableSize), kelOk);
    table = (uint8_t*)malloc((size_t)tableSize);
    CHECK(kelsEncodeLZ4_8u(src, n, block, &blockLen, table), kelOk);
    backLen = n;
    CHECK(kelsDecodeLZ4_8u(block, blockLen, back, &backLen), kelOk);
    if (backLen != n || memcmp(src, back, size) != 0) {
        fprintf(stderr, "fast: round trip failed\n");
        return 1;
    }
    printf("fast encoder: %d -> %d bytes\n", (int)n, (int)blockLen);

    /* High-compression encoder: head and chain tables, cleared once by the init function. */
    CHECK(kelsEncodeLZ4HCHashTableGetSize_8u(&headSize, &chainSize), kelOk);
    head = (uint8_t*)malloc((size_t)headSize);
    chain = (uint8_t*)malloc((size_t)chainSize);
    hcTables[0] = head;
    hcTables[1] = chain;
    for (level = 1; level <= 9; level += 8) {
        int32_t len = n;
        CHECK(kelsEncodeLZ4HCHashTableInit_8u(hcTables), kelOk);
        blockLen = n + n / 255 + 16; /* capacity */
        CHECK(kelsEncodeLZ4HC_8u(src, 0, &len, block, &blockLen, hcTables, NULL, 0, level), kelOk);
        backLen = n;
        CHECK(kelsDecodeLZ4_8u(block, blockLen, back, &backLen), kelOk);
        if (backLen != n || memcmp(src, back, size) != 0) {
            fprintf(stderr, "HC level %d: round trip failed\n", level);
            return 1;
        }
        printf("HC level %d:   %d -> %d bytes\n", level, (int)n, (int)blockLen);
    }
    free(src);
    free(block);
    free(back);
    free(table);
    free(head);
    free(chain);
    return 0;
}
