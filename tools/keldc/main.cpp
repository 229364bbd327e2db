// keldc: compress, decompress, test and checksum files with the kelDC library.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "codecs.hpp"
#include "keldc.h"

namespace {

using keldc::Codec;
using keldc::Options;
using kel::formats::Sink;
using kel::formats::Source;
using kel::formats::Status;

constexpr int kExitOk = 0, kExitError = 1, kExitWarning = 2;

const char* const kUsage =
    "Usage: keldc [compress] [-f FORMAT] [-1..-9 | --level N] [-T N] [-k] [-c] [-o OUT] FILE...\n"
    "       keldc decompress|-d [-k] [-c] [-o OUT] FILE...\n"
    "       keldc test|-t FILE...\n"
    "       keldc checksum --adler32|--crc32|--crc32c|--crc32-bz2 FILE...\n"
    "       keldc bench [FILE...]\n"
    "       keldc --version | --help\n"
    "\n"
    "Compresses or decompresses FILEs in place (FILE becomes FILE.gz and so on, and the input is\n"
    "removed unless -k is given). With no FILE, or when FILE is -, reads standard input and\n"
    "writes standard output. The format of compressed input is found from its magic bytes.\n"
    "\n"
    "  -f, --format FORMAT  output format: gzip zlib bzip2 lz4 lzo zfp (default gzip)\n"
    "  -1 .. -9, --level N  compression level (lz4: 1 fast, 2-12 high compression)\n"
    "      --fastest        gzip/zlib: the one-pass fastest encoder\n"
    "  -T, --threads N      work on N threads: compress independent blocks (the output is the\n"
    "                       same for every N), decompress .bz2 files and LZ4 frames of\n"
    "                       independent blocks\n"
    "  -k, --keep           keep the input files\n"
    "  -c, --stdout         write to standard output\n"
    "  -o, --output OUT     write to OUT\n"
    "      --force          overwrite existing output files\n"
    "  -q, --quiet          no progress bar or warnings\n"
    "  -v, --verbose        report ratios\n"
    "      --dims NXxNYxNZ  zfp: dimensions of the float32 array\n"
    "      --rate R | --precision P | --accuracy A   zfp: coding mode\n"
    "      --block-checksum, --no-content-checksum   lz4 frame options\n"
    "\n"
    "Exit status: 0 success, 1 error, 2 warning.\n";

struct Cli {
    enum class Mode { Compress, Decompress, Test, Checksum, Bench } mode = Mode::Compress;
    std::string format = "gzip";
    Options opt;
    bool keep = false, to_stdout = false, force = false, quiet = false, verbose = false;
    std::string output;
    std::string checksum;
    std::vector<std::string> files;
};

bool stderr_is_tty() { return isatty(fileno(stderr)) != 0; }

// Counts bytes flowing through and draws a progress bar on a terminal after the first second.
class Progress {
public:
    Progress(bool enabled, uint64_t total) : enabled_(enabled && stderr_is_tty()), total_(total) {}
    ~Progress()
    {
        if (drawn_) std::fprintf(stderr, "\r%60s\r", "");
    }
    void update(uint64_t in, uint64_t out)
    {
        if (!enabled_) return;
        auto now = std::chrono::steady_clock::now();
        double t = std::chrono::duration<double>(now - start_).count();
        if (t < 1.0 || std::chrono::duration<double>(now - last_).count() < 0.2) return;
        last_ = now;
        drawn_ = true;
        double mbs = double(in) / 1e6 / t;
        if (total_ > 0)
            std::fprintf(stderr, "\r%5.1f%%  %8.1f MB  %7.1f MB/s  ratio %.3f ",
                         100.0 * double(in) / double(total_), double(in) / 1e6, mbs,
                         out ? double(in) / double(out) : 0.0);
        else
            std::fprintf(stderr, "\r%8.1f MB  %7.1f MB/s  ratio %.3f ", double(in) / 1e6, mbs,
                         out ? double(in) / double(out) : 0.0);
        std::fflush(stderr);
    }

private:
    bool enabled_;
    uint64_t total_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now(), last_{};
};

class CountingSource final : public Source {
public:
    CountingSource(Source& s, Progress& p, const uint64_t& out) : s_(s), p_(p), out_(out) {}
    size_t read(uint8_t* buf, size_t n) override
    {
        size_t r = s_.read(buf, n);
        total += r;
        p_.update(total, out_);
        return r;
    }
    uint64_t total = 0;

private:
    Source& s_;
    Progress& p_;
    const uint64_t& out_;
};

class CountingSink final : public Sink {
public:
    explicit CountingSink(Sink& s) : s_(s) {}
    bool write(const uint8_t* buf, size_t n) override
    {
        total += n;
        return s_.write(buf, n);
    }
    uint64_t total = 0;

private:
    Sink& s_;
};

// Replays the bytes read for format detection before the rest of the stream.
class PrefixSource final : public Source {
public:
    PrefixSource(std::vector<uint8_t> head, Source& rest) : head_(std::move(head)), rest_(rest) {}
    size_t read(uint8_t* buf, size_t n) override
    {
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

void error(const std::string& file, const std::string& why)
{
    std::fprintf(stderr, "keldc: %s: %s\n", file.c_str(), why.c_str());
}

bool parse_dims(const std::string& s, Options& o)
{
    return std::sscanf(s.c_str(), "%dx%dx%d", &o.nx, &o.ny, &o.nz) == 3 && o.nx > 0 && o.ny > 0 && o.nz > 0;
}

// Returns -1 to continue, or an exit code.
int parse(int argc, char** argv, Cli& cli)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    size_t i = 0;
    if (i < args.size()) {
        const std::string& a = args[i];
        if (a == "compress") cli.mode = Cli::Mode::Compress, ++i;
        else if (a == "decompress") cli.mode = Cli::Mode::Decompress, ++i;
        else if (a == "test") cli.mode = Cli::Mode::Test, ++i;
        else if (a == "checksum") cli.mode = Cli::Mode::Checksum, ++i;
        else if (a == "bench") cli.mode = Cli::Mode::Bench, ++i;
    }
    bool only_files = false;
    auto value = [&](const std::string& name) -> const char* {
        if (i + 1 >= args.size()) {
            std::fprintf(stderr, "keldc: option %s needs a value\n", name.c_str());
            return nullptr;
        }
        return args[++i].c_str();
    };
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_files || a == "-" || a.empty() || a[0] != '-') {
            cli.files.push_back(a);
            continue;
        }
        if (a == "--") only_files = true;
        else if (a == "--help" || a == "-h") return std::fputs(kUsage, stdout), kExitOk;
        else if (a == "--list-formats") {
            for (const auto& c : keldc::codecs()) std::printf("%s\n", c.name.c_str());
            return kExitOk;
        }
        else if (a == "--version" || a == "-V") {
            const KelLibraryVersion* v = keldcGetLibVersion();
            std::printf("keldc %d.%d.%d (%s, %s, revision 0x%08x, built %s)\n", v->versionMajor,
                        v->versionMinor, v->versionPatch, v->nameText, v->versionText,
                        unsigned(v->revision), v->buildDateText);
            return kExitOk;
        } else if (a == "-d" || a == "--decompress") cli.mode = Cli::Mode::Decompress;
        else if (a == "-t" || a == "--test") cli.mode = Cli::Mode::Test;
        else if (a == "-z" || a == "--compress") cli.mode = Cli::Mode::Compress;
        else if (a == "-k" || a == "--keep") cli.keep = true;
        else if (a == "-c" || a == "--stdout") cli.to_stdout = true;
        else if (a == "--force") cli.force = true;
        else if (a == "-q" || a == "--quiet") cli.quiet = true;
        else if (a == "-v" || a == "--verbose") cli.verbose = true;
        else if (a == "--fastest") cli.opt.fastest = true, cli.opt.level = 1;
        else if (a == "--block-checksum") cli.opt.block_checksum = true;
        else if (a == "--no-content-checksum") cli.opt.content_checksum = false;
        else if (a == "--adler32" || a == "--crc32" || a == "--crc32c" || a == "--crc32-bz2") cli.checksum = a.substr(2);
        else if (a == "-f" || a == "--format") {
            // -f names a format when a format name follows; alone it means --force, as in gzip.
            if (i + 1 < args.size() && (keldc::find_codec(args[i + 1]) || args[i + 1] == "gzip" ||
                                        args[i + 1] == "zlib" || args[i + 1] == "bzip2" ||
                                        args[i + 1] == "lz4" || args[i + 1] == "lzo" || args[i + 1] == "zfp"))
                cli.format = args[++i];
            else if (a == "-f") cli.force = true;
            else return std::fprintf(stderr, "keldc: --format needs a format name\n"), kExitError;
        } else if (a == "-o" || a == "--output") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.output = v;
        } else if (a == "-T" || a == "--threads") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.opt.threads = std::atoi(v);
            if (cli.opt.threads == 0) cli.opt.threads = int(std::max(1u, std::thread::hardware_concurrency()));
            if (cli.opt.threads < 1) return std::fprintf(stderr, "keldc: bad thread count %s\n", v), kExitError;
        } else if (a == "--level") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.opt.level = std::atoi(v);
        } else if (a == "--dims") {
            const char* v = value(a);
            if (!v || !parse_dims(v, cli.opt)) return std::fprintf(stderr, "keldc: --dims needs NXxNYxNZ\n"), kExitError;
        } else if (a == "--rate") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.opt.rate = std::atof(v);
        } else if (a == "--precision") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.opt.precision = std::atoi(v);
        } else if (a == "--accuracy") {
            const char* v = value(a);
            if (!v) return kExitError;
            cli.opt.accuracy = std::atof(v);
        } else if (a.size() >= 2 && a[0] == '-' && a[1] != '-') {
            // Bundled short options: -dk, -9c, -T4 ...
            for (size_t k = 1; k < a.size(); ++k) {
                char ch = a[k];
                if (ch >= '1' && ch <= '9') cli.opt.level = ch - '0';
                else if (ch == 'd') cli.mode = Cli::Mode::Decompress;
                else if (ch == 't') cli.mode = Cli::Mode::Test;
                else if (ch == 'z') cli.mode = Cli::Mode::Compress;
                else if (ch == 'k') cli.keep = true;
                else if (ch == 'c') cli.to_stdout = true;
                else if (ch == 'q') cli.quiet = true;
                else if (ch == 'v') cli.verbose = true;
                else if (ch == 'f') cli.force = true;
                else if (ch == 'T' && k + 1 < a.size()) {
                    cli.opt.threads = std::max(1, std::atoi(a.c_str() + k + 1));
                    break;
                } else return std::fprintf(stderr, "keldc: unknown option -%c\n%s", ch, kUsage), kExitError;
            }
        } else {
            std::fprintf(stderr, "keldc: unknown option %s\n%s", a.c_str(), kUsage);
            return kExitError;
        }
    }
    return -1;
}

bool exists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// One file (or standard input) through the mode's work. Returns an exit code.
int process(const Cli& cli, const std::string& file)
{
    const bool from_stdin = file == "-";
    std::FILE* in = from_stdin ? stdin : std::fopen(file.c_str(), "rb");
    if (!in) return error(file, std::strerror(errno)), kExitError;
    struct stat st{};
    uint64_t in_size = 0;
    Options opt = cli.opt;
    if (!from_stdin) {
        if (::fstat(fileno(in), &st) == 0) {
            if (S_ISDIR(st.st_mode)) {
                std::fclose(in);
                return error(file, "is a directory"), kExitWarning;
            }
            in_size = uint64_t(st.st_size);
            opt.mtime = uint32_t(st.st_mtime);
        }
        opt.name = std::filesystem::path(file).filename().string();
    }
    kel::formats::FileSource raw(in);

    // Pick the codec and the output name.
    const Codec* codec = nullptr;
    std::vector<uint8_t> head(16);
    head.resize(raw.read_full(head.data(), head.size()));
    PrefixSource src(head, raw);
    std::string out_name;
    if (cli.mode == Cli::Mode::Compress) {
        codec = keldc::find_codec(cli.format);
        if (!codec) {
            if (!from_stdin) std::fclose(in);
            return error(file, "format " + cli.format + " is not available in this build"), kExitError;
        }
        out_name = from_stdin ? "-" : file + codec->ext;
    } else {
        codec = keldc::detect_codec(head.data(), head.size());
        if (!codec) {
            if (!from_stdin) std::fclose(in);
            return error(file, head.empty() ? "unexpected end of file" : "not in a known compressed format"), kExitError;
        }
        if (from_stdin) {
            out_name = "-";
        } else if (file.size() > codec->ext.size() &&
                   file.compare(file.size() - codec->ext.size(), codec->ext.size(), codec->ext) == 0) {
            out_name = file.substr(0, file.size() - codec->ext.size());
        } else if (cli.mode == Cli::Mode::Decompress && !cli.to_stdout && cli.output.empty()) {
            std::fclose(in);
            return error(file, "unknown suffix, use -o or -c"), kExitWarning;
        }
    }
    if (cli.to_stdout || cli.mode == Cli::Mode::Test) out_name = "-";
    if (!cli.output.empty() && cli.mode != Cli::Mode::Test) out_name = cli.output;

    std::FILE* out = nullptr;
    bool out_is_file = false;
    kel::formats::NullSink null_sink;
    if (cli.mode != Cli::Mode::Test) {
        if (out_name == "-") {
            out = stdout;
            if (cli.mode == Cli::Mode::Compress && isatty(fileno(stdout)) && !cli.force) {
                if (!from_stdin) std::fclose(in);
                return error(file, "compressed data not written to a terminal (use --force)"), kExitError;
            }
        } else {
            if (exists(out_name) && !cli.force) {
                if (!from_stdin) std::fclose(in);
                return error(out_name, "already exists; not overwritten (use --force)"), kExitError;
            }
            out = std::fopen(out_name.c_str(), "wb");
            if (!out) {
                if (!from_stdin) std::fclose(in);
                return error(out_name, std::strerror(errno)), kExitError;
            }
            out_is_file = true;
        }
    }
    kel::formats::FileSink file_sink(out ? out : stdout);
    Sink& base_sink = cli.mode == Cli::Mode::Test ? static_cast<Sink&>(null_sink) : file_sink;
    CountingSink sink(base_sink);
    Progress progress(!cli.quiet, in_size);
    CountingSource counted(src, progress, sink.total);

    Status s = cli.mode == Cli::Mode::Compress ? codec->compress(counted, sink, opt)
                                               : codec->decompress(counted, sink, opt);
    if (s.ok && !from_stdin && raw.failed()) s = Status::fail("read error");
    if (!from_stdin) std::fclose(in);
    if (out_is_file) {
        if (std::fclose(out) != 0 && s.ok) s = Status::fail("write error");
    } else if (out) {
        std::fflush(out);
    }
    if (!s.ok) {
        if (out_is_file) std::remove(out_name.c_str());
        return error(file, s.error), kExitError;
    }
    if (out_is_file) {
        ::chmod(out_name.c_str(), st.st_mode & 07777);
    }
    if (cli.verbose && !cli.quiet) {
        const uint64_t a = cli.mode == Cli::Mode::Compress ? counted.total : sink.total;
        const uint64_t b = cli.mode == Cli::Mode::Compress ? sink.total : counted.total;
        std::fprintf(stderr, "%s: %llu -> %llu bytes, ratio %.3f\n", file.c_str(),
                     (unsigned long long)counted.total, (unsigned long long)sink.total,
                     b ? double(a) / double(b) : 0.0);
    }
    if (cli.mode == Cli::Mode::Test && cli.verbose) std::fprintf(stderr, "%s: OK\n", file.c_str());
    if (!from_stdin && out_is_file && !cli.keep && !cli.to_stdout && cli.output.empty())
        std::remove(file.c_str());
    return kExitOk;
}

int checksum(const Cli& cli)
{
#if !KELDC_HAVE_FAMILY_CHECKSUM
    (void)cli;
    std::fprintf(stderr, "keldc: this build has no checksums\n");
    return kExitError;
#else
    int rc = kExitOk;
    std::vector<std::string> files = cli.files.empty() ? std::vector<std::string>{"-"} : cli.files;
    const std::string kind = cli.checksum.empty() ? "crc32" : cli.checksum;
    for (const auto& f : files) {
        std::FILE* in = f == "-" ? stdin : std::fopen(f.c_str(), "rb");
        if (!in) {
            error(f, std::strerror(errno));
            rc = kExitError;
            continue;
        }
        uint32_t v = kind == "adler32" ? 1u : kind == "crc32c" ? 0xFFFFFFFFu : 0u;
        std::vector<uint8_t> buf(1 << 20);
        size_t n;
        KelResult r = kelOk;
        while ((n = std::fread(buf.data(), 1, buf.size(), in)) > 0 && r == kelOk) {
            if (kind == "adler32") r = kelsAdler32_8u(buf.data(), int32_t(n), &v);
            else if (kind == "crc32") r = kelsCRC32_8u(buf.data(), int32_t(n), &v);
            else if (kind == "crc32-bz2") r = kelsCRC32_BZ2_8u(buf.data(), int32_t(n), &v);
            else r = kelsCRC32C_8u(buf.data(), uint32_t(n), &v);
        }
        if (kind == "crc32c") v = ~v;
        if (f != "-") std::fclose(in);
        if (r != kelOk) {
            error(f, "checksum failed");
            rc = kExitError;
            continue;
        }
        std::printf("%08x  %s\n", unsigned(v), f.c_str());
    }
    return rc;
#endif
}

std::vector<uint8_t> read_all(const std::string& path)
{
    std::vector<uint8_t> v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return v;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) v.insert(v.end(), buf, buf + n);
    std::fclose(f);
    return v;
}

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
            error(f, "cannot read or empty");
            rc = kExitError;
            continue;
        }
        for (const auto& c : keldc::codecs()) {
            if (c.bench_levels.empty()) continue;
            for (int level : c.bench_levels) {
                Options o = cli.opt;
                o.level = level;
                double best_c = 1e9, best_d = 1e9;
                size_t csize = 0;
                bool ok = true;
                for (int rep = 0; rep < 3 && ok; ++rep) {
                    kel::formats::MemorySource in(data);
                    kel::formats::MemorySink comp;
                    auto t0 = std::chrono::steady_clock::now();
                    Status s = c.compress(in, comp, o);
                    auto t1 = std::chrono::steady_clock::now();
                    kel::formats::MemorySource cin(comp.bytes);
                    kel::formats::MemorySink back;
                    Status d = s.ok ? c.decompress(cin, back, o) : s;
                    auto t2 = std::chrono::steady_clock::now();
                    if (!s.ok || !d.ok || back.bytes != data) {
                        error(f, c.name + " round trip failed: " + (s.ok ? d.error : s.error));
                        ok = false;
                        rc = kExitError;
                        break;
                    }
                    csize = comp.bytes.size();
                    best_c = std::min(best_c, std::chrono::duration<double>(t1 - t0).count());
                    best_d = std::min(best_d, std::chrono::duration<double>(t2 - t1).count());
                }
                if (!ok) continue;
                std::printf("| %s | %s | %d | %.3f | %.1f | %.1f |\n",
                            std::filesystem::path(f).filename().string().c_str(), c.name.c_str(), level,
                            double(data.size()) / double(csize), double(data.size()) / 1e6 / best_c,
                            double(data.size()) / 1e6 / best_d);
                std::fflush(stdout);
            }
        }
    }
    return rc;
}

} // namespace

int main(int argc, char** argv)
{
    Cli cli;
    int rc = parse(argc, argv, cli);
    if (rc >= 0) return rc;
    if (cli.mode == Cli::Mode::Checksum) return checksum(cli);
    if (cli.mode == Cli::Mode::Bench) return bench(cli);
    if (cli.files.empty()) cli.files.push_back("-");
    if (!cli.output.empty() && cli.files.size() > 1) {
        std::fprintf(stderr, "keldc: -o takes one input file\n");
        return kExitError;
    }
    int worst = kExitOk;
    for (const auto& f : cli.files) {
        int r = process(cli, f);
        if (r == kExitError || (r == kExitWarning && worst == kExitOk)) worst = r;
    }
    return worst;
}
