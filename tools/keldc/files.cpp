#include "files.hpp"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

namespace keldc {
namespace {

// The temporary file being written, for the signal handlers. It is set and cleared with the
// handled signals blocked, so a handler sees either no name or a whole one.
char g_temp_path[PATH_MAX + 1];
volatile sig_atomic_t g_have_temp = 0;
const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

extern "C" void on_signal(int sig)
{
    // Only async-signal-safe calls here: unlink, sigaction, raise.
    if (g_have_temp) ::unlink(g_temp_path);
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = SIG_DFL;
    ::sigaction(sig, &sa, nullptr);
    ::raise(sig);
}

class BlockSignals {
  public:
    BlockSignals()
    {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals)
            sigaddset(&set, s);
        ::pthread_sigmask(SIG_BLOCK, &set, &old_);
    }
    ~BlockSignals() { ::pthread_sigmask(SIG_SETMASK, &old_, nullptr); }

  private:
    sigset_t old_;
};

void clear_temp()
{
    BlockSignals b;
    g_have_temp = 0;
    g_temp_path[0] = 0;
}

std::string folder_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

std::string base_of(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

mode_t current_umask()
{
    static const mode_t mask = [] {
        const mode_t m = ::umask(077);
        ::umask(m);
        return m;
    }();
    return mask;
}

} // namespace

size_t FdSource::read(uint8_t* buf, size_t n)
{
    if (errno_ || eof_) return 0;
    for (;;) {
        const ssize_t r = ::read(fd_, buf, n);
        if (r > 0) return size_t(r);
        if (r == 0) {
            eof_ = true;
            return 0;
        }
        if (errno == EINTR) continue;
        errno_ = errno;
        return 0;
    }
}

bool FdSink::write(const uint8_t* buf, size_t n)
{
    if (errno_) return false;
    while (n > 0) {
        const ssize_t r = ::write(fd_, buf, n);
        if (r < 0) {
            if (errno == EINTR) continue;
            errno_ = errno;
            return false;
        }
        buf += r;
        n -= size_t(r);
    }
    return true;
}

void install_signal_handlers()
{
    (void)current_umask(); // read once, before any thread starts
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int s : kSignals)
        sigaddset(&sa.sa_mask, s);
    for (int s : kSignals) {
        struct sigaction old;
        // A signal ignored by the caller (nohup, a shell's trap '' ...) stays ignored.
        if (::sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
        ::sigaction(s, &sa, nullptr);
    }
}

Input::~Input()
{
    if (fd > 2) ::close(fd);
}

int open_input(const std::string& path, bool follow_links, Input& in)
{
    if (!follow_links) {
        // Look before opening: a device or FIFO is not even opened when it is to be skipped.
        struct stat lst;
        if (::lstat(path.c_str(), &lst) != 0) return errno;
        if (S_ISLNK(lst.st_mode)) return ELOOP;
        if (!S_ISREG(lst.st_mode) && !S_ISDIR(lst.st_mode)) {
            in.st = lst;
            in.kind = InputKind::Other;
            return 0;
        }
    }
    // In place, the open does not wait for a FIFO's writer (nor for a device); an input that
    // is read anyway (-c, -o, -t) opens as cat would open it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC |
                                            (follow_links ? 0 : O_NOFOLLOW | O_NONBLOCK));
    if (fd < 0) return errno;
    in.fd = fd;
    if (::fstat(fd, &in.st) != 0) return errno;
    in.kind = S_ISREG(in.st.st_mode)   ? InputKind::Regular
              : S_ISDIR(in.st.st_mode) ? InputKind::Directory
                                       : InputKind::Other;
    // Reads block as usual from here on.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return 0;
}

bool same_file(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string check_target(const std::string& target, const struct stat* input, bool force,
                         bool& exists)
{
    exists = false;
    struct stat lst;
    if (::lstat(target.c_str(), &lst) != 0) {
        if (errno == ENOENT) return {};
        return std::strerror(errno);
    }
    exists = true;
    if (S_ISDIR(lst.st_mode)) return "is a directory";
    if (input && same_file(lst, *input))
        return "is the input file (the same file through a hard link); not overwritten";
    if (S_ISLNK(lst.st_mode)) {
        struct stat st;
        if (input && ::stat(target.c_str(), &st) == 0 && same_file(st, *input))
            return "is a symbolic link to the input file; not overwritten";
    } else if (!S_ISREG(lst.st_mode)) {
        return "is not a regular file; not replaced";
    }
    if (!force) return "already exists; not overwritten (use --force)";
    return {};
}

std::string Output::begin(const std::string& target)
{
    abandon();
    target_ = target;
    std::string base = base_of(target);
    if (base.size() > 200) base.resize(200); // room for the decoration within NAME_MAX
    std::string temp = folder_of(target) + "/." + base + ".keldc-XXXXXX";
    if (temp.size() > PATH_MAX) return std::strerror(ENAMETOOLONG);
    std::string buf = temp;
    {
        // Registered before the name exists, so that no signal can leave it behind.
        BlockSignals b;
        const int fd = ::mkostemp(buf.data(), O_CLOEXEC); // O_EXCL, mode 0600
        if (fd < 0) {
            const int e = errno;
            return "cannot create a temporary file in " + folder_of(target) + ": " +
                   std::strerror(e);
        }
        std::memcpy(g_temp_path, buf.c_str(), buf.size() + 1);
        g_have_temp = 1;
        fd_ = fd;
    }
    temp_ = buf;
    return {};
}

std::string Output::commit(const struct stat* meta)
{
    if (fd_ < 0) return "no output";
    std::string why;
    if (meta) {
        mode_t mode = meta->st_mode & 07777;
        if (::fchown(fd_, meta->st_uid, meta->st_gid) != 0) {
            // Not the owner: keep ours, take the group where allowed, and no set-id bits.
            ::fchown(fd_, uid_t(-1), meta->st_gid);
            mode &= ~mode_t(06000);
        }
        ::fchmod(fd_, mode);
        const struct timespec times[2] = {meta->st_atim, meta->st_mtim};
        ::futimens(fd_, times);
    } else {
        ::fchmod(fd_, 0666 & ~current_umask());
    }
    if (::fsync(fd_) != 0) why = std::strerror(errno);
    if (::close(fd_) != 0 && why.empty()) why = std::strerror(errno);
    fd_ = -1;
    if (why.empty() && ::rename(temp_.c_str(), target_.c_str()) != 0) why = std::strerror(errno);
    if (!why.empty()) {
        abandon();
        return why;
    }
    clear_temp();
    temp_.clear();
    // The new name is durable once the folder is synced.
    const int dfd = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return {};
}

void Output::abandon()
{
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temp_.empty()) {
        ::unlink(temp_.c_str());
        clear_temp();
        temp_.clear();
    }
}

int remove_input(const std::string& path, const struct stat& read_st)
{
    struct stat lst, st;
    if (::lstat(path.c_str(), &lst) != 0) return errno;
    const bool same =
        same_file(lst, read_st) ||
        (S_ISLNK(lst.st_mode) && ::stat(path.c_str(), &st) == 0 && same_file(st, read_st));
    if (!same) return ESTALE;
    if (::unlink(path.c_str()) != 0) return errno;
    const int dfd = ::open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

} // namespace keldc
