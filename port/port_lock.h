#pragma once
// One program per port: an advisory flock(2) lock on a small file named for the physical port
// (or, for the simulator, for the module's state file). The window and the command-line
// programmer take the same lock, so neither waits nor runs alongside the other.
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

    // /run/lock when it is writable, otherwise the temporary folder.
    static std::string DefaultFolder();
    // The lock file's name for a port at `base` and for a simulated module kept in `stateFile`
    // (its canonical path, so a link or a relative name reach the same lock).
    static std::string NameForBase(std::uint16_t base);
    static std::string NameForModuleFile(const std::string& stateFile);
    // A device node whose base the kernel does not tell (canonical path, like a state file).
    static std::string NameForNode(const std::string& node);

    // Takes the lock without waiting. Returns an empty string when it is held now; otherwise a
    // message such as "port 378h is in use by telvir-update (pid 1234)", `what` being
    // "port 378h". `folder` empty means DefaultFolder().
    std::string acquire(const std::string& name, const std::string& what, const std::string& folder = {});
    void release() noexcept;
    bool held() const noexcept { return fd_ >= 0; }
    const std::string& path() const noexcept { return path_; }

private:
    int fd_ = -1;
    std::string path_;
};

} // namespace telvir
