#pragma once
// A VCD file written through a fixed buffer with write(2) only, never stdio, so that a signal
// handler may add the last time step and flush it. Only complete time steps (up to commit())
// reach the file when the buffer fills.
//
// Under a file size limit (`ulimit -f`) the kernel would cut the file mid-line and end the
// process with SIGXFSZ before the rest state is written. The writer stops at the last whole line
// that leaves RestReserve bytes below the limit and raises SIGXFSZ itself; the rest handler's
// closing lines then still fit (flushLast).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace telvir {

class VcdWriter {
public:
    static constexpr std::size_t BufferBytes = 1 << 16;
    static constexpr std::uint64_t RestReserve = 512;

    VcdWriter() = default;
    VcdWriter(const VcdWriter&) = delete;
    VcdWriter& operator=(const VcdWriter&) = delete;
    ~VcdWriter();

    // Creates (or empties) the file, or for "-" writes to standard output; a FIFO waits a while
    // for its reader. False and `error` when it cannot be created.
    bool open(const std::string& path, std::string& error);
    bool isOpen() const noexcept { return fd_ >= 0; }
    // Flushes and closes; false and `error` when any part could not be written.
    bool close(std::string& error);

    void put(char c) noexcept;
    void put(const char* text) noexcept;
    void number(std::uint64_t value) noexcept;
    // "#time" line, remembered as the current time step.
    void stamp(std::uint64_t time) noexcept {
        time_ = time;
        put('#');
        number(time);
        put('\n');
    }
    std::uint64_t time() const noexcept { return time_; }

    // The time step written so far is complete.
    void commit() noexcept { committed_ = used_; }
    // Drops a half-written time step (a signal came in the middle of one).
    void dropUncommitted() noexcept { used_ = committed_; }
    void flush() noexcept;
    // The last flush of the file (the rest state, the close): may use the reserve below the limit.
    void flushLast() noexcept;
    // errno of the first failed write, 0 while all went well.
    int failure() const noexcept { return errno_; }

private:
    int fd_ = -1;
    int errno_ = 0;
    std::string path_;
    std::vector<char> buffer_;
    std::size_t used_ = 0;
    std::size_t committed_ = 0;  // end of the last complete time step in the buffer
    std::size_t flushed_ = 0;    // written out so far by a flush in progress (a signal may cut in)
    std::uint64_t written_ = 0;  // bytes in the file
    std::uint64_t limit_ = UINT64_MAX;  // the file size limit at open
    bool atLimit_ = false;

    void writeOut(std::uint64_t limit, bool last) noexcept;
    std::uint64_t time_ = 0;
};

} // namespace telvir
