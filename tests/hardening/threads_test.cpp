// Every family from 16 threads at once, each thread on its own records and buffers: the
// results must equal a single-threaded run, which they cannot if any call keeps hidden shared
// state. Built under ThreadSanitizer too, which reports any data race directly.
#include "bz2/bz2.hpp"
#include "deflate/encoder.hpp"
#include "deflate/fastest/fastest_stream.hpp"
#include "deflate/inflater.hpp"
#include "keldc.h"
#include "stream.hpp"
#include "test_util.hpp"
#include "zfp/array.hpp"

#include <cmath>
#include <cstddef>
#include <cstring>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A job turns an input into a digest of everything it produced (compressed bytes and the
// round-tripped data), or an empty vector on failure.
struct Job {
    std::string name;
    // Called from 16 threads at once through one const object, so a job must keep everything
    // mutable in locals of the call. The lambdas in jobs() capture nothing for that reason.
    std::function<Bytes(const Bytes&)> run;
};

// Length and both seeds depend on the thread number: thread 0 gets 170000 bytes, thread 15 gets
// 150000 + 14955 + 20000 = 184955. A result computed from another thread's input would therefore
// differ in content and usually in length.
Bytes input_for(int thread)
{
    // Different inputs per thread, so that shared state would mix them up.
    auto v = kel::test::text_like(150000 + size_t(thread) * 997, uint32_t(thread) + 1);
    // The random tail adds a stretch with little to match, so the encoders also run their literal
    // paths and not only the matches that text offers.
    auto r = kel::test::random_bytes(20000, uint32_t(thread) + 100);
    v.insert(v.end(), r.begin(), r.end());
    return v;
}

std::vector<Job> jobs()
{
    std::vector<Job> list;
    list.push_back({"checksums", [](const Bytes& in) {
                        uint32_t a = 1, c = 0, b = 0, cc = 0xFFFFFFFFu;
                        for (size_t off = 0; off < in.size(); off += 7777) {
                            int32_t n = int32_t(std::min<size_t>(7777, in.size() - off));
                            if (kelsAdler32_8u(in.data() + off, n, &a) ||
                                kelsCRC32_8u(in.data() + off, n, &c) ||
                                kelsCRC32_BZ2_8u(in.data() + off, n, &b) ||
                                kelsCRC32C_8u(in.data() + off, uint32_t(n), &cc))
                                return Bytes{};
                        }
                        Bytes out(16);
                        std::memcpy(out.data(), &a, 4);
                        std::memcpy(out.data() + 4, &c, 4);
                        std::memcpy(out.data() + 8, &b, 4);
                        std::memcpy(out.data() + 12, &cc, 4);
                        return out;
                    }});
    list.push_back(
        {"lz4 fast and HC", [](const Bytes& in) {
             int32_t n = int32_t(in.size());
             Bytes block(in.size() + in.size() / 255 + 16), back(in.size()), out;
             std::vector<uint8_t> table(16384), head(131072), chain(262144);
             int32_t len = 0;
             if (kelsEncodeLZ4_8u(in.data(), n, block.data(), &len, table.data()) != kelOk)
                 return Bytes{};
             out.insert(out.end(), block.begin(), block.begin() + len);
             int32_t back_len = n;
             if (kelsDecodeLZ4_8u(block.data(), len, back.data(), &back_len) != kelOk || back != in)
                 return Bytes{};
             uint8_t* tables[2] = {head.data(), chain.data()};
             if (kelsEncodeLZ4HCHashTableInit_8u(tables) != kelOk) return Bytes{};
             int32_t src_len = n;
             len = int32_t(block.size());
             if (kelsEncodeLZ4HC_8u(in.data(), 0, &src_len, block.data(), &len, tables, nullptr, 0,
                                    9) != kelOk)
                 return Bytes{};
             out.insert(out.end(), block.begin(), block.begin() + len);
             return out;
         }});
    list.push_back(
        {"lzo", [](const Bytes& in) {
             Bytes out;
             for (int method : {0, 2}) {
                 uint32_t size = 0;
                 if (kelsEncodeLZOGetSize(method, 0, &size) != kelOk) return Bytes{};
                 Bytes state(size), enc(in.size() + in.size() / 16 + 67), back(in.size());
                 auto* st = reinterpret_cast<KelLzoEncodeState*>(state.data());
                 if (kelsEncodeLZOInit_8u(method, 0, st) != kelOk) return Bytes{};
                 uint32_t len = uint32_t(enc.size());
                 if (kelsEncodeLZO_8u(in.data(), uint32_t(in.size()), enc.data(), &len, st) !=
                     kelOk)
                     return Bytes{};
                 uint32_t back_len = uint32_t(back.size());
                 if (kelsDecodeLZOSafe_8u(enc.data(), len, back.data(), &back_len) != kelOk ||
                     back != in)
                     return Bytes{};
                 out.insert(out.end(), enc.begin(), enc.begin() + std::ptrdiff_t(len));
             }
             return out;
         }});
    list.push_back({"deflate and inflate", [](const Bytes& in) {
                        Bytes out;
                        for (int level : {1, 6}) {
                            kel::formats::deflate::DeflateOptions o;
                            o.wrapper = kel::formats::deflate::Wrapper::kGzip;
                            o.level = level;
                            Bytes z = kel::formats::deflate::deflate_compress(in, o);
                            kel::formats::deflate::InflateStream dec(
                                kel::formats::deflate::InflateWrapper::kGzip);
                            Bytes back(in.size() + 1);
                            const uint8_t* ip = z.data();
                            size_t il = z.size();
                            uint8_t* op = back.data();
                            size_t ol = back.size();
                            if (dec.decode(ip, il, op, ol) !=
                                kel::formats::deflate::InflateStatus::kEnd)
                                return Bytes{};
                            back.resize(size_t(op - back.data()));
                            if (back != in) return Bytes{};
                            out.insert(out.end(), z.begin(), z.end());
                        }
                        return out;
                    }});
    list.push_back({"fastest deflate", [](const Bytes& in) {
                        kel::formats::deflate::fastest::Options o;
                        Bytes out = kel::formats::deflate::fastest::gzip(in, o);
                        o.dynamic = false;
                        Bytes fixed = kel::formats::deflate::fastest::gzip(in, o);
                        out.insert(out.end(), fixed.begin(), fixed.end());
                        return out;
                    }});
    list.push_back({"bzip2", [](const Bytes& in) {
                        Bytes z = kel::formats::bz2::compress(in.data(), in.size(), 1);
                        Bytes back;
                        if (!kel::formats::bz2::decompress(z.data(), z.size(), back) || back != in)
                            return Bytes{};
                        return z;
                    }});
    list.push_back({"lzss", [](const Bytes& in) {
                        int32_t size = 0;
                        if (kelsLZSSGetSize_8u(&size) != kelOk) return Bytes{};
                        Bytes state(static_cast<size_t>(size)), enc(in.size() + in.size() / 8 + 64),
                            back(in.size());
                        auto* st = reinterpret_cast<KelLzssState*>(state.data());
                        if (kelsEncodeLZSSInit_8u(st) != kelOk) return Bytes{};
                        const uint8_t* ip = in.data();
                        int32_t il = int32_t(in.size());
                        uint8_t* op = enc.data();
                        int32_t ol = int32_t(enc.size());
                        if (kelsEncodeLZSS_8u(&ip, &il, &op, &ol, st) != kelOk) return Bytes{};
                        if (kelsEncodeLZSSFlush_8u(&op, &ol, st) != kelOk) return Bytes{};
                        enc.resize(size_t(op - enc.data()));
                        if (kelsDecodeLZSSInit_8u(st) != kelOk) return Bytes{};
                        ip = enc.data();
                        il = int32_t(enc.size());
                        op = back.data();
                        ol = int32_t(back.size());
                        KelResult r = kelsDecodeLZSS_8u(&ip, &il, &op, &ol, st);
                        if ((r != kelOk && r != kelWarnDstFull) || back != in) return Bytes{};
                        return enc;
                    }});
    list.push_back(
        {"zfp", [](const Bytes& in) {
             // The input's bytes as a smooth 16 x 16 x 16 field.
             std::vector<float> field(16 * 16 * 16);
             for (size_t i = 0; i < field.size(); ++i)
                 field[i] = float(std::sin(double(i) * 0.01) * 100.0 + in[i % in.size()] * 0.001);
             Bytes out;
             for (auto mode :
                  {kel::formats::zfp::Mode::kRate, kel::formats::zfp::Mode::kAccuracy}) {
                 kel::formats::zfp::Params p{mode,
                                             mode == kel::formats::zfp::Mode::kRate ? 12.0 : 1e-3};
                 Bytes z;
                 if (kel::formats::zfp::compress(field.data(), 16, 16, 16, p, z) != kelOk)
                     return Bytes{};
                 std::vector<float> back(field.size());
                 if (kel::formats::zfp::decompress(z.data(), z.size(), 16, 16, 16, p,
                                                   back.data()) != kelOk)
                     return Bytes{};
                 out.insert(out.end(), z.begin(), z.end());
                 const auto* bytes = reinterpret_cast<const uint8_t*>(back.data());
                 out.insert(out.end(), bytes, bytes + back.size() * 4);
             }
             return out;
         }});
    return list;
}

} // namespace

// Families run one after another, so all 16 threads are inside the same codec at the same time,
// where shared state would be hit hardest.
TEST(Threads, EveryFamilyGivesTheSameResultsFrom16ThreadsAtOnce)
{
    constexpr int kThreads = 16;
    const auto list = jobs();
    if (list.empty()) GTEST_SKIP() << "no families built";
    std::vector<Bytes> inputs;
    for (int t = 0; t < kThreads; ++t)
        inputs.push_back(input_for(t));
    for (const auto& job : list) {
        // Both vectors get their full size before any thread starts. Each thread then writes just
        // its own element and nothing reallocates, so no lock is needed.
        std::vector<Bytes> want(kThreads), got(kThreads);
        // The reference results come from this thread alone, before the pool exists.
        for (int t = 0; t < kThreads; ++t)
            want[size_t(t)] = job.run(inputs[size_t(t)]);
        std::vector<std::thread> pool;
        // t is captured by value because the loop changes it while earlier threads are running.
        // The references stay valid since the pool is joined within the same iteration.
        for (int t = 0; t < kThreads; ++t)
            pool.emplace_back([&, t] {
                Bytes r;
                // Running the job twice lengthens the overlap between threads; the last result is
                // the one kept.
                for (int rep = 0; rep < 2; ++rep)
                    r = job.run(inputs[size_t(t)]);
                got[size_t(t)] = std::move(r);
            });
        // Joining makes the threads' writes to got visible here, so it must come before the
        // comparison.
        for (auto& th : pool)
            th.join();
        for (int t = 0; t < kThreads; ++t) {
            // Without this check a job that fails in both runs would compare two empty vectors and
            // pass.
            EXPECT_FALSE(want[size_t(t)].empty()) << job.name << " failed on thread " << t;
            EXPECT_EQ(got[size_t(t)], want[size_t(t)]) << job.name << " differs on thread " << t;
        }
    }
}
