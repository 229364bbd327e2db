// A small, slow, strict deflate decoder for checking the encoder's streams where zlib cannot be
// linked (fuzz targets). Also reports the code-length symbols of dynamic headers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kel::test {

class RefInflate {
  public:
    // Holds the extra bits as read, not the repeat count: 18 with extra 9 means 20 zeros. Plain
    // lengths have extra 0.
    struct HeaderSym {
        int sym, extra;
    };
    std::vector<HeaderSym> header_syms; // of the last dynamic header read
    int blocks = 0;                     // blocks decoded by run()

    // Decodes a raw deflate stream; false on any error.
    bool run(const uint8_t* p, size_t n, std::vector<uint8_t>& out)
    {
        in_ = p;
        n_ = n;
        pos_ = 0;
        for (;;) {
            int final = bits(1), type = bits(2);
            if (bad_) return false;
            if (type == 0) {
                pos_ = (pos_ + 7) & ~size_t(7);
                int len = bits(16), nlen = bits(16);
                if (bad_ || (len ^ 0xFFFF) != nlen) return false;
                for (int i = 0; i < len; ++i)
                    out.push_back(uint8_t(bits(8)));
            } else if (type == 1) {
                std::vector<int> l(288);
                for (size_t i = 0; i < 288; ++i)
                    l[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
                std::vector<int> d(30, 5);
                if (!block(l, d, out)) return false;
            } else if (type == 2) {
                std::vector<int> l, d;
                if (!dynamic(l, d) || !block(l, d, out)) return false;
            } else {
                return false;
            }
            if (bad_) return false;
            ++blocks;
            if (final) return true;
        }
    }

    // Reads only a dynamic block header (final flag, type 2, code lengths); false on any error.
    bool header(const uint8_t* p, size_t n, std::vector<int>& lit, std::vector<int>& dist)
    {
        in_ = p;
        n_ = n;
        pos_ = 0;
        bits(1);
        if (bits(2) != 2 || bad_) return false;
        return dynamic(lit, dist) && !bad_;
    }

  private:
    const uint8_t* in_ = nullptr;
    size_t n_ = 0, pos_ = 0;
    bool bad_ = false;

    // Takes the low bit first: from 0xED, reads of 1, 2 and 5 bits give 1, 2 and 29. A read of 0
    // bits gives 0 without touching the input. Past the end the result is 0, so callers must look
    // at bad_.
    int bits(int k)
    {
        int v = 0;
        for (int i = 0; i < k; ++i, ++pos_) {
            if ((pos_ >> 3) >= n_) {
                bad_ = true;
                return 0;
            }
            v |= ((in_[pos_ >> 3] >> (pos_ & 7)) & 1) << i;
        }
        return v;
    }

    struct Code {
        std::vector<int> count, sym;
    };
    static bool build(const std::vector<int>& len, Code& c, bool allow_incomplete)
    {
        c.count.assign(16, 0);
        for (int l : len) {
            if (l > 15) return false;
            c.count[static_cast<size_t>(l)]++;
        }
        c.count[0] = 0;
        int left = 1;
        for (size_t i = 1; i < 16; ++i) {
            left = left * 2 - c.count[i];
            if (left < 0) return false;
        }
        if (left > 0 && !allow_incomplete) return false;
        std::vector<int> offs(16, 0);
        for (size_t i = 1; i < 15; ++i)
            offs[i + 1] = offs[i] + c.count[i];
        c.sym.assign(len.size(), 0);
        for (size_t s = 0; s < len.size(); ++s)
            if (len[s]) c.sym[static_cast<size_t>(offs[static_cast<size_t>(len[s])]++)] = int(s);
        return true;
    }
    int decode(const Code& c)
    {
        int code = 0, first = 0, index = 0;
        for (int l = 1; l < 16; ++l) {
            code |= bits(1);
            if (bad_) return -1;
            int cnt = c.count[static_cast<size_t>(l)];
            if (code - cnt < first) return c.sym[static_cast<size_t>(index + (code - first))];
            index += cnt;
            first = (first + cnt) << 1;
            code <<= 1;
        }
        return -1;
    }
    bool dynamic(std::vector<int>& l, std::vector<int>& d)
    {
        static const int order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
        int hlit = bits(5) + 257, hdist = bits(5) + 1, hclen = bits(4) + 4;
        if (bad_ || hlit > 286 || hdist > 30) return false;
        std::vector<int> cl(19, 0);
        for (int i = 0; i < hclen; ++i)
            cl[static_cast<size_t>(order[i])] = bits(3);
        Code c;
        if (!build(cl, c, false)) return false;
        std::vector<int> lens;
        header_syms.clear();
        while (int(lens.size()) < hlit + hdist) {
            int s = decode(c);
            if (s < 0) return false;
            if (s < 16) {
                lens.push_back(s);
                header_syms.push_back({s, 0});
            } else if (s == 16) {
                if (lens.empty()) return false;
                int r = bits(2);
                header_syms.push_back({16, r});
                for (int i = 0; i < 3 + r; ++i)
                    lens.push_back(lens.back());
            } else {
                int r = s == 17 ? bits(3) : bits(7);
                header_syms.push_back({s, r});
                for (int i = 0; i < (s == 17 ? 3 : 11) + r; ++i)
                    lens.push_back(0);
            }
            if (bad_) return false;
        }
        if (int(lens.size()) != hlit + hdist || lens[256] == 0) return false;
        l.assign(lens.begin(), lens.begin() + hlit);
        d.assign(lens.begin() + hlit, lens.end());
        return true;
    }
    bool block(const std::vector<int>& l, const std::vector<int>& d, std::vector<uint8_t>& out)
    {
        static const int lbase[29] = {3,  4,  5,  6,   7,   8,   9,   10,  11, 13,
                                      15, 17, 19, 23,  27,  31,  35,  43,  51, 59,
                                      67, 83, 99, 115, 131, 163, 195, 227, 258};
        static const int lext[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
        static const int dbase[30] = {
            1,   2,   3,   4,   5,   7,    9,    13,   17,   25,   33,   49,   65,    97,    129,
            193, 257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
        static const int dext[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                     6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
        Code lc, dc;
        if (!build(l, lc, false) || !build(d, dc, true)) return false;
        for (;;) {
            int s = decode(lc);
            if (s < 0) return false;
            if (s < 256) {
                out.push_back(uint8_t(s));
            } else if (s == 256) {
                return true;
            } else {
                s -= 257;
                if (s >= 29) return false;
                int len = lbase[s] + bits(lext[s]);
                int ds = decode(dc);
                if (ds < 0 || ds >= 30) return false;
                size_t dist = size_t(dbase[ds] + bits(dext[ds]));
                if (bad_ || dist > out.size()) return false;
                for (int i = 0; i < len; ++i)
                    out.push_back(out[out.size() - dist]);
            }
        }
    }
};

} // namespace kel::test
