/* Small helpers shared by the examples: reading a whole file and failing loudly. */
#ifndef KELDC_EXAMPLES_COMMON_H
#define KELDC_EXAMPLES_COMMON_H

#include "keldc.h"

#include <stdio.h>
#include <stdlib.h>

/* Stops the program when a call does not return the expected result. */
#define CHECK(call, want)                                                                          \
    do {                                                                                           \
        KelResult r_ = (call);                                                                     \
        if (r_ != (want)) {                                                                        \
            fprintf(stderr, "%s:%d: %s returned %d\n", __FILE__, __LINE__, #call, (int)r_);        \
            exit(1);                                                                               \
        }                                                                                          \
    } while (0)

/* Reads a whole file into memory; *size receives its length. */
#if defined(__GNUC__)
__attribute__((unused))
#endif
static unsigned char*
read_file(const char* path, size_t* size)
{
    FILE* f = fopen(path, "rb");
    unsigned char* data;
    long n;
    if (f == NULL) {
        perror(path);
        exit(1);
    }
    fseek(f, 0, SEEK_END);
    n = ftell(f);
    fseek(f, 0, SEEK_SET);
    data = (unsigned char*)malloc((size_t)n + 1);
    if (data == NULL || fread(data, 1, (size_t)n, f) != (size_t)n) {
        fprintf(stderr, "%s: read failed\n", path);
        exit(1);
    }
    fclose(f);
    *size = (size_t)n;
    return data;
}

#endif
