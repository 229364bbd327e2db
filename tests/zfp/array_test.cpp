// Whole arrays through the block walker: partial blocks at the edges, the three modes, and the
// error bound and exact size over the corpus float fields.
#include "zfp/array.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

using kel::formats::zfp::Mode;
using kel::formats::zfp::Params;

// Smooth values near 280, with x varying fastest, then y, then z: the value at (i, j, k) is at i +
// nx * (j + ny * k).
std::vector<float> field(size_t nx, size_t ny, size_t nz)
{
    std::vector<float> v(nx * ny * nz);
    for (size_t k = 0; k < nz; ++k)
        for (size_t j = 0; j < ny; ++j)
            for (size_t i = 0; i < nx; ++i)
                v[i + nx * (j + ny * k)] =
                    float(280.0 + 10.0 * std::sin(0.3 * double(i)) * std::cos(0.2 * double(j)) -
                          0.5 * double(k));
    return v;
}

double max_error(const std::vector<float>& a, const std::vector<float>& b)
{
    // The subtraction is done in double so that it adds no float rounding of its own to the error.
    double e = 0;
    for (size_t i = 0; i < a.size(); ++i)
        e = std::max(e, std::fabs(double(a[i]) - b[i]));
    return e;
}

TEST(ZfpArray, PartialBlocksRoundTripInEveryMode)
{
    const Params modes[] = {{Mode::kRate, 16}, {Mode::kPrecision, 20}, {Mode::kAccuracy, 1e-3}};
    const size_t dims[][3] = {{4, 4, 4}, {5, 3, 2}, {1, 1, 1}, {13, 7, 9}, {8, 1, 6}};
    for (const auto& d : dims) {
        const auto in = field(d[0], d[1], d[2]);
        for (const auto& p : modes) {
            std::vector<uint8_t> stream;
            ASSERT_EQ(kel::formats::zfp::compress(in.data(), d[0], d[1], d[2], p, stream), kelOk);
            const size_t blocks = kel::formats::zfp::block_count(d[0], d[1], d[2]);
            if (p.mode == Mode::kRate) {
                EXPECT_EQ(stream.size(), (blocks * 1024 + 63) / 64 * 8);
            }
            // Guard values around the output show that only the array is written.
            std::vector<float> out(in.size() + 2, -7.0f);
            ASSERT_EQ(kel::formats::zfp::decompress(stream.data(), stream.size(), d[0], d[1], d[2],
                                                    p, out.data() + 1),
                      kelOk);
            EXPECT_EQ(out.front(), -7.0f);
            EXPECT_EQ(out.back(), -7.0f);
            std::vector<float> got(out.begin() + 1, out.end() - 1);
            const double tol = p.mode == Mode::kAccuracy ? 1e-3
                               : p.mode == Mode::kRate   ? 0.05
                                                         : 0.01;
            EXPECT_LE(max_error(in, got), tol) << d[0] << "x" << d[1] << "x" << d[2];
        }
    }
}

struct CorpusField {
    const char* name;
    size_t nx, ny, nz;
};
constexpr CorpusField kFields[] = {{"temperature-128x128x128.f32", 128, 128, 128},
                                   {"pressure-256x128x64.f32", 256, 128, 64}};

// A slab of whole planes from the start of a corpus field.
std::vector<float> corpus_slab(const CorpusField& f, size_t planes)
{
    std::string dir = KELDC_CORPUS_DIR;
    if (const char* env = std::getenv("KELDC_CORPUS_DIR")) dir = env;
    std::ifstream in(dir + "/" + f.name, std::ios::binary);
    std::vector<float> v(f.nx * f.ny * planes);
    in.read(reinterpret_cast<char*>(v.data()), std::streamsize(4 * v.size()));
    // A missing file and a short read both set the fail bit, so the result is either the whole
    // slab or empty, never partly filled.
    if (!in) v.clear();
    return v;
}

TEST(ZfpArray, CorpusAccuracyAndRate)
{
    for (const auto& f : kFields) {
        const auto in = corpus_slab(f, 16);
        if (in.empty()) GTEST_SKIP() << "corpus not present";
        std::vector<uint8_t> stream;
        std::vector<float> out(in.size());

        const Params acc{Mode::kAccuracy, 1e-3};
        ASSERT_EQ(kel::formats::zfp::compress(in.data(), f.nx, f.ny, 16, acc, stream), kelOk);
        ASSERT_EQ(kel::formats::zfp::decompress(stream.data(), stream.size(), f.nx, f.ny, 16, acc,
                                                out.data()),
                  kelOk);
        EXPECT_LE(max_error(in, out), 1e-3) << f.name;
        EXPECT_LT(stream.size(), in.size() * 4 / 2) << f.name; // smooth fields compress

        for (double rate : {8.0, 16.0}) {
            const Params r{Mode::kRate, rate};
            ASSERT_EQ(kel::formats::zfp::compress(in.data(), f.nx, f.ny, 16, r, stream), kelOk);
            EXPECT_EQ(stream.size(), size_t(double(in.size()) * rate / 8)) << f.name;
            ASSERT_EQ(kel::formats::zfp::decompress(stream.data(), stream.size(), f.nx, f.ny, 16, r,
                                                    out.data()),
                      kelOk);
            EXPECT_LE(max_error(in, out), rate == 8 ? 1.0 : 0.01) << f.name << " " << rate;
        }
    }
}

} // namespace
