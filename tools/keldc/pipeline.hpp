// The read / code / write pipeline of the parallel writers and readers. The calling thread
// makes jobs in input order (`fill`: reading, splitting), a fixed set of worker threads codes
// them (`work`), and the calling thread hands them on in the order they were made (`drain`:
// the ordered writer). At most `in_flight` jobs exist at a time and each job object is reused
// once drained, so memory is bounded by the slots and whatever buffers they keep, and the
// buffers are allocated once, not per block. Workers never wait for each other: a slow job
// holds back only the writer, and only once every slot is taken.
#pragma once

#include "codecs.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace keldc {

// Jobs in flight for `workers` workers: every worker busy, as many again queued or waiting for
// the writer, so that neither a slow job nor a pause in reading idles the others.
inline size_t pipeline_slots(int workers)
{
    return size_t(std::max(workers, 1)) * 2 + 1;
}

// fill(Job&, bool& got) -> Status: makes the next job into the slot (got = false at the end).
// work(Job&, size_t worker): codes it on a worker (0 <= worker < workers); keeps its own result.
// drain(Job&) -> Status: takes the coded job, in input order.
// The first failing fill or drain stops the pipeline; its Status is returned.
// At most `read_ahead` jobs wait for a worker (0: no limit but the slots): with a job whose
// input is large and whose output is small, the slots can then be many (so that a slow job
// does not idle the workers) while little input is held.
template <class Job, class Fill, class Work, class Drain>
Status ordered_pipeline(int workers, size_t in_flight, Fill&& fill, Work&& work, Drain&& drain,
                        size_t read_ahead = 0)
{
    if (workers < 1) workers = 1;
    if (in_flight < 1) in_flight = 1;
    if (read_ahead == 0) read_ahead = in_flight;
    if (workers == 1 || in_flight == 1) {
        Job job;
        for (;;) {
            bool got = false;
            Status s = fill(job, got);
            if (!s.ok || !got) return s;
            work(job, size_t(0));
            s = drain(job);
            if (!s.ok) return s;
        }
    }
    std::vector<Job> jobs(in_flight);
    std::vector<uint8_t> done(in_flight, 0);
    std::mutex m;
    std::condition_variable work_cv, done_cv;
    uint64_t queued = 0, taken = 0; // jobs handed to the workers, jobs a worker has started
    bool stop = false;
    auto worker = [&](size_t w) {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            work_cv.wait(lk, [&] { return stop || taken < queued; });
            if (stop) return;
            const size_t slot = size_t(taken++ % in_flight);
            if (queued - taken + 1 == read_ahead) done_cv.notify_one(); // room to read again
            lk.unlock();
            work(jobs[slot], w);
            lk.lock();
            done[slot] = 1;
            done_cv.notify_one();
        }
    };
    // The first worker starts here; a helper thread starts the others while this thread already
    // reads, since starting a thread takes about as long as reading a job, and only as jobs come:
    // a small input starts no more workers than it has jobs.
    std::condition_variable start_cv;
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    pool.emplace_back(worker, size_t(0));
    std::thread starter([&] {
        try {
            for (int w = 1; w < workers; ++w) {
                {
                    std::unique_lock<std::mutex> lk(m);
                    start_cv.wait(lk, [&] { return stop || queued > uint64_t(w); });
                    if (stop) return;
                }
                pool.emplace_back(worker, size_t(w));
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones that started do the work.
        }
    });
    Status s;
    uint64_t head = 0, made = 0; // the next job to drain, the next job to make
    bool end = false;
    // Whether another job may be made now (with the lock held).
    auto may_fill = [&] { return !end && made - head < in_flight && made - taken < read_ahead; };
    // Drains the oldest job if it is coded; with `wait`, waits until it is or until another
    // job may be made.
    auto drain_one = [&](bool wait) {
        const size_t slot = size_t(head % in_flight);
        {
            std::unique_lock<std::mutex> lk(m);
            if (wait) done_cv.wait(lk, [&] { return done[slot] != 0 || may_fill(); });
            if (!done[slot]) return false;
            done[slot] = 0;
        }
        s = drain(jobs[slot]);
        ++head;
        return true;
    };
    while (s.ok) {
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m);
                if (!s.ok || !may_fill()) break;
            }
            bool got = false;
            s = fill(jobs[size_t(made % in_flight)], got);
            if (!s.ok || !got) {
                end = true;
                break;
            }
            {
                std::lock_guard<std::mutex> lk(m);
                queued = ++made;
            }
            work_cv.notify_one();
            start_cv.notify_one();
            // Keep the writer moving while the reader works.
            while (s.ok && head < made && drain_one(false)) {
            }
        }
        if (!s.ok || (end && head == made)) break;
        if (head < made) {
            drain_one(true);
        }
    }
    {
        std::lock_guard<std::mutex> lk(m);
        stop = true;
    }
    work_cv.notify_all();
    start_cv.notify_one();
    starter.join();
    for (auto& t : pool)
        t.join();
    return s;
}

} // namespace keldc
