// The gzip file functions: gzip members read through inflate (several members and files that
// are not gzip at all are read as zlib reads them), written through deflate.
#include "zlib_internal.hpp"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kel::zcompat {
namespace {

// Stored in GzState::mode. gz_of accepts a handle only if it holds kRead or kWrite, and kNone
// passed as the wanted mode means that either will do.
enum GzMode { kNone = 0, kRead = 7247, kWrite = 31153 };
// What gz_fetch does next when reading: inspect the input for a header, pass bytes through
// unchanged, or inflate a member. gz_look moves it on from kLook, and gz_decomp returns it to
// kLook when a member ends.
enum How { kLook = 0, kCopy = 1, kGzip = 2 };

// One open file, handed to callers as an opaque gzFile. In read mode, file bytes land in `in`, and
// x.next/x.have describe the output not yet delivered from `out`. In write mode,
// strm.next_in/avail_in describe input not yet compressed, and x.next marks the first compressed
// byte not yet written to fd. x.pos counts uncompressed bytes in both modes.
struct GzState {
    gzFile_s x; // first: the gzgetc macro of clients reads it
    int mode;
    int fd;
    char* path;
    unsigned size; // buffer size, 0 until the buffers exist
    // Size to allocate on first use. Reading takes want bytes for `in` and twice that for `out`;
    // writing takes twice want for `in` and want for `out`, or no `out` at all when direct.
    unsigned want;
    unsigned char* in;
    unsigned char* out;
    int direct;
    int how;
    z_off64_t start;
    // Set once read() reports the end of the file. Bytes may still wait in strm.avail_in or
    // x.have, so it does not mean that the caller has seen everything; `past` records that.
    int eof;
    int past;
    int level;
    int strategy;
    // Set after a Z_FINISH. The next gz_comp that has input starts a new gzip member.
    int reset;
    // Distance still to travel while `seek` is set. Seeks are lazy: the next read discards this
    // many bytes, and the next write, flush or close emits this many zeros.
    z_off64_t skip;
    int seek;
    int err;
    char* msg;
    z_stream strm;
};

GzState* gz_of(gzFile file, int mode)
{
    auto* s = reinterpret_cast<GzState*>(file);
    if (s == nullptr || (s->mode != kRead && s->mode != kWrite)) return nullptr;
    if (mode != kNone && s->mode != mode) return nullptr;
    return s;
}

// Records the error state, replacing any earlier message. A fatal code also clears x.have, so the
// client-side gzgetc macro finds no buffered bytes and falls into the function, which checks err.
// Z_BUF_ERROR is not fatal and leaves buffered output readable.
void gz_error(GzState* s, int err, const char* msg)
{
    if (s->msg != nullptr) {
        if (s->err != Z_MEM_ERROR) std::free(s->msg);
        s->msg = nullptr;
    }
    if (err != Z_OK && err != Z_BUF_ERROR) s->x.have = 0;
    s->err = err;
    if (msg == nullptr) return;
    // No text is built when memory has run out; gzerror supplies a literal for this code instead.
    if (err == Z_MEM_ERROR) return;
    // The 3 covers the colon, the space and the terminating NUL.
    const size_t n = std::strlen(s->path) + std::strlen(msg) + 3;
    s->msg = static_cast<char*>(std::malloc(n));
    if (s->msg == nullptr) {
        s->err = Z_MEM_ERROR;
        return;
    }
    std::snprintf(s->msg, n, "%s: %s", s->path, msg);
}

// Returns the stream to its starting state for gz_open and gzrewind. Buffers, size and the inflate
// state are kept, so a rewound file does not allocate again. Clearing strm.avail_in drops input
// read from the old file position.
void gz_reset(GzState* s)
{
    s->x.have = 0;
    if (s->mode == kRead) {
        s->eof = 0;
        s->past = 0;
        s->how = kLook;
    } else {
        s->reset = 0;
    }
    s->seek = 0;
    gz_error(s, Z_OK, nullptr);
    s->x.pos = 0;
    s->strm.avail_in = 0;
}

// Shared by all the open functions; fd is -1 when path is to be opened here. Failure frees
// everything allocated and returns null. A descriptor supplied by the caller is left open on
// failure, but after success gzclose closes it.
gzFile gz_open(const char* path, int fd, const char* mode)
{
    if (path == nullptr) return nullptr;
    auto* s = static_cast<GzState*>(std::calloc(1, sizeof(GzState)));
    if (s == nullptr) return nullptr;
    s->size = 0;
    s->want = 8192;
    s->msg = nullptr;
    s->mode = kNone;
    s->level = Z_DEFAULT_COMPRESSION;
    s->strategy = Z_DEFAULT_STRATEGY;
    s->direct = 0;
    bool append = false, excl = false, cloexec = false;
    // Characters are taken in order, so a later digit or strategy letter replaces an earlier one:
    // "wb69" ends with level 9. Unknown letters are ignored, while '+' is refused because a stream
    // goes in one direction only.
    for (const char* m = mode; *m; ++m) {
        if (*m >= '0' && *m <= '9') {
            s->level = *m - '0';
            continue;
        }
        switch (*m) {
        case 'r':
            s->mode = kRead;
            break;
        case 'w':
            s->mode = kWrite;
            break;
        case 'a':
            s->mode = kWrite;
            append = true;
            break;
        case '+':
            std::free(s);
            return nullptr;
        case 'b':
            break;
        case 'e':
            cloexec = true;
            break;
        case 'x':
            excl = true;
            break;
        case 'f':
            s->strategy = Z_FILTERED;
            break;
        case 'h':
            s->strategy = Z_HUFFMAN_ONLY;
            break;
        case 'R':
            s->strategy = Z_RLE;
            break;
        case 'F':
            s->strategy = Z_FIXED;
            break;
        case 'T':
            s->direct = 1;
            break;
        default:
            break;
        }
    }
    if (s->mode == kNone) {
        std::free(s);
        return nullptr;
    }
    if (s->mode == kRead) {
        // Forced plain mode applies to writing only, since reading detects the format itself.
        if (s->direct) {
            std::free(s);
            return nullptr;
        }
        s->direct = 1; // decided when the first bytes are seen
    }
    // A descriptor has no name, so error messages use a made-up one such as "<fd:3>"; 32 bytes
    // hold any int in that form.
    const size_t plen = fd == -1 ? std::strlen(path) + 1 : 32;
    s->path = static_cast<char*>(std::malloc(plen));
    if (s->path == nullptr) {
        std::free(s);
        return nullptr;
    }
    if (fd == -1)
        std::memcpy(s->path, path, plen);
    else
        std::snprintf(s->path, plen, "<fd:%d>", fd);
    int oflag = (cloexec ? O_CLOEXEC : 0) |
                (s->mode == kRead
                     ? O_RDONLY
                     : O_WRONLY | O_CREAT | (excl ? O_EXCL : 0) | (append ? O_APPEND : O_TRUNC));
    s->fd = fd > -1 ? fd : ::open(path, oflag, 0666);
    if (s->fd == -1) {
        std::free(s->path);
        std::free(s);
        return nullptr;
    }
    if (append) s->mode = kWrite;
    if (s->mode == kRead) {
        // Remembers where the data begins, which for a passed descriptor need not be offset 0, so
        // that gzrewind can return there. Pipes cannot report a position and get 0.
        s->start = ::lseek(s->fd, 0, SEEK_CUR);
        if (s->start == -1) s->start = 0;
    }
    gz_reset(s);
    return reinterpret_cast<gzFile>(s);
}

// --- Reading
// --------------------------------------------------------------------------------------

int gz_load(GzState* s, unsigned char* buf, unsigned len, unsigned* have)
{
    *have = 0;
    // read() may return fewer bytes than asked for, so this repeats until the buffer is full or
    // the file ends. On a pipe it therefore waits for a full buffer or for the writer to close.
    do {
        const ssize_t r = ::read(s->fd, buf + *have, len - *have);
        if (r < 0) {
            gz_error(s, Z_ERRNO, std::strerror(errno));
            return -1;
        }
        if (r == 0) {
            s->eof = 1;
            break;
        }
        *have += static_cast<unsigned>(r);
    } while (*have < len);
    return 0;
}

// Tops up the input buffer. Unused bytes move to the front first, so a header split across two
// reads becomes contiguous: with an 8192-byte buffer and one byte left over, 8191 more are
// requested. At end of file it succeeds without adding anything, so callers must check avail_in.
int gz_avail(GzState* s)
{
    z_stream& strm = s->strm;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (s->eof == 0) {
        if (strm.avail_in) {
            unsigned char* p = s->in;
            const unsigned char* q = strm.next_in;
            unsigned n = strm.avail_in;
            std::memmove(p, q, n);
        }
        unsigned got;
        if (gz_load(s, s->in + strm.avail_in, s->size - strm.avail_in, &got) == -1) return -1;
        strm.avail_in += got;
        strm.next_in = s->in;
    }
    return 0;
}

// Looks at the start of the input: a gzip member, or (at the start of the file) plain data.
int gz_look(GzState* s)
{
    z_stream& strm = s->strm;
    // Allocation waits until the first read, which is what lets gzbuffer change the size after
    // opening. On failure size stays 0, so gzclose_r does not free the buffers a second time.
    if (s->size == 0) {
        s->in = static_cast<unsigned char*>(std::malloc(s->want));
        s->out = static_cast<unsigned char*>(std::malloc(s->want << 1));
        if (s->in == nullptr || s->out == nullptr) {
            std::free(s->out);
            std::free(s->in);
            gz_error(s, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        s->size = s->want;
        std::memset(&strm, 0, sizeof strm);
        // 15 selects the largest window, and adding 16 makes inflate expect a gzip header and
        // trailer and check them.
        if (inflateInit2_(&strm, 15 + 16, ZABI_VERSION, static_cast<int>(sizeof(z_stream))) !=
            Z_OK) {
            std::free(s->out);
            std::free(s->in);
            s->size = 0;
            gz_error(s, Z_MEM_ERROR, "out of memory");
            return -1;
        }
    }
    // Two bytes are needed to recognise a header. A file holding a single byte gets past this
    // point with avail_in at 1 and is treated as plain data.
    if (strm.avail_in < 2) {
        if (gz_avail(s) == -1) return -1;
        if (strm.avail_in == 0) return 0;
    }
    // 31 and 139 are the two identifying bytes at the start of a gzip member. They stay in the
    // input because inflate parses the header itself.
    if (strm.avail_in > 1 && strm.next_in[0] == 31 && strm.next_in[1] == 139) {
        inflateReset(&strm);
        s->how = kGzip;
        s->direct = 0;
        return 0;
    }
    if (s->direct == 0) {
        // Not a gzip header after a member: trailing bytes, ignored.
        strm.avail_in = 0;
        s->eof = 1;
        s->x.have = 0;
        return 0;
    }
    // The bytes already read for the check belong to the plain data, so they go to the output
    // first. They fit because `out` is twice as large as `in`. Later kCopy fetches read straight
    // into `out`.
    s->x.next = s->out;
    std::memcpy(s->x.next, strm.next_in, strm.avail_in);
    s->x.have = strm.avail_in;
    strm.avail_in = 0;
    s->how = kCopy;
    s->direct = 1;
    return 0;
}

// Inflates into the space set up by gz_fetch until it is full or the member ends. If 16384 bytes
// were available and 16284 remain, x.have becomes 100 and x.next points 100 bytes before
// strm.next_out.
int gz_decomp(GzState* s)
{
    z_stream& strm = s->strm;
    const unsigned had = strm.avail_out;
    int ret = Z_OK;
    do {
        if (strm.avail_in == 0 && gz_avail(s) == -1) return -1;
        // The file ended inside a member. Breaking out rather than returning -1 lets the caller
        // still receive what was decoded before the cut.
        if (strm.avail_in == 0) {
            gz_error(s, Z_BUF_ERROR, "unexpected end of file");
            break;
        }
        ret = inflate(&strm, Z_NO_FLUSH);
        if (ret == Z_STREAM_ERROR || ret == Z_NEED_DICT) {
            gz_error(s, Z_STREAM_ERROR, "internal error: inflate stream corrupt");
            return -1;
        }
        if (ret == Z_MEM_ERROR) {
            gz_error(s, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        if (ret == Z_DATA_ERROR) {
            gz_error(s, Z_DATA_ERROR, strm.msg == nullptr ? "compressed data error" : strm.msg);
            return -1;
        }
    } while (strm.avail_out && ret != Z_STREAM_END);
    s->x.have = had - strm.avail_out;
    s->x.next = strm.next_out - s->x.have;
    // Another member may follow, so the next fetch looks for a header again.
    if (ret == Z_STREAM_END) s->how = kLook;
    return 0;
}

// Refills x.have, and is called only when it is 0. It loops because a step may yield nothing:
// gz_look may only identify a member, and an empty member decodes to no bytes. Returning 0 with
// x.have still 0 means the input has ended.
int gz_fetch(GzState* s)
{
    z_stream& strm = s->strm;
    do {
        switch (s->how) {
        case kLook:
            if (gz_look(s) == -1) return -1;
            if (s->how == kLook) return 0;
            break;
        case kCopy: {
            unsigned got;
            if (gz_load(s, s->out, s->size << 1, &got) == -1) return -1;
            s->x.have = got;
            s->x.next = s->out;
            return 0;
        }
        case kGzip:
            strm.avail_out = s->size << 1;
            strm.next_out = s->out;
            if (gz_decomp(s) == -1) return -1;
            break;
        default:
            return -1;
        }
    } while (s->x.have == 0 && (!s->eof || strm.avail_in));
    return 0;
}

// Discards len uncompressed bytes by producing and dropping them, as compressed data cannot be
// jumped over. Reaching the end early is not an error; the position then simply stops there.
int gz_skip(GzState* s, z_off64_t len)
{
    while (len) {
        if (s->x.have) {
            const unsigned n =
                static_cast<z_off64_t>(s->x.have) > len ? static_cast<unsigned>(len) : s->x.have;
            s->x.have -= n;
            s->x.next += n;
            s->x.pos += n;
            len -= n;
        } else if (s->eof && s->strm.avail_in == 0) {
            break;
        } else if (gz_fetch(s) == -1) {
            return -1;
        }
    }
    return 0;
}

// Copies up to len bytes, first carrying out any pending seek. The count is short only at end of
// input. A fatal error returns 0 even if some bytes were already copied, so callers look at err to
// tell it from the end.
z_size_t gz_read(GzState* s, void* buf, z_size_t len)
{
    if (len == 0) return 0;
    if (s->seek) {
        s->seek = 0;
        if (gz_skip(s, s->skip) == -1) return 0;
    }
    z_size_t got = 0;
    auto* dst = static_cast<unsigned char*>(buf);
    do {
        unsigned n = len > UINT_MAX ? UINT_MAX : static_cast<unsigned>(len);
        if (s->x.have) {
            if (s->x.have < n) n = s->x.have;
            std::memcpy(dst, s->x.next, n);
            s->x.next += n;
            s->x.have -= n;
        } else if (s->eof && s->strm.avail_in == 0) {
            // Set only when bytes were wanted beyond the end. A read that takes exactly the last
            // byte leaves gzeof false.
            s->past = 1;
            break;
        } else {
            if (gz_fetch(s) == -1) return 0;
            continue;
        }
        len -= n;
        dst += n;
        got += n;
        s->x.pos += n;
    } while (len);
    return got;
}

// --- Writing
// --------------------------------------------------------------------------------------

int gz_init(GzState* s)
{
    z_stream& strm = s->strm;
    s->in = static_cast<unsigned char*>(std::malloc(s->want << 1));
    if (s->in == nullptr) {
        gz_error(s, Z_MEM_ERROR, "out of memory");
        return -1;
    }
    if (!s->direct) {
        s->out = static_cast<unsigned char*>(std::malloc(s->want));
        if (s->out == nullptr) {
            std::free(s->in);
            gz_error(s, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        std::memset(&strm, 0, sizeof strm);
        if (deflateInit2_(&strm, s->level, Z_DEFLATED, 31, 8, s->strategy, ZABI_VERSION,
                          static_cast<int>(sizeof(z_stream))) != Z_OK) {
            std::free(s->out);
            std::free(s->in);
            gz_error(s, Z_MEM_ERROR, "out of memory");
            return -1;
        }
        strm.next_in = nullptr;
    }
    s->size = s->want;
    if (!s->direct) {
        strm.avail_out = s->size;
        strm.next_out = s->out;
        s->x.next = strm.next_out;
    }
    return 0;
}

// Repeats after partial writes until all n bytes have reached the descriptor.
int gz_write_out(GzState* s, const unsigned char* p, unsigned n)
{
    while (n) {
        const ssize_t w = ::write(s->fd, p, n);
        if (w < 0) {
            gz_error(s, Z_ERRNO, std::strerror(errno));
            return -1;
        }
        p += w;
        n -= static_cast<unsigned>(w);
    }
    return 0;
}

// Consumes all of strm's pending input. Direct mode writes it unchanged; otherwise it goes through
// deflate, and compressed bytes stay in `out` until that fills or a flush asks for them.
int gz_comp(GzState* s, int flush)
{
    z_stream& strm = s->strm;
    if (s->size == 0 && gz_init(s) == -1) return -1;
    if (s->direct) {
        if (gz_write_out(s, strm.next_in, strm.avail_in) == -1) return -1;
        strm.next_in += strm.avail_in;
        strm.avail_in = 0;
        return 0;
    }
    if (s->reset) {
        // With no new input nothing is started, so finishing twice does not append an empty
        // member.
        if (strm.avail_in == 0) return 0;
        deflateReset(&strm);
        s->reset = 0;
    }
    int ret = Z_OK;
    do {
        // Writes when `out` is full or a flush is wanted. For Z_FINISH it waits for Z_STREAM_END,
        // so the tail goes out in as few writes as possible.
        if (strm.avail_out == 0 ||
            (flush != Z_NO_FLUSH && (flush != Z_FINISH || ret == Z_STREAM_END))) {
            const auto n = static_cast<unsigned>(strm.next_out - s->x.next);
            if (n && gz_write_out(s, s->x.next, n) == -1) return -1;
            if (strm.avail_out == 0) {
                strm.avail_out = s->size;
                strm.next_out = s->out;
            }
            s->x.next = strm.next_out;
        }
        const unsigned had = strm.avail_out;
        ret = deflate(&strm, flush);
        if (ret == Z_STREAM_ERROR) {
            gz_error(s, Z_STREAM_ERROR, "internal error: deflate stream corrupt");
            return -1;
        }
        // A call that adds no output means deflate has taken all input and has nothing more to
        // flush. After a finish, one extra pass writes the tail and then ends here.
        if (had == strm.avail_out) break;
    } while (true);
    if (flush == Z_FINISH) s->reset = 1;
    return 0;
}

// Carries out a forward seek in write mode by compressing len zeros. Pending input goes first
// because `in` is about to be overwritten. The buffer is cleared once, as later chunks are never
// longer: with size 8192, 20000 zeros go as 8192, 8192 and 3616.
int gz_zero(GzState* s, z_off64_t len)
{
    z_stream& strm = s->strm;
    if (strm.avail_in && gz_comp(s, Z_NO_FLUSH) == -1) return -1;
    bool first = true;
    while (len) {
        const unsigned n =
            static_cast<z_off64_t>(s->size) > len ? static_cast<unsigned>(len) : s->size;
        if (first) {
            std::memset(s->in, 0, n);
            first = false;
        }
        strm.avail_in = n;
        strm.next_in = s->in;
        s->x.pos += n;
        if (gz_comp(s, Z_NO_FLUSH) == -1) return -1;
        len -= n;
    }
    return 0;
}

// Returns len, or 0 on any failure. Small writes gather in `in` so deflate is not called for each
// one; success therefore does not mean the data has reached the file.
z_size_t gz_write(GzState* s, const void* buf, z_size_t len)
{
    z_stream& strm = s->strm;
    if (len == 0) return 0;
    if (s->size == 0 && gz_init(s) == -1) return 0;
    if (s->seek) {
        s->seek = 0;
        if (gz_zero(s, s->skip) == -1) return 0;
    }
    z_size_t put = len;
    if (len < s->size) {
        auto* src = static_cast<const unsigned char*>(buf);
        do {
            if (strm.avail_in == 0) strm.next_in = s->in;
            // Offset just past the pending input. With size 8192 and 8000 bytes waiting, a write
            // of 500 copies 192, compresses the full buffer, then stores the other 308 at the
            // front.
            const unsigned have = static_cast<unsigned>((strm.next_in + strm.avail_in) - s->in);
            unsigned copy = s->size - have;
            if (copy > len) copy = static_cast<unsigned>(len);
            std::memcpy(s->in + have, src, copy);
            strm.avail_in += copy;
            s->x.pos += copy;
            src += copy;
            len -= copy;
            if (len && gz_comp(s, Z_NO_FLUSH) == -1) return 0;
        } while (len);
    } else {
        // Buffered bytes must be compressed before the caller's, or the order would change. The
        // large block is then read in place, without a copy, and is fully consumed before
        // returning, so no input is left pointing into the caller's memory.
        if (strm.avail_in && gz_comp(s, Z_NO_FLUSH) == -1) return 0;
        strm.next_in = static_cast<const Byte*>(buf);
        do {
            const unsigned n = len > UINT_MAX ? UINT_MAX : static_cast<unsigned>(len);
            strm.avail_in = n;
            s->x.pos += n;
            if (gz_comp(s, Z_NO_FLUSH) == -1) return 0;
            len -= n;
        } while (len);
    }
    return put;
}

void gz_free(GzState* s)
{
    gz_error(s, Z_OK, nullptr);
    std::free(s->path);
    std::free(s);
}

} // namespace
} // namespace kel::zcompat

using namespace kel::zcompat;

extern "C" {

gzFile gzopen(const char* path, const char* mode)
{
    return gz_open(path, -1, mode);
}

gzFile gzopen64(const char* path, const char* mode)
{
    return gz_open(path, -1, mode);
}

gzFile gzdopen(int fd, const char* mode)
{
    if (fd == -1) return nullptr;
    return gz_open("", fd, mode);
}

// Works only before the first read or write allocates the buffers. Sizes whose double would
// overflow are refused, and at least 2 is used so that both header bytes fit.
int gzbuffer(gzFile file, unsigned size)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr || s->size != 0) return -1;
    if ((size << 1) < size) return -1;
    if (size < 2) size = 2;
    s->want = size;
    return 0;
}

int gzread(gzFile file, void* buf, unsigned len)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return -1;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (static_cast<int>(len) < 0) {
        gz_error(s, Z_STREAM_ERROR, "request does not fit in an int");
        return -1;
    }
    const z_size_t got = gz_read(s, buf, len);
    // Zero bytes can mean end of file or failure; err tells them apart.
    if (got == 0 && s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    return static_cast<int>(got);
}

z_size_t gzfread(void* buf, z_size_t size, z_size_t nitems, gzFile file)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return 0;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return 0;
    const z_size_t len = nitems * size;
    // Dividing back detects a product that wrapped around.
    if (size && len / size != nitems) {
        gz_error(s, Z_STREAM_ERROR, "request does not fit in a size_t");
        return 0;
    }
    // Counts whole items only: 10 bytes read with size 4 returns 2, although the last 2 bytes have
    // also been stored and consumed.
    return len ? gz_read(s, buf, len) / size : 0;
}

int gzgetc(gzFile file)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return -1;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (s->x.have) {
        s->x.have--;
        s->x.pos++;
        return *(s->x.next)++;
    }
    unsigned char c;
    return gz_read(s, &c, 1) < 1 ? -1 : c;
}

int gzgetc_(gzFile file)
{
    return gzgetc(file);
}

// Puts c back in front of the unread output and moves the position back by one. It also clears
// `past`, since there is again something to read.
int gzungetc(int c, gzFile file)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return -1;
    if (s->seek) {
        s->seek = 0;
        if (gz_skip(s, s->skip) == -1) return -1;
    }
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (c < 0) return -1;
    if (s->size == 0 && gz_look(s) == -1) return -1;
    if (s->x.have == 0) {
        s->x.have = 1;
        // With nothing buffered, the byte goes at the very end of `out`, leaving the rest of the
        // buffer free for further pushes in front of it.
        s->x.next = s->out + (s->size << 1) - 1;
        s->x.next[0] = static_cast<unsigned char>(c);
        s->x.pos--;
        s->past = 0;
        return c;
    }
    if (s->x.have == (s->size << 1)) {
        gz_error(s, Z_DATA_ERROR, "out of room to push characters");
        return -1;
    }
    // There is no space before the data, so it slides to the end of the buffer. Copying runs from
    // the last byte backwards because the two ranges can overlap.
    if (s->x.next == s->out) {
        unsigned char* src = s->out + s->x.have;
        unsigned char* dst = s->out + (s->size << 1);
        while (src > s->out)
            *--dst = *--src;
        s->x.next = dst;
    }
    s->x.have++;
    s->x.next--;
    s->x.next[0] = static_cast<unsigned char>(c);
    s->x.pos--;
    s->past = 0;
    return c;
}

// Reads up to len - 1 bytes and stops after a newline, which is kept. With len 5, the line
// "abcdefg" gives "abcd" and the rest stays for the next call. Null is returned if nothing was
// read, which includes len 1, or if a fetch fails.
char* gzgets(gzFile file, char* buf, int len)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr || buf == nullptr || len < 1) return nullptr;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return nullptr;
    if (s->seek) {
        s->seek = 0;
        if (gz_skip(s, s->skip) == -1) return nullptr;
    }
    unsigned left = static_cast<unsigned>(len) - 1;
    char* str = buf;
    while (left) {
        if (s->x.have == 0 && gz_fetch(s) == -1) return nullptr;
        if (s->x.have == 0) {
            s->past = 1;
            break;
        }
        unsigned n = s->x.have > left ? left : s->x.have;
        auto* eol = static_cast<unsigned char*>(std::memchr(s->x.next, '\n', n));
        if (eol != nullptr) n = static_cast<unsigned>(eol - s->x.next) + 1;
        std::memcpy(buf, s->x.next, n);
        s->x.have -= n;
        s->x.next += n;
        s->x.pos += n;
        left -= n;
        buf += n;
        if (eol != nullptr) break;
    }
    if (buf == str) return nullptr;
    buf[0] = 0;
    return str;
}

int gzwrite(gzFile file, const void* buf, unsigned len)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr || s->err != Z_OK) return 0;
    if (static_cast<int>(len) < 0) {
        gz_error(s, Z_DATA_ERROR, "requested length does not fit in int");
        return 0;
    }
    return static_cast<int>(gz_write(s, buf, len));
}

z_size_t gzfwrite(const void* buf, z_size_t size, z_size_t nitems, gzFile file)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr || s->err != Z_OK) return 0;
    const z_size_t len = nitems * size;
    if (size && len / size != nitems) {
        gz_error(s, Z_STREAM_ERROR, "request does not fit in a size_t");
        return 0;
    }
    return len ? gz_write(s, buf, len) / size : 0;
}

int gzputc(gzFile file, int c)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr || s->err != Z_OK) return -1;
    // The conversion makes the result 0 to 255, so a written byte of 255 is not confused with the
    // -1 for failure.
    const unsigned char b = static_cast<unsigned char>(c);
    return gz_write(s, &b, 1) == 1 ? b : -1;
}

int gzputs(gzFile file, const char* str)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr || s->err != Z_OK) return -1;
    const size_t len = std::strlen(str);
    if (static_cast<int>(len) < 0 || static_cast<size_t>(static_cast<int>(len)) != len) {
        gz_error(s, Z_STREAM_ERROR, "string length does not fit in int");
        return -1;
    }
    const z_size_t put = gz_write(s, str, len);
    return put == 0 && len != 0 ? -1 : static_cast<int>(put);
}

int gzvprintf(gzFile file, const char* format, va_list va)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr) return Z_STREAM_ERROR;
    if (s->err != Z_OK) return s->err;
    if (s->size == 0 && gz_init(s) == -1) return s->err;
    char buf[8192];
    const int len = std::vsnprintf(buf, sizeof buf, format, va);
    // Output must fit the local buffer with its NUL, so 8191 characters is the limit. Longer text
    // is not written at all, rather than being cut.
    if (len < 0 || len >= static_cast<int>(sizeof buf)) return 0;
    if (len == 0) return 0;
    return gz_write(s, buf, static_cast<z_size_t>(len)) == static_cast<z_size_t>(len) ? len : 0;
}

int gzprintf(gzFile file, const char* format, ...)
{
    va_list va;
    va_start(va, format);
    const int r = gzvprintf(file, format, va);
    va_end(va);
    return r;
}

// Z_FINISH ends the current gzip member, and later writes begin another. The outcome is read from
// err, which gz_comp sets on failure.
int gzflush(gzFile file, int flush)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr) return Z_STREAM_ERROR;
    if (s->err != Z_OK) return s->err;
    if (flush < 0 || flush > Z_FINISH) return Z_STREAM_ERROR;
    if (s->seek) {
        s->seek = 0;
        if (gz_zero(s, s->skip) == -1) return s->err;
    }
    gz_comp(s, flush);
    return s->err;
}

int gzsetparams(gzFile file, int level, int strategy)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr || s->err != Z_OK || s->direct) return Z_STREAM_ERROR;
    if (level == s->level && strategy == s->strategy) return Z_OK;
    if (s->seek) {
        s->seek = 0;
        if (gz_zero(s, s->skip) == -1) return s->err;
    }
    if (s->size) {
        // Input already accepted is compressed under the old settings before deflateParams changes
        // them. If nothing has been written yet, storing the new values is enough because gz_init
        // uses them.
        if (s->strm.avail_in && gz_comp(s, Z_BLOCK) == -1) return s->err;
        deflateParams(&s->strm, level, strategy);
    }
    s->level = level;
    s->strategy = strategy;
    return Z_OK;
}

int gzrewind(gzFile file)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return -1;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (::lseek(s->fd, s->start, SEEK_SET) == -1) return -1;
    gz_reset(s);
    return 0;
}

// Moves in uncompressed bytes and returns the resulting position. Offsets are first made relative
// to x.pos, adding any skip still pending for SEEK_CUR. Except for plain data, the move is mostly
// deferred through seek and skip, so a failure may only show at the next operation.
z_off64_t gzseek64(gzFile file, z_off64_t offset, int whence)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return -1;
    if (s->err != Z_OK && s->err != Z_BUF_ERROR) return -1;
    if (whence != SEEK_SET && whence != SEEK_CUR) return -1;
    if (whence == SEEK_SET)
        offset -= s->x.pos;
    else if (s->seek)
        offset += s->skip;
    s->seek = 0;
    if (s->mode == kRead && s->how == kCopy && s->x.pos + offset >= 0) {
        // The descriptor is ahead of the caller by x.have bytes. At position 100 with 50 buffered,
        // it stands at 150, so moving forward 10 means lseek by -40, to 110.
        const z_off64_t r = ::lseek(s->fd, offset - static_cast<z_off64_t>(s->x.have), SEEK_CUR);
        if (r == -1) return -1;
        s->x.have = 0;
        s->eof = 0;
        s->past = 0;
        s->seek = 0;
        gz_error(s, Z_OK, nullptr);
        s->strm.avail_in = 0;
        s->x.pos += offset;
        return s->x.pos;
    }
    // Going backwards in compressed input means decoding again from the start: from position 100
    // to 30, the offset -70 becomes 30 and follows a rewind. Writers cannot go back.
    if (offset < 0) {
        if (s->mode != kRead) return -1;
        offset += s->x.pos;
        if (offset < 0) return -1;
        if (gzrewind(file) == -1) return -1;
    }
    // Uses up buffered output at once, so only the remainder has to be deferred.
    if (s->mode == kRead) {
        const unsigned n =
            static_cast<z_off64_t>(s->x.have) > offset ? static_cast<unsigned>(offset) : s->x.have;
        s->x.have -= n;
        s->x.next += n;
        s->x.pos += n;
        offset -= n;
    }
    if (offset) {
        s->seek = 1;
        s->skip = offset;
    }
    return s->x.pos + offset;
}

z_off_t gzseek(gzFile file, z_off_t offset, int whence)
{
    return gzseek64(file, offset, whence);
}

z_off64_t gztell64(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return -1;
    // Includes a pending skip, so the answer matches what gzseek64 returned.
    return s->x.pos + (s->seek ? s->skip : 0);
}

z_off_t gztell(gzFile file)
{
    return gztell64(file);
}

z_off64_t gzoffset64(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return -1;
    z_off64_t offset = ::lseek(s->fd, 0, SEEK_CUR);
    if (offset == -1) return -1;
    // Input read ahead but not yet inflated is not counted, which leaves the offset in the
    // compressed file that decoding has reached.
    if (s->mode == kRead) offset -= s->strm.avail_in;
    return offset;
}

z_off_t gzoffset(gzFile file)
{
    return gzoffset64(file);
}

int gzeof(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return 0;
    return s->mode == kRead ? s->past : 0;
}

int gzdirect(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return 0;
    // Before the first read the format is unknown, so the start of the input is examined now. This
    // may allocate the buffers, after which gzbuffer is refused.
    if (s->mode == kRead && s->how == kLook && s->x.have == 0) gz_look(s);
    return s->direct;
}

int gzclose_r(gzFile file)
{
    GzState* s = gz_of(file, kRead);
    if (s == nullptr) return Z_STREAM_ERROR;
    if (s->size) {
        inflateEnd(&s->strm);
        std::free(s->out);
        std::free(s->in);
    }
    // Must be taken before gz_free, which resets err and releases the state. Z_BUF_ERROR tells the
    // caller that the input stopped inside a member; a failing close takes precedence.
    const int err = s->err == Z_BUF_ERROR ? Z_BUF_ERROR : Z_OK;
    const int ret = ::close(s->fd);
    gz_free(s);
    return ret ? Z_ERRNO : err;
}

// Emits any pending zeros, then finishes the stream. A file opened and closed without writes still
// gets a complete empty gzip member, unless it is direct. Cleanup continues after an error, so the
// handle is gone whatever is returned.
int gzclose_w(gzFile file)
{
    GzState* s = gz_of(file, kWrite);
    if (s == nullptr) return Z_STREAM_ERROR;
    int ret = Z_OK;
    if (s->seek) {
        s->seek = 0;
        if (gz_zero(s, s->skip) == -1) ret = s->err;
    }
    if (gz_comp(s, Z_FINISH) == -1) ret = s->err;
    if (s->size) {
        if (!s->direct) {
            deflateEnd(&s->strm);
            std::free(s->out);
        }
        std::free(s->in);
    }
    if (::close(s->fd) == -1) ret = Z_ERRNO;
    gz_free(s);
    return ret;
}

int gzclose(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return Z_STREAM_ERROR;
    return s->mode == kRead ? gzclose_r(file) : gzclose_w(file);
}

// The text belongs to the stream and is freed by the next recorded error, by gzclearerr or by
// closing, so callers must copy it to keep it.
const char* gzerror(gzFile file, int* errnum)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return nullptr;
    if (errnum != nullptr) *errnum = s->err;
    return s->err == Z_MEM_ERROR ? "out of memory" : (s->msg == nullptr ? "" : s->msg);
}

void gzclearerr(gzFile file)
{
    GzState* s = gz_of(file, kNone);
    if (s == nullptr) return;
    if (s->mode == kRead) {
        // Forgetting the end of file makes the next fetch call read() again, so data appended
        // since then can be picked up.
        s->eof = 0;
        s->past = 0;
    }
    gz_error(s, Z_OK, nullptr);
}

} // extern "C"
