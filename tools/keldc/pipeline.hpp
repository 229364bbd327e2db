// The read / code / write pipeline of the parallel writers and readers. Jobs are made in input
// order (`fill`: reading, splitting), coded on a fixed set of workers (`work`), and handed on in
// the order they were made (`drain`: the ordered writer). There is no reader or writer thread:
// whichever worker is free makes the next job, and the worker that finishes the oldest job
// writes it (and any coded ones after it), one worker at a time for each. So no thread waits
// for a core that the workers hold, and the calling thread is one of the workers. At most
// `in_flight` jobs exist at a time and each job object is reused once drained, so memory is
// bounded by the slots and whatever buffers they keep, and the buffers are allocated once, not
// per block. A slow job holds back only the writer, and only once every slot is taken.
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
// fill and drain may run on any worker, never two fills or two drains at once; each one
// happens after the one before it.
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
    std::condition_variable wake, start_cv;
    // Jobs made (and handed to the workers), started by a worker, and drained.
    uint64_t made = 0, taken = 0, head = 0;
    bool end = false, stop = false, filling = false, draining = false;
    Status result;
    // Whether a job may be made now (with the lock held).
    auto may_fill = [&] {
        return !filling && !end && !stop && made - head < in_flight && made - taken < read_ahead;
    };
    auto worker = [&](size_t w) {
        std::unique_lock<std::mutex> lk(m);
        for (;;) {
            if (stop) return;
            if (!draining && head < made && done[size_t(head % in_flight)]) {
                // The oldest job is coded: write it and the coded ones right after it.
                draining = true;
                while (!stop && head < made && done[size_t(head % in_flight)]) {
                    const size_t slot = size_t(head % in_flight);
                    lk.unlock();
                    Status s = drain(jobs[slot]);
                    lk.lock();
                    done[slot] = 0;
                    ++head;
                    if (!s.ok && result.ok) {
                        result = s;
                        stop = true;
                    }
                }
                draining = false;
                if (stop || (end && head == made)) {
                    stop = true;
                    wake.notify_all();
                    start_cv.notify_one();
                    return;
                }
                continue;
            }
            // Making a job takes a fraction of coding one: a free worker makes jobs before it
            // takes one, up to the read-ahead.
            if (may_fill()) {
                filling = true;
                const size_t slot = size_t(made % in_flight);
                lk.unlock();
                bool got = false;
                Status s = fill(jobs[slot], got);
                lk.lock();
                filling = false;
                if (!s.ok) {
                    if (result.ok) result = s;
                    stop = true;
                    wake.notify_all();
                    start_cv.notify_one();
                    return;
                }
                if (got) {
                    ++made;
                    wake.notify_one(); // a worker for the job, or to make the next one
                    start_cv.notify_one();
                } else {
                    end = true;
                    if (head == made && !draining) {
                        stop = true;
                        wake.notify_all();
                        start_cv.notify_one();
                        return;
                    }
                }
                continue;
            }
            if (taken < made) {
                const size_t slot = size_t(taken++ % in_flight);
                if (may_fill()) wake.notify_one(); // room to read again
                lk.unlock();
                work(jobs[slot], w);
                lk.lock();
                done[slot] = 1;
                continue;
            }
            wake.wait(lk);
        }
    };
    // The calling thread is worker 0; a helper thread starts the others beside it, and only as
    // jobs come: a small input starts no more workers than it has jobs.
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers));
    std::thread starter([&] {
        try {
            for (int w = 1; w < workers; ++w) {
                {
                    std::unique_lock<std::mutex> lk(m);
                    start_cv.wait(lk, [&] { return stop || made > uint64_t(w); });
                    if (stop) return;
                }
                pool.emplace_back(worker, size_t(w));
            }
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones that started do the work.
        }
    });
    worker(size_t(0));
    starter.join();
    for (auto& t : pool)
        t.join();
    return result;
}

} // namespace keldc
