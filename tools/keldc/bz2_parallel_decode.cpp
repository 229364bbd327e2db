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
#include "bz2/blocks.hpp"
#include "bz2_parallel.hpp"
#include "keldc.h"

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

namespace bz = kel::formats::bz2;
using bz::Chunk;
using bz::ChunkRef;

constexpr size_t kChunk = size_t(1) << 20;
constexpr uint64_t kSpan = bz::kLongestBlockBytes;
// Decoded bytes a candidate keeps; beyond that it keeps its block and the walk expands it.
constexpr size_t kHold = size_t(4) << 20;

// A block decoded from a candidate's bit offset.
struct Job : bz::DecodedBlock {
    uint64_t bit = 0;       // where the candidate starts
    uint32_t max_block = 0; // block size limit it is decoded with
    uint64_t limit = 0;     // absolute byte where its bytes end
    std::vector<ChunkRef> chunks;
    std::atomic<bool> dropped{false};
    bool done = false; // the results are valid
};
using JobRef = std::shared_ptr<Job>;
using Scratch = bz::BlockScratch;

void decode(Job& j, Scratch& s)
{
    bz::decode_block_at(j.chunks, j.limit, j.bit, j.max_block, kHold, s, j);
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
        scanner_.scan(c->data.data(), c->data.size(), c->start, pending_);
        data_end_ += got;
        window_.push_back(std::move(c));
    }

    bool ready(const bz::Candidate& c) const { return eof_ || data_end_ >= c.bit / 8 + kSpan; }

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

    void dispatch(const bz::Candidate& c)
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
            max_block_ = bz::stream_block_limit(uint32_t(bits_at(at_, 32)));
            if (max_block_ == 0) return fail("corrupt bzip2 data");
            combined_ = 0;
            at_ += 32;
            in_stream_ = true;
            return Step::Progress;
        }
        if (!have(at_, 48)) return eof_ ? fail("corrupt or truncated bzip2 data") : Step::NeedData;
        const uint64_t magic = bits_at(at_, 48);
        if (magic == bz::kEndMagic) {
            if (!have(at_ + 48, 32))
                return eof_ ? fail("corrupt or truncated bzip2 data") : Step::NeedData;
            if (uint32_t(bits_at(at_ + 48, 32)) != combined_) return bad(at_);
            at_ = (at_ + 80 + 7) / 8 * 8;
            in_stream_ = false;
            skip_before(at_);
            return Step::Progress;
        }
        if (magic != bz::kBlockMagic) return bad(at_);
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
            if (!bz::expand(j->block.data(), uint32_t(j->block.size()), replay_buf_,
                            [&](const uint8_t* p, size_t n) {
                                write_ok = out_.write(p, n);
                                return write_ok;
                            }))
                return fail(write_ok ? "corrupt bzip2 data" : "write failed");
        } else if (!j->out.empty() && !out_.write(j->out.data(), j->out.size())) {
            return fail("write failed");
        }
        combined_ = bz::combine_crc(combined_, j->crc);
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
    bz::BlockMagicScanner scanner_;
    std::deque<bz::Candidate> pending_;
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
