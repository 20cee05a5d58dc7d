#pragma once
// One program per port: an advisory flock(2) lock on a small file named for the physical port
// in /run/lock, or, for the simulator, on the module's state file itself. The window and the
// command-line programmer take the same lock, so neither waits nor runs alongside the other.
#include <cstdint>
#include <string>

namespace telvir {

class PortLock {
public:
    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(PortLock&& other) noexcept;
    PortLock& operator=(PortLock&& other) noexcept;
    PortLock(const PortLock&) = delete;
    PortLock& operator=(const PortLock&) = delete;

    // /run/lock, the same for every user and process, whether or not this one may write there
    // (a folder chosen per process could split the lock in two); /tmp only on a system without it.
    static std::string DefaultFolder();
    // The lock file's name for a port at `base`.
    static std::string NameForBase(std::uint16_t base);
    // A device node whose base the kernel does not tell (canonical path, like a state file).
    static std::string NameForNode(const std::string& node);

    // Takes the lock without waiting. Returns an empty string when it is held now; otherwise a
    // message such as "port 378h is in use by telvir-update (pid 1234)", `what` being
    // "port 378h". `folder` empty means DefaultFolder().
    std::string acquire(const std::string& name, const std::string& what, const std::string& folder = {});
    // The lock of a simulated module: on its state file itself, so every name of the file (hard
    // and symbolic links) reaches one lock. A state file that does not exist yet is locked through
    // a file named for its path in the lock folder, removed again on release: nothing is left
    // behind in /run/lock.
    std::string acquireFile(const std::string& file, const std::string& what);
    void release() noexcept;
    bool held() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    bool removeOnRelease_ = false;
};

} // namespace telvir
