// The helpers that libbz2 exports besides its API: the Huffman code utilities and the index
// search work on the caller's arrays as libbz2's do. The block sorter, block coder, bit writer and
// decoder entry points take libbz2's private state records, which no program can obtain from this
// library: they do nothing (the decoder reports a parameter error).
#include "bzlib_abi.h"

#include <cstdio>
#include <cstdlib>

void BZ2_bz__AssertH__fail(int errcode)
{
    std::fprintf(stderr, "\n\nbzip2/libbzip2: internal error number %d.\n", errcode);
    std::exit(3);
}

int BZ2_indexIntoF(int indx, int* cftab)
{
    int nb = 0, na = 256;
    do {
        const int mid = (nb + na) >> 1;
        if (indx >= cftab[mid])
            nb = mid;
        else
            na = mid;
    } while (na - nb != 1);
    return nb;
}

void BZ2_hbAssignCodes(int* code, unsigned char* length, int minLen, int maxLen, int alphaSize)
{
    int vec = 0;
    for (int n = minLen; n <= maxLen; ++n) {
        for (int i = 0; i < alphaSize; ++i)
            if (length[i] == n) code[i] = vec++;
        vec <<= 1;
    }
}

void BZ2_hbCreateDecodeTables(int* limit, int* base, int* perm, unsigned char* length, int minLen,
                              int maxLen, int alphaSize)
{
    constexpr int kMaxCodeLen = 23;
    int pp = 0;
    for (int i = minLen; i <= maxLen; ++i)
        for (int j = 0; j < alphaSize; ++j)
            if (length[j] == i) perm[pp++] = j;
    for (int i = 0; i < kMaxCodeLen; ++i)
        base[i] = 0;
    for (int i = 0; i < alphaSize; ++i)
        base[length[i] + 1]++;
    for (int i = 1; i < kMaxCodeLen; ++i)
        base[i] += base[i - 1];
    for (int i = 0; i < kMaxCodeLen; ++i)
        limit[i] = 0;
    int vec = 0;
    for (int i = minLen; i <= maxLen; ++i) {
        vec += base[i + 1] - base[i];
        limit[i] = vec - 1;
        vec <<= 1;
    }
    for (int i = minLen + 1; i <= maxLen; ++i)
        base[i] = ((limit[i - 1] + 1) << 1) - base[i];
}

// Huffman code lengths of at most maxLen bits for alphaSize symbols (zero frequencies count as
// one): a plain Huffman build, repeated with flattened weights until the longest code fits.
void BZ2_hbMakeCodeLengths(unsigned char* len, int* freq, int alphaSize, int maxLen)
{
    if (alphaSize <= 0 || alphaSize > 258) return;
    long weight[258];
    for (int i = 0; i < alphaSize; ++i)
        weight[i] = freq[i] == 0 ? 1 : freq[i];
    while (true) {
        // Nodes 0..alphaSize-1 are leaves; internal nodes follow. parent[] gives the tree.
        long w[516];
        int parent[516];
        bool used[516] = {};
        int nodes = alphaSize;
        for (int i = 0; i < alphaSize; ++i)
            w[i] = weight[i], parent[i] = -1;
        for (int round = 1; round < alphaSize; ++round) {
            int a = -1, b = -1;
            for (int i = 0; i < nodes; ++i) {
                if (used[i]) continue;
                if (a < 0 || w[i] < w[a]) {
                    b = a;
                    a = i;
                } else if (b < 0 || w[i] < w[b]) {
                    b = i;
                }
            }
            used[a] = used[b] = true;
            w[nodes] = w[a] + w[b];
            parent[nodes] = -1;
            parent[a] = parent[b] = nodes;
            ++nodes;
        }
        bool tooLong = false;
        for (int i = 0; i < alphaSize; ++i) {
            int depth = 0;
            for (int k = i; parent[k] >= 0; k = parent[k])
                ++depth;
            if (alphaSize == 1) depth = 1;
            len[i] = static_cast<unsigned char>(depth);
            if (depth > maxLen) tooLong = true;
        }
        if (!tooLong) return;
        for (int i = 0; i < alphaSize; ++i)
            weight[i] = 1 + weight[i] / 2;
    }
}

void BZ2_blockSort(void*) {}
void BZ2_compressBlock(void*, unsigned char) {}
void BZ2_bsInitWrite(void*) {}
int BZ2_decompress(void*)
{
    return BZ_PARAM_ERROR;
}
