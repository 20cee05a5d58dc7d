#include "sim/vcd_writer.h"
#include "common/translation.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <cstring>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {

VcdWriter::~VcdWriter() {
    std::string ignored;
    try {
        close(ignored);
    } catch (...) {
    }
}

namespace {

// Opens the trace file for writing. A FIFO is given FifoReaderWaitMs for its reader to come (a
// viewer started a moment after the program); nobody reading by then fails instead of hanging the
// program. The descriptor then blocks, so a reader slower than the trace holds the writer back
// instead of the trace losing what a full pipe could not take.
int OpenTraceFile(const std::string& path) {
    constexpr int FifoReaderWaitMs = 5000, RetryMs = 20;
    for (int waited = 0;; waited += RetryMs) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
        if (fd >= 0) {
            const int flags = ::fcntl(fd, F_GETFL);
            if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
                const int err = errno;
                ::close(fd);
                errno = err;
                return -1;
            }
            return fd;
        }
        const int err = errno;
        struct stat st {};
        const bool fifoWithoutReader = err == ENXIO && ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        if (!fifoWithoutReader || waited >= FifoReaderWaitMs) {
            errno = err;
            return -1;
        }
        struct timespec pause {0, RetryMs * 1000000L};
        ::nanosleep(&pause, nullptr);
    }
}

} // namespace

bool VcdWriter::open(const std::string& path, std::string& error) {
    // "-": standard output, through a descriptor of its own so that close() leaves it open.
    const int fd = path == "-" ? ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0) : OpenTraceFile(path);
    if (fd < 0) {
        error = Tr("cannot create the trace file {1}: {2}", {path, SystemReason(errno)});
        return false;
    }
    fd_ = fd;
    path_ = path;
    errno_ = 0;
    buffer_.assign(BufferBytes, '\0');
    used_ = committed_ = flushed_ = 0;
    written_ = 0;
    atLimit_ = false;
    limit_ = UINT64_MAX;
    struct rlimit fsize {};
    if (::getrlimit(RLIMIT_FSIZE, &fsize) == 0 && fsize.rlim_cur != RLIM_INFINITY) limit_ = fsize.rlim_cur;
    return true;
}

bool VcdWriter::close(std::string& error) {
    if (fd_ < 0) return true;
    flushLast();
    int err = errno_;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err == 0) return true;
    error = Tr("cannot write the trace file {1}: {2}", {path_, SystemReason(err)});
    return false;
}

void VcdWriter::put(char c) noexcept {
    if (used_ == buffer_.size()) {
        // Only complete time steps go to the file; the step being written moves to the front.
        const std::size_t keep = committed_ > 0 ? used_ - committed_ : 0;
        used_ -= keep;
        flush();
        std::memmove(buffer_.data(), buffer_.data() + (buffer_.size() - keep), keep);
        used_ = keep;
    }
    buffer_[used_++] = c;
}

void VcdWriter::put(const char* text) noexcept {
    while (*text) put(*text++);
}

void VcdWriter::number(std::uint64_t value) noexcept {
    char digits[24];
    int n = 0;
    do {
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (n > 0) put(digits[--n]);
}

void VcdWriter::flush() noexcept { writeOut(limit_ > RestReserve ? limit_ - RestReserve : 0, false); }

void VcdWriter::flushLast() noexcept { writeOut(limit_, true); }

void VcdWriter::writeOut(std::uint64_t limit, bool last) noexcept {
    // After the limit was reached only the last flush (the rest state) may still write.
    const bool allowed = errno_ == 0 || (atLimit_ && last);
    std::size_t end = used_;
    bool cut = false;
    if (allowed && written_ + (end - flushed_) > limit) {
        // Whole lines only, up to the limit.
        std::size_t fits = flushed_ + static_cast<std::size_t>(limit > written_ ? limit - written_ : 0);
        while (fits > flushed_ && buffer_[fits - 1] != '\n') --fits;
        end = fits;
        cut = true;
    }
    while (allowed && flushed_ < end) {
        const ssize_t n = ::write(fd_, buffer_.data() + flushed_, end - flushed_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : EIO;
            break;
        }
        flushed_ += static_cast<std::size_t>(n);
        written_ += static_cast<std::uint64_t>(n);
    }
    used_ = 0;
    committed_ = 0;
    flushed_ = 0;
    if (cut && !atLimit_) {
        atLimit_ = true;
        if (errno_ == 0) errno_ = EFBIG;
        // What the kernel does to a write past the limit; the rest handler writes the last lines.
        ::raise(SIGXFSZ);
    }
}

} // namespace telvir
