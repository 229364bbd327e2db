// Every file the keldc command opens for reading and every file it writes goes through here, so
// the rules that keep the user's data safe hold in one place:
//  - an input is opened once, without blocking on FIFOs and, where asked, without following a
//    symbolic link; what was opened is identified by its device and inode;
//  - an output is written to a new private temporary file next to its target, synced and
//    renamed over the target only when complete; a signal or an error removes the temporary;
//  - an output that is the input itself (also through a link) or a special file is refused;
//  - the input is removed only after the output is durably in place.
#pragma once

#include "stream.hpp"

#include <cstdint>
#include <string>
#include <sys/stat.h>

namespace keldc {

// Reads a file descriptor; remembers the first read error.
class FdSource final : public kel::formats::Source {
  public:
    explicit FdSource(int fd) : fd_(fd) {}
    size_t read(uint8_t* buf, size_t n) override;
    int error() const { return errno_; }
    bool at_end() const { return eof_; }

  private:
    int fd_;
    int errno_ = 0;
    bool eof_ = false;
};

// Writes a file descriptor; remembers the first write error.
class FdSink final : public kel::formats::Sink {
  public:
    explicit FdSink(int fd) : fd_(fd) {}
    bool write(const uint8_t* buf, size_t n) override;
    int error() const { return errno_; }

  private:
    int fd_;
    int errno_ = 0;
};

// Installs the handlers for SIGINT, SIGTERM, SIGHUP and SIGPIPE that remove the temporary file
// being written (if any) and then end the process by the same signal.
void install_signal_handlers();

enum class InputKind { Regular, Directory, Other };

struct Input {
    int fd = -1;
    struct stat st {};
    InputKind kind = InputKind::Other;
    ~Input();
};

// Opens `path` for reading. `follow_links` false (an input to be replaced) refuses a symbolic
// link (ELOOP) and does not open special files at all (kind Other). Returns 0 or an errno value.
int open_input(const std::string& path, bool follow_links, Input& in);

// An output file under construction. begin() creates `.NAME.keldc-XXXXXX` in the target's
// folder (exclusively, mode 0600); commit() syncs it, gives it the metadata, renames it over the
// target and syncs the folder; abandon() (and the destructor) remove it.
class Output {
  public:
    Output() = default;
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;
    ~Output() { abandon(); }

    // Returns an empty string or the reason the output cannot be written.
    std::string begin(const std::string& target);
    int fd() const { return fd_; }
    // meta: the file whose mode, owner and times the output takes (null: the mode of a new file).
    // Returns an empty string or the reason.
    std::string commit(const struct stat* meta);
    void abandon();
    const std::string& temp_name() const { return temp_; }

  private:
    std::string target_, temp_;
    int fd_ = -1;
};

// Checks that `target` may be replaced by a new file: not the input (device and inode, also
// through symbolic and hard links), not a directory or special file, and not existing unless
// `force`. `input` may be null (standard input). Returns an empty string or the reason, and sets
// `exists` when the target exists.
std::string check_target(const std::string& target, const struct stat* input, bool force,
                         bool& exists);

// True when the descriptor is the file `st` describes.
bool same_file(const struct stat& a, const struct stat& b);

// Removes the input after its output is in place, only if `path` still names the file that was
// read. Returns 0 or an errno value.
int remove_input(const std::string& path, const struct stat& read_st);

} // namespace keldc
