// Corpus comparison: times every registered row on each corpus file (median of several
// repetitions of wall time, or with --cpu-time the fastest repetition in thread CPU time;
// single thread; the rows of one job interleaved) and prints a Markdown table with MB/s of the
// input, the compression ratio where a row produces compressed bytes, and our speed over each
// peer's.
//
// Usage: keldc_corpus_compare [--reps N] [--group SUBSTRING] [--files a,b] [--max-bytes N]
//                             [--cpu-time] [DIR]
#include "rows.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <time.h>

namespace kel::bench {
std::vector<Row>& registry()
{
    static std::vector<Row> rows;
    return rows;
}
} // namespace kel::bench

namespace {

std::vector<uint8_t> read_file(const std::filesystem::path& p, size_t max_bytes)
{
    std::ifstream in(p, std::ios::binary);
    std::vector<uint8_t> v;
    in.seekg(0, std::ios::end);
    auto size = static_cast<size_t>(in.tellg());
    in.seekg(0);
    v.resize(std::min(size, max_bytes));
    in.read(reinterpret_cast<char*>(v.data()), static_cast<std::streamsize>(v.size()));
    return v;
}

std::vector<std::string> split(const std::string& s)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start <= s.size()) {
        size_t end = s.find(',', start);
        if (end == std::string::npos) end = s.size();
        if (end > start) out.push_back(s.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

double wall_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// CPU time of the calling thread (the jobs run on it), or the wall clock where there is none.
double thread_seconds()
{
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts;
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) == 0)
        return double(ts.tv_sec) + 1e-9 * double(ts.tv_nsec);
#endif
    return wall_seconds();
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 5;
    std::string group_filter;
    std::vector<std::string> files;
    size_t max_bytes = SIZE_MAX;
    bool cpu_time = false;
    std::string dir = KELDC_CORPUS_DIR;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--reps" && i + 1 < argc)
            reps = std::max(1, std::atoi(argv[++i]));
        else if (a == "--group" && i + 1 < argc)
            group_filter = argv[++i];
        else if (a == "--files" && i + 1 < argc)
            files = split(argv[++i]);
        else if (a == "--max-bytes" && i + 1 < argc)
            max_bytes = std::strtoull(argv[++i], nullptr, 10);
        else if (a == "--cpu-time")
            cpu_time = true;
        else
            dir = a;
    }
    if (files.empty()) {
        for (const auto& e : std::filesystem::directory_iterator(dir)) {
            auto name = e.path().filename().string();
            auto ext = e.path().extension().string();
            if (e.is_regular_file() && ext != ".md" && ext != ".py" && name != "SHA256SUMS")
                files.push_back(name);
        }
        std::sort(files.begin(), files.end());
    }

    std::printf("| file | job | impl | MB/s | ratio | kelDC speed / impl |\n");
    std::printf("|---|---|---|---:|---:|---:|\n");
    for (const auto& name : files) {
        const bool is_float = name.size() > 4 && name.substr(name.size() - 4) == ".f32";
        const auto input = read_file(std::filesystem::path(dir) / name, max_bytes);
        if (input.empty()) continue;
        // The rows of one job run interleaved: after one warm-up call each, every repetition
        // calls each row once, starting at a different row each time, so a burst of load on the
        // shared machine falls on all of them alike instead of on whichever row ran then.
        std::vector<const kel::bench::Row*> rows;
        for (const auto& row : kel::bench::registry()) {
            if (row.floats != is_float) continue;
            if (!group_filter.empty() && row.group.find(group_filter) == std::string::npos)
                continue;
            rows.push_back(&row);
        }
        std::map<std::string, double> ours; // group -> our MB/s
        std::vector<std::string> groups;    // in the order of their first row
        for (const auto* row : rows)
            if (std::find(groups.begin(), groups.end(), row->group) == groups.end())
                groups.push_back(row->group);
        for (const auto& group : groups) {
            std::vector<const kel::bench::Row*> group_rows;
            std::vector<kel::bench::Job> jobs;
            for (const auto* row : rows) {
                if (row->group != group) continue;
                auto job = row->prepare(input);
                if (!job) continue;
                group_rows.push_back(row);
                jobs.push_back(std::move(job));
            }
            const size_t n = jobs.size();
            std::vector<std::vector<double>> times(n);
            std::vector<size_t> produced(n, 0);
            for (size_t j = 0; j < n; ++j)
                produced[j] = jobs[j]();
            for (int r = 0; r < reps; ++r) {
                for (size_t k = 0; k < n; ++k) {
                    const size_t j = (size_t(r) + k) % n;
                    const double t0 = cpu_time ? thread_seconds() : wall_seconds();
                    produced[j] = jobs[j]();
                    const double t1 = cpu_time ? thread_seconds() : wall_seconds();
                    times[j].push_back(t1 - t0);
                }
            }
            for (size_t j = 0; j < n; ++j) {
                const auto& row = *group_rows[j];
                std::sort(times[j].begin(), times[j].end());
                // Wall time: the median. Thread CPU time is not inflated by preemption, only by
                // other work sharing the core's caches, so the fastest repetition is the cleanest.
                const double t = cpu_time ? times[j].front() : times[j][times[j].size() / 2];
                const double mbs = double(input.size()) / 1e6 / t;
                char ratio[32] = "";
                if (produced[j] > 0)
                    std::snprintf(ratio, sizeof ratio, "%.3f",
                                  double(input.size()) / double(produced[j]));
                char rel[32] = "";
                if (row.impl == "kelDC")
                    ours[row.group] = mbs;
                else if (ours.count(row.group))
                    std::snprintf(rel, sizeof rel, "%.2f", ours[row.group] / mbs);
                std::printf("| %s | %s | %s | %.1f | %s | %s |\n", name.c_str(), row.group.c_str(),
                            row.impl.c_str(), mbs, ratio, rel);
            }
            std::fflush(stdout);
        }
    }
    return 0;
}
