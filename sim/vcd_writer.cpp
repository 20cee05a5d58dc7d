#include "sim/vcd_writer.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

namespace telvir {

VcdWriter::~VcdWriter() {
    std::string ignored;
    try {
        close(ignored);
    } catch (...) {
    }
}

bool VcdWriter::open(const std::string& path, std::string& error) {
    // O_NONBLOCK: a FIFO nobody reads fails at once instead of hanging the program.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = "cannot create the trace file " + path + ": " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    path_ = path;
    errno_ = 0;
    buffer_.assign(BufferBytes, '\0');
    used_ = committed_ = 0;
    return true;
}

bool VcdWriter::close(std::string& error) {
    if (fd_ < 0) return true;
    flush();
    int err = errno_;
    if (::close(fd_) != 0 && err == 0) err = errno;
    fd_ = -1;
    if (err == 0) return true;
    error = "cannot write the trace file " + path_ + ": " + std::strerror(err);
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

void VcdWriter::flush() noexcept {
    std::size_t done = 0;
    while (done < used_ && errno_ == 0) {
        const ssize_t n = ::write(fd_, buffer_.data() + done, used_ - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            errno_ = n < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    used_ = 0;
    committed_ = 0;
}

} // namespace telvir
