// keldc: compress, decompress, test, list and checksum files with the kelDC library.
#include "codecs.hpp"
#include "files.hpp"
#include "gzip/header.hpp"
#include "keldc.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <limits.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using kel::formats::Sink;
using kel::formats::Source;
using kel::formats::Status;
using keldc::Codec;
using keldc::Options;

// The numbers are not in order of severity: an error (1) outranks a warning (2). Code that
// combines the results of several files therefore has to go through worse() and not take the
// larger value.
constexpr int kExitOk = 0, kExitError = 1, kExitWarning = 2;
// Threads beyond this many per processor only cost memory: the count is capped there.
constexpr int kThreadsPerCore = 4;

// The level ranges and defaults in this text repeat those in levels_of(), and the format names
// repeat those in canonical_format(). Nothing ties them together, so a change there has to be made
// here too.
const char* const kUsage =
    "Usage: keldc [compress|-z] [-F FORMAT] [-1..-12 | --level N] [-T N] [-k] [-c] [-o OUT] "
    "FILE...\n"
    "       keldc decompress|-d [-k] [-c] [-o OUT] FILE...\n"
    "       keldc test|-t FILE...      keldc -l|--list FILE...\n"
    "       keldc checksum --adler32|--crc32|--crc32c|--crc32-bz2 FILE...\n"
    "       keldc bench [-T N] [FILE...]   (one thread unless -T is given)\n"
    "       keldc exec -- COMMAND [ARG...]\n"
    "       keldc --version | --help | --list-formats\n"
    "\n"
    "Compresses or decompresses FILEs in place (FILE becomes FILE.gz and so on, and the input is\n"
    "removed unless -k is given). With no FILE, or when FILE is -, reads standard input and\n"
    "writes standard output. The format of compressed input is found from its magic bytes.\n"
    "Only regular files are replaced; outputs are written to a temporary file in the target's\n"
    "folder and renamed into place when complete, and an output that is the input is refused.\n"
    "\n"
    "  -F, --format FORMAT  output format (default gzip); levels and default level:\n"
    "                         gzip (gz)    1-9, default 6\n"
    "                         zlib (zz)    1-9, default 6\n"
    "                         bzip2 (bz2)  1-9 (block size in 100 kB), default 9\n"
    "                         lz4          1 fast, 2-12 high compression, default 1\n"
    "                         lzo (lzop)   1-6 fast method, 7-9 high compression, default 3\n"
    "                         zfp          no levels: --rate, --precision or --accuracy\n"
    "  -1 .. -12, --level N compression level; --fast is -1, --best the format's highest\n"
    "      --fastest        gzip/zlib: the one-pass fastest encoder\n"
    "  -T, --threads N      work on N threads (default and 0: one per processor, at most\n"
    "                       4 per processor); the output is the same for every N\n"
    "  -k, --keep           keep the input files\n"
    "  -c, --stdout         write to standard output\n"
    "  -o, --output OUT     write to OUT (one input; the input is kept)\n"
    "  -f, --force          overwrite existing outputs, compress hard-linked and symbolically\n"
    "                       linked inputs and files with the suffix, read or write a terminal\n"
    "  -S, --suffix SUF     use SUF instead of the format's suffix\n"
    "  -n, --no-name        gzip: do not store the name and time of the input\n"
    "  -N, --name           gzip: store them (default); on decompression restore them\n"
    "  -r, --recursive      compress or decompress the files in folders\n"
    "  -l, --list           list compressed and uncompressed size, ratio and format\n"
    "  -q, --quiet          no progress and no warnings\n"
    "  -v, --verbose        report names, sizes and ratios\n"
    "      --dims NXxNYxNZ  zfp: dimensions of the float32 array\n"
    "      --rate R | --precision P | --accuracy A   zfp: coding mode\n"
    "      --block-checksum, --no-content-checksum   lz4 frame options\n"
    "\n"
    "exec runs COMMAND with the drop-in compatibility libraries first on LD_LIBRARY_PATH: from\n"
    "$KELDC_COMPAT_DIR, else compat/lib next to this program, else ../lib/keldc/compat.\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning.\n";

// The parsed command line. parse() fills it once; main() may still add "-" to files, and after
// that the commands receive it as const. Settings that are passed on to a codec sit in opt, while
// the rest steer file handling in process().
struct Cli {
    enum class Mode {
        Compress,
        Decompress,
        Test,
        List,
        Checksum,
        Bench,
        Exec
    } mode = Mode::Compress;
    std::string format = "gzip";
    // While options are being read, -1 can also stand here for --best. parse() replaces it once
    // the format is known and puts the final level into opt.level.
    int level = 0; // 0: the format's default
    bool fastest = false;
    Options opt;
    // Kept apart from opt.threads because parse() overwrites that with a real count. bench() needs
    // to know whether the user asked for a number, since it otherwise runs on one thread.
    bool threads_given = false;
    bool keep = false, to_stdout = false, force = false, quiet = false, verbose = false;
    // Storing is on by default but restoring is not: a plain -d names its output after the input
    // file, and only -N takes the name and time from the gzip header. -n and -N set both flags
    // together, so the later one wins.
    bool recursive = false, store_name = true, restore_name = false;
    bool zfp_mode_given = false;
    std::string output, suffix;
    // Name of the checksum without its leading dashes, such as "crc32c". Empty means none was
    // chosen, and checksum() then uses crc32.
    std::string checksum;
    std::vector<std::string> files;
    std::vector<std::string> command; // exec
};

// Usage errors: one line that names the problem, and where to look.
int usage_error(const std::string& why)
{
    std::fprintf(stderr, "keldc: %s (see keldc --help)\n", why.c_str());
    return kExitError;
}

// Reports problems with one file on stderr, so they never mix with data or tables on stdout. The
// single instance msg is shared by all commands; parse() sets its quiet flag only after the whole
// command line was accepted. Errors ignore that flag.
struct Messages {
    bool quiet = false;
    void error(const std::string& file, const std::string& why) const
    {
        std::fprintf(stderr, "keldc: %s: %s\n", file.c_str(), why.c_str());
    }
    void warning(const std::string& file, const std::string& why) const
    {
        if (!quiet) std::fprintf(stderr, "keldc: %s: %s\n", file.c_str(), why.c_str());
    }
} msg;

bool stderr_is_tty()
{
    return isatty(STDERR_FILENO) != 0;
}

// Counts bytes flowing through and draws a progress line on a terminal after the first second.
class Progress {
  public:
    // The enabled flag is combined with the terminal test once, here, so update() costs a single
    // branch when stderr is redirected to a file or pipe.
    Progress(bool enabled, std::string name, uint64_t total, bool compressing)
        : enabled_(enabled && stderr_is_tty()), name_(std::move(name)), total_(total),
          compressing_(compressing)
    {
    }
    ~Progress()
    {
        // Overwrites the line with as many blanks as the longest one drawn and returns to column
        // 0, so that later messages start on a clean line. Nothing is printed if no line was ever
        // drawn.
        if (drawn_) std::fprintf(stderr, "\r%*s\r", int(width_), "");
    }
    // Called by CountingSource after every read, with the running totals of both directions. `in`
    // is what the codec has taken so far, so the percentage follows consumed input and not
    // finished output.
    void update(uint64_t in, uint64_t out)
    {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        double t = std::chrono::duration<double>(now - start_).count();
        // Short jobs stay silent for their first second, and after that the line is redrawn at
        // most five times a second. last_ starts at the clock's epoch, so it does not normally
        // hold back the first draw.
        if (t < 1.0 || std::chrono::duration<double>(now - last_).count() < 0.2) return;
        last_ = now;
        drawn_ = true;
        const double mbs = double(in) / 1e6 / t;
        // The ratio is uncompressed over compressed in both directions.
        const uint64_t plain = compressing_ ? in : out, packed = compressing_ ? out : in;
        // Before the first output byte arrives the packed count can be 0 when compressing; the
        // ratio then shows as 0 instead of dividing by zero. Example: 3,000,000 plain bytes over
        // 1,000,000 packed give 3.000 in either direction.
        const double ratio = packed ? double(plain) / double(packed) : 0.0;
        char line[512];
        int n;
        // A total of 0 means the size is not known (a pipe, a device) or the file is empty. The
        // percentage is left out then, which also avoids a division by zero.
        if (total_ > 0)
            n = std::snprintf(line, sizeof line, "%s%5.1f%%  %8.1f MB  %7.1f MB/s  ratio %.3f ",
                              name_.c_str(), 100.0 * double(in) / double(total_), double(in) / 1e6,
                              mbs, ratio);
        else
            n = std::snprintf(line, sizeof line, "%s%8.1f MB  %7.1f MB/s  ratio %.3f ",
                              name_.c_str(), double(in) / 1e6, mbs, ratio);
        // snprintf returns the length the full text would have had, or a negative value on
        // failure. The failure counts as 0, and the maximum is kept so the destructor can erase
        // the widest line.
        width_ = std::max(width_, size_t(n > 0 ? n : 0));
        std::fprintf(stderr, "\r%s", line);
        // The line has no newline, so it is flushed explicitly to appear at once whatever the
        // buffering of stderr.
        std::fflush(stderr);
    }

  private:
    bool enabled_;
    std::string name_;
    uint64_t total_;
    bool compressing_;
    bool drawn_ = false;
    size_t width_ = 0;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

class CountingSource final : public Source {
  public:
    CountingSource(Source& s, Progress& p, const std::atomic<uint64_t>& out)
        : s_(s), p_(p), out_(out)
    {
    }
    size_t read(uint8_t* buf, size_t n) override
    {
        size_t r = s_.read(buf, n);
        total += r;
        p_.update(total, out_.load(std::memory_order_relaxed));
        return r;
    }
    uint64_t total = 0;

  private:
    Source& s_;
    Progress& p_;
    const std::atomic<uint64_t>& out_; // the bytes written so far, also by other threads
};

class CountingSink final : public Sink {
  public:
    explicit CountingSink(Sink& s) : s_(s) {}
    bool write(const uint8_t* buf, size_t n) override
    {
        total.fetch_add(n, std::memory_order_relaxed);
        return s_.write(buf, n);
    }
    // Counted by the thread that writes; read for the progress line by the one that reads.
    std::atomic<uint64_t> total{0};

  private:
    Sink& s_;
};

// Replays the bytes read for format detection before the rest of the stream.
class PrefixSource final : public Source {
  public:
    PrefixSource(std::vector<uint8_t> head, Source& rest) : head_(std::move(head)), rest_(rest) {}
    size_t read(uint8_t* buf, size_t n) override
    {
        // A read that starts inside the saved head ends at its last byte, even when more was asked
        // for. With 16 saved bytes and a request for 100 the first call returns 16 and the next
        // one goes to the rest of the stream, so a short count does not mean the end of input.
        if (pos_ < head_.size()) {
            size_t k = std::min(n, head_.size() - pos_);
            std::memcpy(buf, head_.data() + pos_, k);
            pos_ += k;
            return k;
        }
        return rest_.read(buf, n);
    }

  private:
    std::vector<uint8_t> head_;
    size_t pos_ = 0;
    Source& rest_;
};

// ---- Strict numbers -------------------------------------------------------------------------

bool parse_long(const std::string& text, long& out)
{
    // strtol itself would skip leading blanks and accept a plus sign. Requiring a digit or minus
    // first refuses " 5" and "+5"; a lone "-" passes here but fails below because no digits are
    // converted.
    if (text.empty() || !(std::isdigit(static_cast<unsigned char>(text[0])) || text[0] == '-'))
        return false;
    // strtol reports overflow only through errno and never clears it, so it has to be zeroed
    // first. The test for the terminating zero then refuses trailing text such as "4k". `out` is
    // changed only on success.
    errno = 0;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (errno != 0 || end == text.c_str() || *end != 0) return false;
    out = v;
    return true;
}

// Works like parse_long() but leaves the sign and form of the number to strtod, which also takes
// exponents such as 1e-3. The words "inf" and "nan" are converted by strtod too, and isfinite
// turns them away.
bool parse_double(const std::string& text, double& out)
{
    if (text.empty() || std::isspace(static_cast<unsigned char>(text[0]))) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (errno != 0 || end == text.c_str() || *end != 0 || !std::isfinite(v)) return false;
    out = v;
    return true;
}

// Returns an empty string or the usage error.
std::string int_arg(const std::string& opt, const std::string& text, long lo, long hi, int& out)
{
    // v is read only after parse_long() succeeded, thanks to the order of the || terms. The range
    // is compared as long before the cast, so a value too big for int is refused and not cut off,
    // provided that hi fits an int.
    long v;
    if (!parse_long(text, v) || v < lo || v > hi)
        return "invalid value '" + text + "' for " + opt + ": an integer from " +
               std::to_string(lo) + " to " + std::to_string(hi) + " is expected";
    out = int(v);
    return {};
}

std::string positive_arg(const std::string& opt, const std::string& text, double hi, double& out)
{
    double v;
    // Written as !(v > 0) so that a NaN would fail as well, since it compares false with
    // everything.
    if (!parse_double(text, v) || !(v > 0) || v > hi) {
        char range[64];
        // %g keeps the limit readable in the message: 64 prints as 64 and 1e300 as 1e+300, where a
        // fixed format would print hundreds of digits.
        std::snprintf(range, sizeof range, "%g", hi);
        return "invalid value '" + text + "' for " + opt + ": a number above 0 and at most " +
               range + " is expected";
    }
    out = v;
    return {};
}

// Splits the text at the first two letters x and takes the remainder as the third number. For
// "100x200x50" the parts are [0,3), [4,7) and [8,10). The three dimensions are stored only after
// all parts have passed, so an error leaves the options as they were.
std::string dims_arg(const std::string& text, Options& o)
{
    const std::string bad =
        "invalid value '" + text + "' for --dims: NXxNYxNZ with positive integers is expected";
    int d[3];
    size_t start = 0;
    for (int k = 0; k < 3; ++k) {
        // The last part runs to the end of the text. A fourth dimension, as in "2x3x4x5",
        // therefore ends up in the part "4x5", which parse_long() refuses.
        const size_t x = k < 2 ? text.find('x', start) : text.size();
        if (x == std::string::npos) return bad;
        const std::string part = text.substr(start, x - start);
        long v;
        // Each part has to start with a digit, which rules out a minus sign that parse_long()
        // would take. The upper bound of 2^30 keeps the value inside an int for the cast below.
        if (part.empty() || !std::isdigit(static_cast<unsigned char>(part[0])) ||
            !parse_long(part, v) || v < 1 || v > (1L << 30))
            return bad;
        d[k] = int(v);
        start = x + 1;
    }
    if (uint64_t(d[0]) * uint64_t(d[1]) * uint64_t(d[2]) > (uint64_t(1) << 32))
        return bad + " (at most 2^32 values)";
    o.nx = d[0], o.ny = d[1], o.nz = d[2];
    return {};
}

// Format names the command accepts, with the common aliases.
std::string canonical_format(const std::string& name)
{
    static const char* const kNames[][2] = {
        {"gzip", "gzip"},   {"gz", "gzip"},   {"zlib", "zlib"},  {"zz", "zlib"},
        {"bzip2", "bzip2"}, {"bz2", "bzip2"}, {"bzip", "bzip2"}, {"lz4", "lz4"},
        {"lzo", "lzo"},     {"lzop", "lzo"},  {"zfp", "zfp"},
    };
    // The comparison is exact, so "GZIP" is not known. The empty result marks an unknown name;
    // with_value() turns it into a usage error that lists the formats of this build.
    for (const auto& n : kNames)
        if (name == n[0]) return n[1];
    return {};
}

// Lowest, highest and default compression level of one format. All three are 0 for a format that
// has no levels.
struct LevelRange {
    int lo, hi, dflt;
};

LevelRange levels_of(const std::string& format)
{
    if (format == "bzip2") return {1, 9, 9};
    if (format == "lz4") return {1, 12, 1};
    if (format == "lzo") return {1, 9, 3};
    if (format == "zfp") return {0, 0, 0};
    // Reached by gzip and zlib, the two accepted formats not named above. A new format with other
    // limits needs its own line before this one.
    return {1, 9, 6};
}

std::string format_list()
{
    std::string s;
    for (const auto& c : keldc::codecs())
        s += (s.empty() ? "" : " ") + c.name;
    return s;
}

void print_version()
{
    const KelLibraryVersion* v = keldcGetLibVersion();
    std::printf("keldc %d.%d.%d (%s, %s, revision 0x%08x, built %s)\n", v->versionMajor,
                v->versionMinor, v->versionPatch, v->nameText, v->versionText,
                unsigned(v->revision), v->buildDateText);
}

// Returns -1 to continue, or an exit code.
int parse(int argc, char** argv, Cli& cli)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (i < args.size()) {
        const std::string& a = args[i];
        if (a == "compress")
            cli.mode = Cli::Mode::Compress, ++i;
        else if (a == "decompress")
            cli.mode = Cli::Mode::Decompress, ++i;
        else if (a == "test")
            cli.mode = Cli::Mode::Test, ++i;
        else if (a == "list")
            cli.mode = Cli::Mode::List, ++i;
        else if (a == "checksum")
            cli.mode = Cli::Mode::Checksum, ++i;
        else if (a == "bench")
            cli.mode = Cli::Mode::Bench, ++i;
        else if (a == "exec") {
            cli.mode = Cli::Mode::Exec;
            ++i;
            if (i < args.size() && args[i] == "--") ++i;
            cli.command.assign(args.begin() + long(i), args.end());
            if (cli.command.empty()) return usage_error("exec needs a command");
            return -1;
        }
    }
    int zfp_modes = 0;
    // Handles an option that takes a value; returns an empty string or the usage error.
    auto with_value = [&](const std::string& opt, const std::string& v) -> std::string {
        if (opt == "-F" || opt == "--format") {
            const std::string f = canonical_format(v);
            if (f.empty())
                return "unknown format '" + v + "' for " + opt + " (known: " + format_list() + ")";
            if (!keldc::find_codec(f)) return "format " + f + " is not available in this build";
            cli.format = f;
            return {};
        }
        if (opt == "-o" || opt == "--output") {
            if (v.empty()) return "empty file name for " + opt;
            cli.output = v;
            return {};
        }
        if (opt == "-S" || opt == "--suffix") {
            if (v.empty() || v.find('/') != std::string::npos)
                return "invalid suffix '" + v + "' for " + opt;
            cli.suffix = v;
            return {};
        }
        if (opt == "-T" || opt == "--threads") {
            cli.threads_given = true;
            return int_arg(opt, v, 0, INT_MAX, cli.opt.threads);
        }
        if (opt == "--level") return int_arg(opt, v, 1, 12, cli.level);
        if (opt == "--dims") return dims_arg(v, cli.opt);
        if (opt == "--rate") return ++zfp_modes, positive_arg(opt, v, 64, cli.opt.rate);
        if (opt == "--accuracy") return ++zfp_modes, positive_arg(opt, v, 1e300, cli.opt.accuracy);
        if (opt == "--precision") return ++zfp_modes, int_arg(opt, v, 1, 64, cli.opt.precision);
        return "unknown option " + opt;
    };
    static const char* const kValued[] = {"--format",  "--output",   "--suffix",
                                          "--threads", "--level",    "--dims",
                                          "--rate",    "--accuracy", "--precision"};
    // Applies an option's value: the text attached to it (`--name=V`, `-TV`) when there is one,
    // else the next argument. Returns an error message, empty when fine.
    auto take_value = [&](const std::string& opt, bool attached, const std::string& text) {
        if (attached) return with_value(opt, text);
        if (i + 1 < args.size()) return with_value(opt, args[++i]);
        return "option " + opt + " needs a value";
    };
    bool only_files = false;
    for (; i < args.size(); ++i) {
        const std::string a = args[i];
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            cli.files.push_back(a);
            continue;
        }
        if (a == "--") {
            only_files = true;
            continue;
        }
        if (a.compare(0, 2, "--") == 0) {
            const size_t eq = a.find('=');
            const std::string name = a.substr(0, eq);
            const bool valued =
                std::find_if(std::begin(kValued), std::end(kValued),
                             [&](const char* v) { return name == v; }) != std::end(kValued);
            if (valued) {
                const bool attached = eq != std::string::npos;
                const std::string e = take_value(name, attached, attached ? a.substr(eq + 1) : "");
                if (!e.empty()) return usage_error(e);
                continue;
            }
            if (eq != std::string::npos) return usage_error("option " + name + " takes no value");
            if (a == "--help") return std::fputs(kUsage, stdout), kExitOk;
            if (a == "--version") return print_version(), kExitOk;
            if (a == "--list-formats") {
                for (const auto& c : keldc::codecs())
                    std::printf("%s\n", c.name.c_str());
                return kExitOk;
            }
            if (a == "--decompress" || a == "--uncompress")
                cli.mode = Cli::Mode::Decompress;
            else if (a == "--compress")
                cli.mode = Cli::Mode::Compress;
            else if (a == "--test")
                cli.mode = Cli::Mode::Test;
            else if (a == "--list")
                cli.mode = Cli::Mode::List;
            else if (a == "--keep")
                cli.keep = true;
            else if (a == "--stdout" || a == "--to-stdout")
                cli.to_stdout = true;
            else if (a == "--force")
                cli.force = true;
            else if (a == "--quiet" || a == "--silent")
                cli.quiet = true;
            else if (a == "--verbose")
                cli.verbose = true;
            else if (a == "--recursive")
                cli.recursive = true;
            else if (a == "--name")
                cli.store_name = true, cli.restore_name = true;
            else if (a == "--no-name")
                cli.store_name = false, cli.restore_name = false;
            else if (a == "--fast")
                cli.level = 1;
            else if (a == "--best")
                cli.level = -1; // the format's highest, resolved below
            else if (a == "--fastest")
                cli.fastest = true;
            else if (a == "--block-checksum")
                cli.opt.block_checksum = true;
            else if (a == "--no-content-checksum")
                cli.opt.content_checksum = false;
            else if (a == "--adler32" || a == "--crc32" || a == "--crc32c" || a == "--crc32-bz2")
                cli.checksum = a.substr(2);
            else
                return usage_error("unknown option " + a);
            continue;
        }
        // Short options, bundled: -dk, -9c, -T4, -Fbz2, -12 ...
        for (size_t k = 1; k < a.size(); ++k) {
            const char ch = a[k];
            if (ch >= '0' && ch <= '9') {
                size_t e = k;
                while (e < a.size() && a[e] >= '0' && a[e] <= '9')
                    ++e;
                const std::string digits = a.substr(k, e - k);
                const std::string err = int_arg("-" + digits, digits, 1, 12, cli.level);
                if (!err.empty())
                    return usage_error("unknown option -" + digits + " (levels are -1 to -12)");
                k = e - 1;
                continue;
            }
            if (ch == 'F' || ch == 'T' || ch == 'o' || ch == 'S') {
                const bool attached = k + 1 < a.size();
                const std::string err =
                    take_value(std::string("-") + ch, attached, attached ? a.substr(k + 1) : "");
                if (!err.empty()) return usage_error(err);
                break;
            }
            switch (ch) {
            case 'd':
                cli.mode = Cli::Mode::Decompress;
                break;
            case 'z':
                cli.mode = Cli::Mode::Compress;
                break;
            case 't':
                cli.mode = Cli::Mode::Test;
                break;
            case 'l':
                cli.mode = Cli::Mode::List;
                break;
            case 'k':
                cli.keep = true;
                break;
            case 'c':
                cli.to_stdout = true;
                break;
            case 'f':
                cli.force = true;
                break;
            case 'q':
                cli.quiet = true;
                break;
            case 'v':
                cli.verbose = true;
                break;
            case 'r':
                cli.recursive = true;
                break;
            case 'n':
                cli.store_name = false, cli.restore_name = false;
                break;
            case 'N':
                cli.store_name = true, cli.restore_name = true;
                break;
            case 'h':
                return std::fputs(kUsage, stdout), kExitOk;
            case 'V':
                return print_version(), kExitOk;
            default:
                return usage_error(std::string("unknown option -") + ch);
            }
        }
    }
    if (zfp_modes > 1) return usage_error("give one of --rate, --precision and --accuracy");
    cli.zfp_mode_given = zfp_modes > 0;
    // Levels depend on the format, which may come after them.
    const LevelRange r = levels_of(cli.format);
    if (cli.level == -1) cli.level = r.hi;
    if (cli.mode == Cli::Mode::Compress && cli.format != "zfp" && cli.level != 0 &&
        (cli.level < r.lo || cli.level > r.hi))
        return usage_error("level " + std::to_string(cli.level) + " is out of range for " +
                           cli.format + " (" + std::to_string(r.lo) + "-" + std::to_string(r.hi) +
                           ")");
    if (cli.fastest && cli.format != "gzip" && cli.format != "zlib")
        return usage_error("--fastest is for gzip and zlib");
    cli.opt.level = cli.level != 0 ? cli.level : r.dflt;
    cli.opt.fastest = cli.fastest;
    if (cli.fastest && cli.level == 0) cli.opt.level = 1;
    // Default threads: one per processor (the output does not depend on the count).
    const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
    if (!cli.threads_given || cli.opt.threads == 0) cli.opt.threads = cores;
    if (cli.opt.threads > cores * kThreadsPerCore) {
        if (cli.verbose && !cli.quiet)
            std::fprintf(stderr, "keldc: using %d threads (at most %d per processor)\n",
                         cores * kThreadsPerCore, kThreadsPerCore);
        cli.opt.threads = cores * kThreadsPerCore;
    }
    msg.quiet = cli.quiet;
    return -1;
}

// ---- Names ----------------------------------------------------------------------------------

bool ends_with(const std::string& s, const std::string& suf)
{
    // The name must be longer than the suffix, so ".gz" alone does not count as a compressed file
    // without a name. An empty suffix matches nothing.
    return !suf.empty() && s.size() > suf.size() &&
           s.compare(s.size() - suf.size(), suf.size(), suf) == 0;
}

// Suffixes of compressed files and what replaces them on decompression.
struct SuffixRule {
    const char* suffix;
    const char* replacement;
};
// No entry has a second dot or dash after its first character, so no name can match two rows and
// their order does not matter. The combined suffixes such as .tgz turn back into .tar.
// compressed_suffix() uses the same table to recognize files that are already compressed.
constexpr SuffixRule kSuffixes[] = {
    {".gz", ""},      {".GZ", ""},      {".z", ""},   {"-gz", ""},       {".tgz", ".tar"},
    {".taz", ".tar"}, {".bz2", ""},     {".BZ2", ""}, {".bz", ""},       {".tbz2", ".tar"},
    {".tbz", ".tar"}, {".lz4", ""},     {".LZ4", ""}, {".tlz4", ".tar"}, {".lzo", ""},
    {".LZO", ""},     {".tzo", ".tar"}, {".zz", ""},  {".zfp", ""},
};

// The name a compressed file decompresses to, or empty when its suffix is not known.
std::string decompressed_name(const Cli& cli, const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    // Start of the last path component. strip() measures the name from here, so "dir/.gz" is not
    // reduced to "dir/", although the whole path is longer than the suffix.
    const size_t base = slash == std::string::npos ? 0 : slash + 1;
    auto strip = [&](const std::string& suf, const std::string& rep) -> std::string {
        if (path.size() - base > suf.size() && ends_with(path, suf))
            return path.substr(0, path.size() - suf.size()) + rep;
        return {};
    };
    // A suffix given with -S replaces the table: with -S .x, a file named a.gz has no known name
    // to decompress to.
    if (!cli.suffix.empty()) return strip(cli.suffix, "");
    for (const auto& r : kSuffixes) {
        std::string n = strip(r.suffix, r.replacement);
        if (!n.empty()) return n;
    }
    return {};
}

// The compressed suffix a file already has, or empty.
std::string compressed_suffix(const Cli& cli, const std::string& path, const std::string& ours)
{
    // Checked first because the suffix in use may come from -S and not be in the table. With -S
    // only that suffix counts, so a.gz can be compressed again to a.gz.x.
    if (ends_with(path, ours)) return ours;
    if (!cli.suffix.empty()) return {};
    for (const auto& r : kSuffixes)
        if (ends_with(path, r.suffix)) return r.suffix;
    return {};
}

// ---- One file -------------------------------------------------------------------------------

// The FNAME and MTIME of a gzip header at the start of `head`. The name is reduced to its last
// component, so that it names a file in the folder of the .gz file.
bool gzip_name_and_time(const std::vector<uint8_t>& head, std::string& name, uint32_t& mtime)
{
    std::string full;
    if (!kel::formats::gzip::read_name_and_time(head, full, mtime)) return false;
    const size_t slash = full.find_last_of('/');
    name = slash == std::string::npos ? full : full.substr(slash + 1);
    if (name == "." || name == "..") name.clear();
    return true;
}

int worse(int a, int b)
{
    // worse(2, 1) is 1, where a plain maximum would report only the warning. Without an error the
    // maximum picks 2 over 0.
    if (a == kExitError || b == kExitError) return kExitError;
    return std::max(a, b);
}

std::string errno_text(int e)
{
    return std::strerror(e);
}

// Sums for the last line of the list. One instance lives in main() and is passed through process()
// and recurse(), so files found inside folders are included.
struct ListTotals {
    uint64_t packed = 0, plain = 0;
    int files = 0;
};

void list_line(uint64_t packed, uint64_t plain, const std::string& format, const std::string& name)
{
    // Share of the plain size that was saved: 250 packed of 1000 plain bytes is 75.0%. It goes
    // negative when the packed file is larger, as with 1100 of 1000 (-10.0%), and shows 0.0% for
    // empty content.
    const double saved = plain ? 100.0 * (1.0 - double(packed) / double(plain)) : 0.0;
    std::printf("%12llu %12llu %6.1f%% %-6s %s\n", (unsigned long long)packed,
                (unsigned long long)plain, saved, format.c_str(), name.c_str());
}

// Declared early because process() and recurse() call each other: a folder leads to recurse(),
// which hands each entry back to process().
int process(const Cli& cli, const std::string& path, bool many, ListTotals& totals);

// Handles the entries of one folder in sorted order, going down into subfolders through process().
// An entry that fails does not stop the walk; the worst result of all entries is returned.
int recurse(const Cli& cli, const std::string& folder, ListTotals& totals)
{
    DIR* d = ::opendir(folder.c_str());
    if (!d) return msg.error(folder, errno_text(errno)), kExitError;
    // All names are collected and the folder is closed before the first file is handled. Outputs
    // created during the walk are therefore not picked up as new inputs, and the directory stream
    // does not stay open through the levels below.
    std::vector<std::string> names;
    while (struct dirent* e = ::readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
    std::sort(names.begin(), names.end());
    const Codec* codec = keldc::find_codec(cli.format);
    // The suffix that compression would add here: -S if given, else that of the format. A format
    // without a codec gives an empty one, and process() then reports the problem for each file.
    const std::string ours = !cli.suffix.empty() ? cli.suffix : codec ? codec->ext : std::string();
    int rc = kExitOk;
    for (const auto& n : names) {
        const std::string p = folder + (folder.back() == '/' ? "" : "/") + n;
        struct stat st;
        // lstat looks at the entry itself. stat would follow a link, and the test for links below
        // would never be true.
        if (::lstat(p.c_str(), &st) != 0) {
            rc = worse(rc, kExitError);
            msg.error(p, errno_text(errno));
            continue;
        }
        if (S_ISLNK(st.st_mode)) continue; // links are not followed into or replaced in a walk
        // Files that do not fit the direction are passed over without a message, because a walk
        // meets many of them. --force does not change this, unlike for a file named on the command
        // line. In test and list mode nothing is filtered, so every regular file is tried.
        if (S_ISREG(st.st_mode) && cli.mode == Cli::Mode::Compress &&
            !compressed_suffix(cli, p, ours).empty())
            continue; // already compressed
        if (S_ISREG(st.st_mode) && cli.mode == Cli::Mode::Decompress &&
            decompressed_name(cli, p).empty())
            continue; // not a compressed file
        rc = worse(rc, process(cli, p, true, totals));
    }
    return rc;
}

int process(const Cli& cli, const std::string& path, bool many, ListTotals& totals)
{
    const bool from_stdin = path == "-";
    const bool compress = cli.mode == Cli::Mode::Compress;
    const bool writes = compress || cli.mode == Cli::Mode::Decompress;
    const bool to_stdout =
        writes && (cli.to_stdout || cli.output == "-" || (from_stdin && cli.output.empty()));
    const bool in_place = writes && !from_stdin && !to_stdout && cli.output.empty();
    const std::string shown = from_stdin ? std::string("(stdin)") : path;

    keldc::Input in;
    if (from_stdin) {
        in.fd = STDIN_FILENO;
        if (::fstat(STDIN_FILENO, &in.st) != 0)
            return msg.error(shown, errno_text(errno)), kExitError;
        in.kind = S_ISREG(in.st.st_mode) ? keldc::InputKind::Regular : keldc::InputKind::Other;
        if (!compress && isatty(STDIN_FILENO) && !cli.force)
            return msg.error(shown, "compressed data not read from a terminal (use --force)"),
                   kExitError;
    } else {
        // In place, a symbolic link is not followed unless forced: the link would be replaced.
        const bool follow = !in_place || cli.force;
        const int e = keldc::open_input(path, follow, in);
        if (e == ELOOP && !follow)
            return msg.warning(path, "is a symbolic link; not replaced (use --force, or -c)"),
                   kExitWarning;
        if (e) return msg.error(path, errno_text(e)), kExitError;
        if (in.kind == keldc::InputKind::Directory) {
            if (cli.recursive && cli.mode != Cli::Mode::List && cli.mode != Cli::Mode::Test &&
                !in_place)
                return msg.error(path, "-r writes in place: -c and -o do not apply"), kExitError;
            if (cli.recursive) return recurse(cli, path, totals);
            return msg.warning(path, "is a directory; ignored"), kExitWarning;
        }
        if (in.kind == keldc::InputKind::Other && in_place)
            return msg.warning(path, "is not a regular file; ignored (use -c to read it)"),
                   kExitWarning;
        if (in_place && in.st.st_nlink > 1 && !cli.force) {
            const unsigned long others = (unsigned long)in.st.st_nlink - 1;
            return msg.warning(path, "has " + std::to_string(others) + " other link" +
                                         (others > 1 ? "s" : "") + "; not replaced (use --force)"),
                   kExitWarning;
        }
    }

    // The codec and the output name.
    const Codec* codec = nullptr;
    std::string out_name;
    if (compress) {
        codec = keldc::find_codec(cli.format);
        if (!codec)
            return msg.error(shown, "format " + cli.format + " is not available in this build"),
                   kExitError;
        const std::string suffix = cli.suffix.empty() ? codec->ext : cli.suffix;
        if (in_place) {
            const std::string has = compressed_suffix(cli, path, suffix);
            if (!has.empty() && !cli.force)
                return msg.warning(path,
                                   "already has the suffix " + has + "; unchanged (use --force)"),
                       kExitWarning;
            out_name = path + suffix;
        }
    } else if (in_place) {
        out_name = decompressed_name(cli, path);
        if (out_name.empty())
            return msg.warning(path, "unknown suffix; ignored (use -o or -c)"), kExitWarning;
    }
    if (!cli.output.empty() && cli.output != "-" && writes) out_name = cli.output;

    keldc::FdSource raw(in.fd);
    // Enough of the start for the magic bytes, and for a gzip header's name (-N).
    std::vector<uint8_t> head(compress ? 16 : 4096);
    head.resize(raw.read_full(head.data(), head.size()));
    if (raw.error()) return msg.error(shown, "read error: " + errno_text(raw.error())), kExitError;
    if (!compress) {
        codec = keldc::detect_codec(head.data(), head.size());
        if (!codec)
            return msg.error(shown, head.empty() ? "unexpected end of file"
                                                 : "not in a known compressed format"),
                   kExitError;
    }
    struct stat meta = in.st;
    if (!compress && cli.restore_name && codec->name == "gzip") {
        // -N: the name and time that the gzip header holds replace those of the .gz file.
        std::string stored;
        uint32_t mtime = 0;
        if (gzip_name_and_time(head, stored, mtime)) {
            if (in_place && !stored.empty()) {
                const size_t slash = path.find_last_of('/');
                out_name =
                    (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) +
                    stored;
            }
            if (mtime) meta.st_mtim = {time_t(mtime), 0};
        }
    }
    PrefixSource src(head, raw);

    // Where the bytes go.
    keldc::Output out;
    int out_fd = -1;
    const struct stat* input_id = in.kind == keldc::InputKind::Regular ? &in.st : nullptr;
    if (to_stdout) {
        if (compress && isatty(STDOUT_FILENO) && !cli.force)
            return msg.error(shown, "compressed data not written to a terminal (use --force)"),
                   kExitError;
        struct stat ost;
        if (input_id && ::fstat(STDOUT_FILENO, &ost) == 0 && S_ISREG(ost.st_mode) &&
            keldc::same_file(ost, *input_id))
            return msg.error(shown, "standard output is the input file; not overwritten"),
                   kExitError;
        out_fd = STDOUT_FILENO;
    } else if (writes) {
        bool exists = false;
        std::string why = keldc::check_target(out_name, input_id, cli.force, exists);
        if (!why.empty()) return msg.error(out_name, why), kExitError;
        why = out.begin(out_name);
        if (!why.empty()) return msg.error(out_name, why), kExitError;
        out_fd = out.fd();
    }

    keldc::FdSink fd_sink(out_fd);
    kel::formats::NullSink null_sink;
    Sink& base_sink = out_fd >= 0 ? static_cast<Sink&>(fd_sink) : null_sink;
    CountingSink sink(base_sink);
    const bool progress_on = !cli.quiet && cli.mode != Cli::Mode::List;
    Progress progress(progress_on, many ? shown + ": " : std::string(),
                      in.kind == keldc::InputKind::Regular ? uint64_t(in.st.st_size) : 0, compress);
    CountingSource counted(src, progress, sink.total);

    Options opt = cli.opt;
    if (compress && !from_stdin && cli.store_name) {
        opt.name = std::filesystem::path(path).filename().string();
        opt.mtime = uint32_t(in.st.st_mtime);
    }
    Status s =
        compress ? codec->compress(counted, sink, opt) : codec->decompress(counted, sink, opt);
    if (raw.error()) s = Status::fail("read error: " + errno_text(raw.error()));
    if (fd_sink.error()) {
        // Name the output and the system's reason.
        const std::string where = to_stdout ? std::string("(stdout)") : out_name;
        return msg.error(where, "write error: " + errno_text(fd_sink.error())), kExitError;
    }
    if (!s.ok) return msg.error(shown, s.error), kExitError;
    int rc = kExitOk;
    if (!s.error.empty()) {
        msg.warning(shown, s.error);
        rc = kExitWarning;
    }
    if (!raw.at_end()) {
        // The codec stopped before the end of the input: read the rest; zeros are padding.
        uint8_t buf[65536];
        bool garbage = false;
        for (size_t n; (n = raw.read(buf, sizeof buf)) > 0;)
            garbage = garbage || std::any_of(buf, buf + n, [](uint8_t b) { return b != 0; });
        if (raw.error())
            return msg.error(shown, "read error: " + errno_text(raw.error())), kExitError;
        if (garbage) {
            msg.warning(shown, "trailing garbage ignored");
            rc = kExitWarning;
        }
    }
    if (out_fd == STDOUT_FILENO) {
        // Data is in the pipe or file; nothing to rename.
    } else if (writes) {
        const std::string why = out.commit(from_stdin ? nullptr : &meta);
        if (!why.empty()) return msg.error(out_name, "write error: " + why), kExitError;
    }

    if (cli.mode == Cli::Mode::List) {
        list_line(
            counted.total, sink.total, codec->name,
            from_stdin
                ? shown
                : (decompressed_name(cli, path).empty() ? path : decompressed_name(cli, path)));
        totals.packed += counted.total, totals.plain += sink.total, ++totals.files;
    }
    if (cli.verbose && !cli.quiet && cli.mode != Cli::Mode::List) {
        const uint64_t plain = compress ? counted.total : sink.total.load(),
                       packed = compress ? sink.total.load() : counted.total;
        if (cli.mode == Cli::Mode::Test) {
            std::fprintf(stderr, "%s: OK (%s)\n", shown.c_str(), codec->name.c_str());
        } else {
            std::fprintf(stderr, "%s: %llu -> %llu bytes, ratio %.3f%s%s\n", shown.c_str(),
                         (unsigned long long)counted.total, (unsigned long long)sink.total,
                         packed ? double(plain) / double(packed) : 0.0,
                         out_name.empty() ? "" : ", wrote ", out_name.c_str());
        }
    }
    if (in_place && !cli.keep) {
        const int e = keldc::remove_input(path, in.st);
        if (e == ESTALE) {
            msg.warning(path, "changed while it was read; not removed");
            rc = kExitWarning;
        } else if (e) {
            // The output is complete; only the removal failed.
            msg.warning(path, "cannot remove the input: " + errno_text(e));
            rc = kExitWarning;
        }
    }
    return rc;
}

// ---- Other commands -------------------------------------------------------------------------

int checksum(const Cli& cli)
{
    int rc = kExitOk;
    std::vector<std::string> files = cli.files.empty() ? std::vector<std::string>{"-"} : cli.files;
    const std::string kind = cli.checksum.empty() ? "crc32" : cli.checksum;
    for (const auto& f : files) {
        keldc::Input in;
        if (f == "-") {
            in.fd = STDIN_FILENO;
        } else if (const int e = keldc::open_input(f, true, in)) {
            msg.error(f, errno_text(e));
            rc = kExitError;
            continue;
        } else if (in.kind == keldc::InputKind::Directory) {
            msg.warning(f, "is a directory; ignored");
            rc = worse(rc, kExitWarning);
            continue;
        }
        keldc::FdSource src(in.fd);
        // The start values differ: Adler-32 begins at 1, and the CRC-32C call works on the raw
        // register, so it is given all ones here and the result is inverted after the loop. The
        // other two start from 0 and are used as returned.
        uint32_t v = kind == "adler32" ? 1u : kind == "crc32c" ? 0xFFFFFFFFu : 0u;
        // Blocks of 1 MiB fit the 32-bit length arguments below, and v carries the state from one
        // block to the next, so the file size is not limited by them.
        std::vector<uint8_t> buf(1 << 20);
        size_t n;
        KelResult r = kelOk;
        while ((n = src.read(buf.data(), buf.size())) > 0 && r == kelOk) {
            if (kind == "adler32")
                r = kelsAdler32_8u(buf.data(), int32_t(n), &v);
            else if (kind == "crc32")
                r = kelsCRC32_8u(buf.data(), int32_t(n), &v);
            else if (kind == "crc32-bz2")
                r = kelsCRC32_BZ2_8u(buf.data(), int32_t(n), &v);
            else
                r = kelsCRC32C_8u(buf.data(), uint32_t(n), &v);
        }
        if (kind == "crc32c") v = ~v;
        if (src.error()) {
            msg.error(f, "read error: " + errno_text(src.error()));
            rc = kExitError;
            continue;
        }
        if (r != kelOk) {
            msg.error(f, "checksum failed");
            rc = kExitError;
            continue;
        }
        std::printf("%08x  %s\n", unsigned(v), f.c_str());
    }
    return rc;
}

// Returns an empty vector both for an empty file and for one that cannot be opened or is not a
// regular file. bench() treats all of these as one error.
std::vector<uint8_t> read_all(const std::string& path)
{
    std::vector<uint8_t> v;
    keldc::Input in;
    if (keldc::open_input(path, true, in) != 0 || in.kind != keldc::InputKind::Regular) return v;
    keldc::FdSource src(in.fd);
    uint8_t buf[65536];
    for (size_t n; (n = src.read(buf, sizeof buf)) > 0;)
        v.insert(v.end(), buf, buf + n);
    return v;
}

// Measures every codec on each file in memory, so disk speed plays no part, and prints a table in
// Markdown form. Each result is also checked by a full round trip.
int bench(const Cli& cli)
{
    std::vector<std::string> files = cli.files;
    if (files.empty()) files.push_back(std::string(KELDC_SAMPLE_DIR) + "/python-docs-sample.txt");
    std::printf("| file | format | level | ratio | compress MB/s | decompress MB/s |\n");
    std::printf("|---|---|---:|---:|---:|---:|\n");
    int rc = kExitOk;
    for (const auto& f : files) {
        auto data = read_all(f);
        if (data.empty()) {
            msg.error(f, "cannot read or empty");
            rc = kExitError;
            continue;
        }
        for (const auto& c : keldc::codecs()) {
            // A codec takes part only if it lists levels for this purpose.
            if (c.bench_levels.empty()) continue;
            for (int level : c.bench_levels) {
                // A fresh copy for each run, so that the level and thread count set here do not
                // carry over. --fastest is switched off because the table is arranged by level.
                Options o = cli.opt;
                o.level = level;
                o.fastest = false;
                if (!cli.threads_given) o.threads = 1; // single-thread speeds unless -T is given
                double best_c = 1e9, best_d = 1e9;
                size_t csize = 0;
                bool ok = true;
                // Three runs, of which the shortest time of each direction is kept. Disturbances
                // by other processes only make a run slower, so the minimum is closer to the real
                // speed than the mean.
                for (int rep = 0; rep < 3 && ok; ++rep) {
                    kel::formats::MemorySource in(data);
                    kel::formats::MemorySink comp;
                    auto t0 = std::chrono::steady_clock::now();
                    Status s = c.compress(in, comp, o);
                    auto t1 = std::chrono::steady_clock::now();
                    kel::formats::MemorySource cin(comp.bytes);
                    kel::formats::MemorySink back;
                    // After a failed compression the decoder is not run on incomplete data; its
                    // status is taken over so that the test below sees one failure.
                    Status d = s.ok ? c.decompress(cin, back, o) : s;
                    auto t2 = std::chrono::steady_clock::now();
                    if (!s.ok || !d.ok || back.bytes != data) {
                        msg.error(f, c.name + " round trip failed: " + (s.ok ? d.error : s.error));
                        ok = false;
                        rc = kExitError;
                        break;
                    }
                    csize = comp.bytes.size();
                    best_c = std::min(best_c, std::chrono::duration<double>(t1 - t0).count());
                    best_d = std::min(best_d, std::chrono::duration<double>(t2 - t1).count());
                }
                // Leaves out the row for this level and goes on with the next one; the exit code
                // already records the error.
                if (!ok) continue;
                std::printf("| %s | %s | %d | %.3f | %.1f | %.1f |\n",
                            std::filesystem::path(f).filename().string().c_str(), c.name.c_str(),
                            level, double(data.size()) / double(csize),
                            double(data.size()) / 1e6 / best_c, double(data.size()) / 1e6 / best_d);
                std::fflush(stdout);
            }
        }
    }
    return rc;
}

// The folder of the drop-in libraries: $KELDC_COMPAT_DIR, else compat/lib next to this program
// (the build tree), else ../lib/keldc/compat from it (an install).
std::string compat_dir(std::string& tried)
{
    auto is_dir = [](const std::string& p) {
        struct stat st;
        return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    };
    // Once the variable is set to something, the other places are not tried, so a mistyped folder
    // is reported and not quietly replaced by another set of libraries. An empty value counts as
    // not set.
    if (const char* env = std::getenv("KELDC_COMPAT_DIR"); env && *env) {
        tried = std::string("KELDC_COMPAT_DIR=") + env;
        return is_dir(env) ? std::string(env) : std::string();
    }
    char exe[PATH_MAX + 1];
    // The link leads to the real program file even when it was started through PATH or a symbolic
    // link. readlink adds no terminating zero, which is why the buffer has one byte more than the
    // length given.
    const ssize_t n = ::readlink("/proc/self/exe", exe, PATH_MAX);
    if (n <= 0) return {};
    exe[n] = 0;
    const std::string dir = std::filesystem::path(exe).parent_path().string();
    const std::string build = dir + "/compat/lib", installed = dir + "/../lib/keldc/compat";
    tried = build + " and " + installed;
    if (is_dir(build)) return build;
    // Resolves the ".." so that the library path contains the plain folder name.
    if (is_dir(installed)) return std::filesystem::weakly_canonical(installed).string();
    return {};
}

int exec_command(const Cli& cli)
{
    std::string tried;
    const std::string dir = compat_dir(tried);
    if (dir.empty()) {
        std::fprintf(stderr, "keldc: exec: no folder of compatibility libraries (tried %s)\n",
                     tried.c_str());
        return kExitError;
    }
    const char* old = std::getenv("LD_LIBRARY_PATH");
    // The folder goes first so that its libraries are found before those of the same name
    // elsewhere. An empty old value is not appended, because the dynamic loader reads an empty
    // entry as the current folder.
    const std::string path = old && *old ? dir + ":" + old : dir;
    ::setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    std::vector<char*> argv;
    // The pointers refer to the strings in cli.command, which stay alive because execvp either
    // replaces the process or returns here. execvp does not change the strings, so removing const
    // is harmless.
    for (const auto& a : cli.command)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    // Reached only if execvp failed. errno is saved first, since the output call may change it.
    const int e = errno;
    std::fprintf(stderr, "keldc: exec: %s: %s\n", cli.command[0].c_str(), std::strerror(e));
    // The convention of the shells: 127 when the command was not found, 126 when it was found but
    // could not be run.
    return e == ENOENT ? 127 : 126;
}

} // namespace

int main(int argc, char** argv)
{
    Cli cli;
    int rc = parse(argc, argv, cli);
    // Help, version and usage errors are finished here; -1 is the only value that means go on.
    if (rc >= 0) return rc;
    if (cli.mode == Cli::Mode::Exec) return exec_command(cli);
    if (cli.mode == Cli::Mode::Checksum) return checksum(cli);
    if (cli.mode == Cli::Mode::Bench) return bench(cli);
    // Only the modes below can have a temporary file, so the other commands keep the normal signal
    // behaviour. The handlers have to be in place before process() creates the first output.
    keldc::install_signal_handlers();
    // Done before the checks below, so an empty command line is handled as one input named "-".
    if (cli.files.empty()) cli.files.push_back("-");
    if (!cli.output.empty() && cli.files.size() > 1) return usage_error("-o takes one input file");
    // dims_arg() refuses 0, so nx is 0 only when --dims was not given. The dimensions are needed
    // for compression alone.
    if (cli.mode == Cli::Mode::Compress && cli.format == "zfp" && cli.opt.nx == 0)
        return usage_error("zfp needs --dims NXxNYxNZ");
    ListTotals totals;
    if (cli.mode == Cli::Mode::List)
        std::printf("%12s %12s %7s %-6s %s\n", "compressed", "uncompressed", "saved", "format",
                    "name");
    int worst = kExitOk;
    // A single folder with -r can also stand for many files, so the progress line then shows the
    // names too.
    const bool many = cli.files.size() > 1 || cli.recursive;
    for (const auto& f : cli.files)
        worst = worse(worst, process(cli, f, many, totals));
    // A sum for one file would only repeat its line. Files that failed are not in the totals.
    if (cli.mode == Cli::Mode::List && totals.files > 1)
        list_line(totals.packed, totals.plain, "", "(totals)");
    // Table lines may still be in the buffer, and a full disk or closed pipe shows up only when
    // they are written. Without this test such a loss would end with exit code 0.
    if (std::fflush(stdout) != 0) worst = kExitError;
    return worst;
}
