// The read / code / write pipeline of the parallel writers and readers. The calling thread
// makes jobs in input order (`fill`: reading, splitting), a fixed set of worker threads codes
// them (`work`), and the calling thread hands them on in the order they were made (`drain`:
// the ordered writer). At most `in_flight` jobs exist at a time and each job object is reused
// once drained, so memory is bounded by the slots and whatever buffers they keep, and the
// buffers are allocated once, not per block. Workers never wait for each other: a slow job
// holds back only the writer, and only once every slot is taken.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "codecs.hpp"

namespace keldc {

// Jobs in flight for `workers` workers: every worker busy, as many again queued or waiting for
// the writer, so that neither a slow job nor a pause in reading idles the others.
inline size_t pipeline_slots(int workers) { return size_t(std::max(workers, 1)) * 2 + 1; }

// fill(Job&, bool& got) -> Status: makes the next job into the slot (got = false at the end).
// work(Job&, size_t worker): codes it on a worker (0 <= worker < workers); keeps its own result.
// drain(Job&) -> Status: takes the coded job, in input order.
// The first failing fill or drain stops the pipeline; its Status is returned.
template <class Job, class Fill, class Work, class Drain>
Status ordered_pipeline(int workers, size_t in_flight, Fill&& fill, Work&& work, Drain&& drain)
{
    if (workers < 1) workers = 1;
    if (in_flight < 1) in_flight = 1;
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
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    for (int w = 0; w < workers; ++w) {
        pool.emplace_back([&, w] {
            std::unique_lock<std::mutex> lk(m);
            for (;;) {
                work_cv.wait(lk, [&] { return stop || taken < queued; });
                if (stop) return;
                const size_t slot = size_t(taken++ % in_flight);
                lk.unlock();
                work(jobs[slot], size_t(w));
                lk.lock();
                done[slot] = 1;
                done_cv.notify_one();
            }
        });
    }
    Status s;
    uint64_t head = 0, made = 0; // the next job to drain, the next job to make
    bool end = false;
    // Drains the oldest job if it is coded (or, with `wait`, once it is).
    auto drain_one = [&](bool wait) {
        const size_t slot = size_t(head % in_flight);
        {
            std::unique_lock<std::mutex> lk(m);
            if (wait)
                done_cv.wait(lk, [&] { return done[slot] != 0; });
            else if (!done[slot])
                return false;
            done[slot] = 0;
        }
        s = drain(jobs[slot]);
        ++head;
        return true;
    };
    while (s.ok) {
        while (s.ok && !end && made - head < in_flight) {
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
            // Keep the writer moving while the reader works.
            while (s.ok && head < made && drain_one(false)) {}
        }
        if (!s.ok || head == made) break;
        drain_one(true);
    }
    {
        std::lock_guard<std::mutex> lk(m);
        stop = true;
    }
    work_cv.notify_all();
    for (auto& t : pool) t.join();
    return s;
}

} // namespace keldc
