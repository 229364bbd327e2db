/* families: zfp */
/* Compresses a smooth 32 x 32 x 32 float field at a fixed absolute accuracy of 1e-3, block by
   block, decompresses it and checks the largest error against the tolerance.

   The field is walked in 4 x 4 x 4 blocks, x fastest, then y, then z; every block's bits follow
   the previous block's in one stream. The decoder walks the blocks in the same order with the
   same parameters (they are not stored in the stream). The file argument is not used. */
#include "common.h"

#include <math.h>
#include <string.h>

#define NX 32
#define NY 32
#define NZ 32
#define TOLERANCE 1e-3

int main(void)
{
    static float field[NZ][NY][NX], back[NZ][NY][NX];
    const int32_t rowStep = (int32_t)(sizeof(float) * NX);        /* bytes from y to y + 1 */
    const int32_t planeStep = (int32_t)(sizeof(float) * NX * NY); /* bytes from z to z + 1 */
    const int32_t blocks = (NX / 4) * (NY / 4) * (NZ / 4);
    int32_t stateSize, bufLen, streamLen, x, y, z;
    KelZfpState* state;
    uint8_t* stream;
    double maxErr = 0.0;

    for (z = 0; z < NZ; ++z)
        for (y = 0; y < NY; ++y)
            for (x = 0; x < NX; ++x)
                field[z][y][x] = (float)(sin(0.21 * x) * cos(0.17 * y) +
                                         0.5 * sin(0.13 * z + 0.05 * x) + 0.01 * (x + y + z));

    /* The state is a caller record of the reported size. It points into the stream buffer only,
       so it may be moved between calls while the buffer stays put. */
    CHECK(kelsEncodeZfpGetStateSize_32f(&stateSize), kelOk);
    state = (KelZfpState*)malloc((size_t)stateSize);
    /* Room for the worst case: every block at the default limit of 4171 bits, plus a word. */
    bufLen = (blocks * 4171 + 7) / 8 + 8;
    stream = (uint8_t*)malloc((size_t)bufLen);
    if (state == NULL || stream == NULL) return 1;

    /* Encode: attach the buffer (defaults for all parameters), then set the accuracy. */
    CHECK(kelsEncodeZfpInit_32f(stream, bufLen, state), kelOk);
    CHECK(kelsEncodeZfpSetAccuracy_32f(TOLERANCE, state), kelOk);
    for (z = 0; z < NZ; z += 4)
        for (y = 0; y < NY; y += 4)
            for (x = 0; x < NX; x += 4)
                CHECK(kelsEncodeZfp444_32f(&field[z][y][x], rowStep, planeStep, state), kelOk);
    CHECK(kelsEncodeZfpFlush_32f(state), kelOk); /* the last partial word */
    CHECK(kelsEncodeZfpGetCompressedSize_32f(state, &streamLen), kelOk);

    /* Decode with the same accuracy, in the same block order. */
    memset(back, 0, sizeof back);
    CHECK(kelsDecodeZfpInit_32f(stream, streamLen, state), kelOk);
    CHECK(kelsDecodeZfpSetAccuracy_32f(TOLERANCE, state), kelOk);
    for (z = 0; z < NZ; z += 4)
        for (y = 0; y < NY; y += 4)
            for (x = 0; x < NX; x += 4)
                CHECK(kelsDecodeZfp444_32f(state, &back[z][y][x], rowStep, planeStep), kelOk);

    for (z = 0; z < NZ; ++z)
        for (y = 0; y < NY; ++y)
            for (x = 0; x < NX; ++x) {
                double e = fabs((double)back[z][y][x] - (double)field[z][y][x]);
                if (!(e <= maxErr)) maxErr = e; /* also catches NaN */
            }
    printf("zfp: %d values, %d -> %d bytes (ratio %.1f), max error %.2e (tolerance %.0e)\n",
           NX * NY * NZ, (int)sizeof field, (int)streamLen, (double)sizeof field / streamLen,
           maxErr, TOLERANCE);
    free(state);
    free(stream);
    if (!(maxErr <= TOLERANCE)) {
        fprintf(stderr, "error above the tolerance\n");
        return 1;
    }
    return 0;
}
