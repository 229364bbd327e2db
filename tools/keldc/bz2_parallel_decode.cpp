// .bz2 decompression with the blocks decoded on several threads.
//
// bzip2 blocks are not byte aligned and carry no length, so the input is scanned for the 48-bit
// block magic at every bit offset. Each place where it occurs is a candidate: a worker decodes
// a block from there on its own, checks its CRC and records where it ended. The pattern can also
// occur inside coded data, so the candidates are taken in input order by a walk that follows the
// stream the way a one-thread reader does (stream header, blocks, end-of-stream magic and the
// combined CRC, then the next stream or the end of the input): it accepts only the candidate that
// starts exactly where the previous block ended, and drops the others. The output is therefore
// the same bytes, with the same limits and error messages, as the one-thread reader; a block's
// bytes are written only once its CRC has matched.
//
// Memory: the input is read in chunks of 1 MiB and dropped once the walk has passed it; at most
// two candidates per thread are decoded or waiting at a time, each holding its decoded bytes
// (or, when those would be large, its block before the run-length stage, to be expanded again in
// order as it is written).
#include "bz2/bz2.hpp"
#include "bz2_parallel.hpp"
#include "keldc.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace keldc {
namespace {

constexpr uint64_t kBlockMagic = 0x314159265359ull;
constexpr uint64_t kEndMagic = 0x177245385090ull;
constexpr uint64_t kMask48 = (uint64_t(1) << 48) - 1;
constexpr size_t kChunk = size_t(1) << 20;
constexpr uint32_t kLargestBlock = 900000;
// No block a reader accepts is longer than this many bytes: a header of at most 377 bits,
// at most 32,767 selectors of up to 6 bits, six tables of 258 code lengths of up to 39 bits,
// and at most 900,001 symbols of up to 20 bits: about 2.29 MB.
constexpr uint64_t kSpan = 2400000;
// Decoded bytes a candidate keeps; beyond that it keeps its block and the walk expands it.
constexpr size_t kHold = size_t(4) << 20;

struct Chunk {
    uint64_t start = 0; // absolute byte offset
    std::vector<uint8_t> data;
};
using ChunkRef = std::shared_ptr<const Chunk>;

// A block decoded from a candidate's bit offset.
struct Job {
    uint64_t bit = 0;       // where the candidate starts
    uint32_t max_block = 0; // block size limit it is decoded with
    uint64_t limit = 0;     // absolute byte where its bytes end
    std::vector<ChunkRef> chunks;
    std::atomic<bool> dropped{false};
    // Results, valid once done.
    bool done = false;
    bool ok = false;
    bool short_input = false; // failed for want of bytes
    uint64_t end_bit = 0;     // where the block ended
    uint32_t crc = 0;
    std::vector<uint8_t> out; // the decoded bytes, unless replay
    bool replay = false;      // out too large: block holds the block before the run-length stage
    std::vector<uint8_t> block;
};
using JobRef = std::shared_ptr<Job>;

// Per-thread buffers, sized for the largest block. The large ones are not zero-filled: each
// stage writes what it reads later, and pages a smaller block does not reach stay untouched.
struct Scratch {
    std::vector<uint8_t> dec_state, rle_out;
    std::unique_ptr<uint16_t[]> syms{new uint16_t[kLargestBlock + 1]};
    std::unique_ptr<uint8_t[]> block{new uint8_t[kLargestBlock]};
    std::unique_ptr<uint8_t[]> work{new uint8_t[4 * size_t(kLargestBlock)]};
    Scratch()
    {
        int32_t size = 0;
        kelsDecodeHuffGetSize_BZ2_8u16u(int32_t(kLargestBlock) + 1, &size);
        dec_state.assign(size_t(size), 0);
        rle_out.resize(size_t(1) << 18);
    }
    KelBz2HuffDecState* dec() { return reinterpret_cast<KelBz2HuffDecState*>(dec_state.data()); }
};

// Reads bits most significant first across a job's chunks, with the bit accumulator of the
// public Huffman stages (pending bits left-aligned in code).
struct Cursor {
    const std::vector<ChunkRef>& chunks;
    uint64_t limit;
    size_t ci = 0;
    const uint8_t* p = nullptr;
    const uint8_t* e = nullptr;
    uint32_t code = 0;
    int32_t bits = 0;
    bool ran_out = false; // a read found no more bytes

    Cursor(const std::vector<ChunkRef>& c, uint64_t lim) : chunks(c), limit(lim) {}

    void enter(size_t i, uint64_t at)
    {
        ci = i;
        const Chunk& c = *chunks[i];
        const uint64_t end = c.start + c.data.size() < limit ? c.start + c.data.size() : limit;
        p = c.data.data() + (at - c.start);
        e = c.data.data() + (end - c.start);
    }
    // Positions at an absolute bit; false when it lies outside the chunks.
    bool seek(uint64_t bit)
    {
        const uint64_t byte = bit / 8;
        for (size_t i = 0; i < chunks.size(); ++i) {
            const Chunk& c = *chunks[i];
            if (byte >= c.start && byte < c.start + c.data.size() && byte < limit) {
                enter(i, byte);
                uint32_t skip = 0;
                return get(int(bit % 8), skip);
            }
        }
        ran_out = true;
        return false;
    }
    // Makes p < e, moving to the next chunk; false at the end of the bytes.
    bool more()
    {
        while (p == e) {
            if (ci + 1 >= chunks.size() || chunks[ci + 1]->start >= limit) {
                ran_out = true;
                return false;
            }
            const Chunk& n = *chunks[ci + 1];
            enter(ci + 1, n.start);
        }
        return true;
    }
    bool get(int n, uint32_t& v)
    {
        v = 0;
        while (n > 0) {
            if (bits == 0) {
                if (!more()) return false;
                code = uint32_t(*p++) << 24;
                bits = 8;
            }
            const int k = n < bits ? n : bits;
            v = (k == 32 ? 0 : v << k) | (code >> (32 - k));
            code = k == 32 ? 0 : code << k;
            bits -= k;
            n -= k;
        }
        return true;
    }
    uint64_t bit_pos() const
    {
        const Chunk& c = *chunks[ci];
        return (c.start + uint64_t(p - c.data.data())) * 8 - uint64_t(bits);
    }
};

// Runs the run-length stage over a block, handing the bytes to piece(data, size) as they come.
template <class Piece>
bool expand(const uint8_t* block, uint32_t len, std::vector<uint8_t>& buf, const Piece& piece)
{
    KelBz2RleState rle;
    kelsDecodeRLEStateInit_BZ2_8u(&rle);
    const uint8_t* src = block;
    int32_t src_len = int32_t(len);
    for (;;) {
        uint8_t* dst = buf.data();
        int32_t room = int32_t(buf.size());
        const KelResult r = src_len > 0
                                ? kelsDecodeRLEState_BZ2_8u(&src, &src_len, &dst, &room, &rle)
                                : kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room);
        if (r < 0) return false;
        const size_t got = size_t(dst - buf.data());
        if (got > 0 && !piece(buf.data(), got)) return false;
        if (r == kelOk && src_len == 0) {
            // Copies may still be pending after the last source byte.
            dst = buf.data();
            room = int32_t(buf.size());
            if (kelsDecodeRLEStateFlush_BZ2_8u(&rle, &dst, &room) != kelOk) continue;
            const size_t more = size_t(dst - buf.data());
            if (more > 0 && !piece(buf.data(), more)) return false;
            return true;
        }
    }
}

// Decodes the block that starts at j.bit (its block magic) with the checks of the one-thread
// reader: header fields, table section, symbols, block size limit, inverse stages, block CRC.
void decode_block(Job& j, Scratch& s, Cursor& c)
{
    uint32_t hi = 0, lo = 0, stored = 0, rnd = 0, orig = 0, groups = 0;
    if (!c.seek(j.bit) || !c.get(24, hi) || !c.get(24, lo)) return;
    if (((uint64_t(hi) << 24) | lo) != kBlockMagic) return;
    if (!c.get(32, stored) || !c.get(1, rnd) || rnd != 0 || !c.get(24, orig) || !c.get(16, groups))
        return;
    uint8_t in_use[256] = {};
    int dict = 0;
    for (int g = 0; g < 16; ++g) {
        if (!(groups & (0x8000u >> g))) continue;
        uint32_t m = 0;
        if (!c.get(16, m)) return;
        for (int k = 0; k < 16; ++k)
            if (m & (0x8000u >> k)) in_use[g * 16 + k] = 1, ++dict;
    }
    if (dict == 0) return;
    const int32_t max_syms = int32_t(j.max_block) + 1;
    kelsDecodeHuffInit_BZ2_8u16u(dict + 2, s.dec());
    s.dec()->lenCount[0] = (max_syms + 49) / 50;
    for (;;) {
        if (!c.more()) return;
        int32_t n = int32_t(c.e - c.p);
        const KelResult r = kelsUnpackHuffContext_BZ2_8u16u(&c.code, &c.bits, &c.p, &n, s.dec());
        if (r == kelWarnSrcExhausted) continue;
        if (r != kelOk) return;
        break;
    }
    int32_t nsyms = 0;
    for (;;) {
        if (!c.more()) return;
        int32_t n = int32_t(c.e - c.p);
        int32_t cap = max_syms - nsyms;
        if (cap < 1) return;
        const KelResult r = kelsDecodeHuff_BZ2_8u16u(&c.code, &c.bits, &c.p, &n,
                                                     s.syms.get() + nsyms, &cap, s.dec());
        nsyms += cap;
        if (r == kelWarnSrcExhausted) continue;
        if (r != kelOk) return;
        break;
    }
    j.end_bit = c.bit_pos();
    if (nsyms < 1 || orig >= j.max_block) return;
    uint32_t len = j.max_block;
    if (kelsDecodeBlock_BZ2_16u8u(s.syms.get(), nsyms, s.block.get(), &len, int32_t(orig),
                                  uint32_t(dict), in_use, s.work.get()) != kelOk)
        return;
    uint32_t crc = 0xFFFFFFFFu;
    j.out.reserve(len);
    const bool expanded = expand(s.block.get(), len, s.rle_out, [&](const uint8_t* p, size_t n) {
        crc = kel::formats::bz2::detail::crc_update(crc, p, n);
        if (!j.replay && j.out.size() + n > kHold) {
            j.replay = true;
            std::vector<uint8_t>().swap(j.out);
        }
        if (!j.replay) j.out.insert(j.out.end(), p, p + n);
        return true;
    });
    if (!expanded || ~crc != stored) return;
    if (j.replay) j.block.assign(s.block.get(), s.block.get() + len);
    j.crc = ~crc;
    j.ok = true;
}

void decode(Job& j, Scratch& s)
{
    j.ok = false;
    j.out.clear();
    j.replay = false;
    Cursor c(j.chunks, j.limit);
    decode_block(j, s, c);
    j.short_input = !j.ok && c.ran_out;
}

class Pool {
  public:
    explicit Pool(int n)
    {
        for (int i = 0; i < n; ++i)
            threads_.emplace_back([this] { run(); });
    }
    ~Pool()
    {
        {
            std::lock_guard<std::mutex> l(m_);
            stop_ = true;
        }
        work_.notify_all();
        for (auto& t : threads_)
            t.join();
    }
    void submit(JobRef j)
    {
        {
            std::lock_guard<std::mutex> l(m_);
            queue_.push_back(std::move(j));
        }
        work_.notify_one();
    }
    bool finished(Job& j)
    {
        std::lock_guard<std::mutex> l(m_);
        return j.done;
    }
    void wait(Job& j)
    {
        std::unique_lock<std::mutex> l(m_);
        done_.wait(l, [&] { return j.done; });
    }

  private:
    void run()
    {
        std::unique_ptr<Scratch> s; // made for the first block, so idle threads hold no buffers
        for (;;) {
            JobRef j;
            {
                std::unique_lock<std::mutex> l(m_);
                work_.wait(l, [&] { return stop_ || !queue_.empty(); });
                if (stop_) return;
                j = std::move(queue_.front());
                queue_.pop_front();
            }
            if (!j->dropped.load(std::memory_order_relaxed)) {
                if (!s) s.reset(new Scratch);
                decode(*j, *s);
            }
            {
                std::lock_guard<std::mutex> l(m_);
                j->done = true;
            }
            done_.notify_all();
        }
    }

    std::mutex m_;
    std::condition_variable work_, done_;
    std::deque<JobRef> queue_;
    bool stop_ = false;
    std::vector<std::thread> threads_;
};

// For each byte value, the shifts k (bit k) at which a block magic in bits k to k+47 of a
// 64-bit window holds that value in bits 32 to 39.
constexpr std::array<uint8_t, 256> make_middle_bytes()
{
    std::array<uint8_t, 256> at{};
    for (int k = 0; k < 8; ++k)
        at[(kBlockMagic >> (32 - k)) & 0xFF] |= uint8_t(1u << k);
    return at;
}
constexpr std::array<uint8_t, 256> kMiddle = make_middle_bytes();

struct Candidate {
    uint64_t bit;
    uint32_t max_block; // from the last stream header seen before it
};

class Decoder {
  public:
    Decoder(Source& in, Sink& out, int threads)
        : in_(in), out_(out), limit_(2 * size_t(threads)), pool_(threads)
    {
    }

    Status run()
    {
        read_chunk();
        if (data_end_ == 0) return Status::fail("unexpected end of file");
        for (;;) {
            while (!pending_.empty() && jobs_.size() < limit_ && ready(pending_.front())) {
                dispatch(pending_.front());
                pending_.pop_front();
            }
            const Step st = step();
            if (st == Step::Done) return {};
            if (st == Step::Failed) return status_;
            if (st == Step::Progress) {
                trim();
                continue;
            }
            if (st == Step::WaitJob) {
                // Read ahead for more candidates while there is room, then wait for the block.
                if (!eof_ && jobs_.size() < limit_ &&
                    (pending_.empty() || !ready(pending_.front())) &&
                    data_end_ - window_start() < (limit_ + 4) * kChunk + kSpan) {
                    read_chunk();
                    continue;
                }
                pool_.wait(*jobs_.front());
                continue;
            }
            // NeedData: the walk or its block's candidate needs bytes not read yet.
            if (eof_) return Status::fail("corrupt or truncated bzip2 data");
            read_chunk();
        }
    }

  private:
    enum class Step { Progress, NeedData, WaitJob, Done, Failed };

    uint64_t window_start() const { return window_.empty() ? data_end_ : window_.front()->start; }

    void read_chunk()
    {
        auto c = std::make_shared<Chunk>();
        c->start = data_end_;
        c->data.resize(kChunk);
        const size_t got = in_.read_full(c->data.data(), kChunk);
        c->data.resize(got);
        if (got < kChunk) eof_ = true;
        if (got == 0) return;
        scan(*c);
        data_end_ += got;
        window_.push_back(std::move(c));
    }

    // Finds the block magic at every bit offset of the new bytes, in order. A byte-aligned
    // candidate right after "BZh1".."BZh9" sets the block size limit of the later candidates.
    void scan(const Chunk& c)
    {
        for (size_t i = 0; i < c.data.size(); ++i) {
            prev_ = (prev_ << 8) | (reg_ >> 56);
            reg_ = (reg_ << 8) | c.data[i];
            // A magic that ends k bits before the end of reg_ puts a known byte at bits 32-39.
            const uint8_t shifts = kMiddle[(reg_ >> 32) & 0xFF];
            if (shifts == 0) continue;
            const uint64_t end = (c.start + i + 1) * 8;
            for (int k = 7; k >= 0; --k) {
                if (!(shifts & (1u << k)) || ((reg_ >> k) & kMask48) != kBlockMagic ||
                    end < 48 + uint64_t(k))
                    continue;
                const uint64_t bit = end - 48 - uint64_t(k);
                if (k == 0 && bit >= 32) {
                    const uint32_t head = uint32_t(((prev_ & 0xFFFF) << 16) | (reg_ >> 48));
                    if ((head >> 8) == 0x425A68u && (head & 0xFF) >= '1' && (head & 0xFF) <= '9')
                        guess_ = uint32_t((head & 0xFF) - '0') * 100000u;
                }
                pending_.push_back({bit, guess_});
            }
        }
    }

    bool ready(const Candidate& c) const { return eof_ || data_end_ >= c.bit / 8 + kSpan; }

    JobRef make_job(uint64_t bit, uint32_t max_block) const
    {
        auto j = std::make_shared<Job>();
        j->bit = bit;
        j->max_block = max_block;
        j->limit = bit / 8 + kSpan < data_end_ ? bit / 8 + kSpan : data_end_;
        for (const auto& c : window_)
            if (c->start + c->data.size() > bit / 8 && c->start < j->limit) j->chunks.push_back(c);
        return j;
    }

    void dispatch(const Candidate& c)
    {
        JobRef j = make_job(c.bit, c.max_block);
        jobs_.push_back(j);
        pool_.submit(std::move(j));
    }

    uint8_t byte_at(uint64_t b) const
    {
        const uint64_t start = window_.front()->start;
        const Chunk& c = *window_[size_t((b - start) / kChunk)];
        return c.data[size_t(b - c.start)];
    }
    uint64_t bits_at(uint64_t bit, int n) const
    {
        uint64_t v = 0;
        for (int i = 0; i < n; ++i, ++bit)
            v = (v << 1) | ((byte_at(bit / 8) >> (7 - bit % 8)) & 1);
        return v;
    }
    bool have(uint64_t bit, int n) const { return bit + uint64_t(n) <= data_end_ * 8; }

    Step fail(const char* why)
    {
        status_ = Status::fail(why);
        return Step::Failed;
    }
    // A fault found at bit `at`: the one-thread reader leaves the last 384 bits of the input
    // (the longest block header) for the end, where any fault reads as a possible truncation.
    Step bad(uint64_t at, bool short_input = false)
    {
        const bool near_end = eof_ && data_end_ * 8 - at < 384;
        return fail(short_input || near_end ? "corrupt or truncated bzip2 data"
                                            : "corrupt bzip2 data");
    }

    // Drops the candidates that start before the walk's position.
    void skip_before(uint64_t bit)
    {
        while (!jobs_.empty() && jobs_.front()->bit < bit) {
            jobs_.front()->dropped.store(true, std::memory_order_relaxed);
            jobs_.pop_front();
        }
        while (!pending_.empty() && pending_.front().bit < bit)
            pending_.pop_front();
    }

    // Frees the chunks the walk has passed.
    void trim()
    {
        while (window_.size() > 1 &&
               window_.front()->start + window_.front()->data.size() <= at_ / 8)
            window_.pop_front();
    }

    // One step of the walk over the streams.
    Step step()
    {
        if (!in_stream_) {
            if (at_ == data_end_ * 8 && eof_) return Step::Done;
            if (!have(at_, 32))
                return eof_ ? fail("corrupt or truncated bzip2 data") : Step::NeedData;
            const uint64_t head = bits_at(at_, 32);
            if ((head >> 8) != 0x425A68u || (head & 0xFF) < '1' || (head & 0xFF) > '9')
                return fail("corrupt bzip2 data");
            max_block_ = uint32_t((head & 0xFF) - '0') * 100000u;
            combined_ = 0;
            at_ += 32;
            in_stream_ = true;
            return Step::Progress;
        }
        if (!have(at_, 48)) return eof_ ? fail("corrupt or truncated bzip2 data") : Step::NeedData;
        const uint64_t magic = bits_at(at_, 48);
        if (magic == kEndMagic) {
            if (!have(at_ + 48, 32))
                return eof_ ? fail("corrupt or truncated bzip2 data") : Step::NeedData;
            if (uint32_t(bits_at(at_ + 48, 32)) != combined_) return bad(at_);
            at_ = (at_ + 80 + 7) / 8 * 8;
            in_stream_ = false;
            skip_before(at_);
            return Step::Progress;
        }
        if (magic != kBlockMagic) return bad(at_);
        skip_before(at_);
        if (jobs_.empty() || jobs_.front()->bit != at_) {
            // The scan has seen this magic, so its candidate waits for room or for bytes.
            if (!pending_.empty() && pending_.front().bit == at_)
                return ready(pending_.front()) ? Step::Progress : Step::NeedData;
            return fail("corrupt bzip2 data");
        }
        JobRef j = jobs_.front();
        if (!pool_.finished(*j)) return Step::WaitJob;
        if (j->max_block != max_block_) {
            // The guess from the scan was wrong (a "BZh" pattern inside data): decode again
            // with this stream's limit.
            j = make_job(at_, max_block_);
            if (!scratch_) scratch_.reset(new Scratch);
            decode(*j, *scratch_);
        }
        if (!j->ok) return bad(at_, j->short_input && j->limit == data_end_ && eof_);
        if (j->replay) {
            bool write_ok = true;
            if (!expand(j->block.data(), uint32_t(j->block.size()), replay_buf_,
                        [&](const uint8_t* p, size_t n) {
                            write_ok = out_.write(p, n);
                            return write_ok;
                        }))
                return fail(write_ok ? "corrupt bzip2 data" : "write failed");
        } else if (!j->out.empty() && !out_.write(j->out.data(), j->out.size())) {
            return fail("write failed");
        }
        combined_ = ((combined_ << 1) | (combined_ >> 31)) ^ j->crc;
        at_ = j->end_bit;
        jobs_.pop_front();
        skip_before(at_);
        return Step::Progress;
    }

    Source& in_;
    Sink& out_;
    const size_t limit_;
    std::deque<ChunkRef> window_;
    uint64_t data_end_ = 0;
    bool eof_ = false;
    uint64_t reg_ = 0, prev_ = 0;
    uint32_t guess_ = kLargestBlock;
    std::deque<Candidate> pending_;
    std::deque<JobRef> jobs_;
    // The walk.
    uint64_t at_ = 0;
    bool in_stream_ = false;
    uint32_t max_block_ = 0;
    uint32_t combined_ = 0;
    Status status_;
    std::unique_ptr<Scratch> scratch_;
    std::vector<uint8_t> replay_buf_ = std::vector<uint8_t>(size_t(1) << 18);
    Pool pool_; // last: its threads stop before the jobs and chunks go
};

} // namespace

Status bzip2_decompress_parallel(Source& in, Sink& out, int threads)
{
    Decoder d(in, out, threads < 1 ? 1 : threads);
    return d.run();
}

} // namespace keldc
