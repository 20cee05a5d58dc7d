#include "port/direct_port.h"

#include <cerrno>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#define TELVIR_HAVE_PORT_IO 1
#include <sys/io.h>
#else
#define TELVIR_HAVE_PORT_IO 0
#endif

namespace telvir {
namespace {

int systemIoperm(unsigned long from, unsigned long count, int turnOn) {
#if TELVIR_HAVE_PORT_IO
    return ::ioperm(from, count, turnOn);
#else
    (void)from;
    (void)count;
    (void)turnOn;
    errno = ENOSYS;
    return -1;
#endif
}

std::string hex(unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return s + "h";
}

} // namespace

DirectPortBackend::DirectPortBackend() : permission_(systemIoperm) {}

DirectPortBackend::DirectPortBackend(PermissionFn permission) : permission_(std::move(permission)) {}

DirectPortBackend::~DirectPortBackend() { RemovePortDriver(); }

bool DirectPortBackend::Supported() noexcept { return TELVIR_HAVE_PORT_IO != 0; }

bool DirectPortBackend::request(std::uint16_t from, unsigned count, std::string& error) {
    // Below 100h sit the mainboard's DMA, interrupt and timer controllers: a base address typed
    // there by mistake must not let the station write its line patterns into them.
    if (from < SystemPortsEnd) {
        error = "I/O address " + hex(from) + " belongs to the mainboard's system devices, not to a "
                "parallel port; enter the port's base address (378h, 278h, 3BCh or the card's own)";
        return false;
    }
    if (from + count > 0x10000u) {
        error = "I/O ports " + hex(from) + "-" + hex(from + count - 1u) + " lie beyond FFFFh";
        return false;
    }
    if (!Supported()) {
        error = "direct port access (ioperm, inb/outb) exists only on x86 processors";
        return false;
    }
    if (!permission_ || permission_(from, count, 1) != 0) {
        const int err = errno;
        error = "the kernel refused access to I/O ports " + hex(from) + "-" + hex(from + count - 1u) +
                " (ioperm: " + std::strerror(err) + ")";
        return false;
    }
    return true;
}

std::string DirectPortBackend::InstallPortDriver(std::uint16_t base) {
    RemovePortDriver();
    installed_ = true;
    base_ = base;
    std::string baseError;
    std::string auxError;
    baseGranted_ = request(base_, 3, baseError);
    auxGranted_ = request(AuxPort, 1, auxError);
    if (baseGranted_ && auxGranted_) {
        lastError_.clear();
        return lastError_;
    }
    if (!baseGranted_ && !usableBase(base_)) {
        // No permission would help here: the address itself is wrong.
        lastError_ = "Port access failed: " + baseError + ".";
        return lastError_;
    }
    lastError_ = "Port access failed: " + (baseGranted_ ? auxError : baseError) +
                 ". Run as root (or give the program CAP_SYS_RAWIO), or use the ppdev backend "
                 "(--port ppdev, user in group lp), or --simulate.";
    lastError_ += baseGranted_ ? " The parallel port itself works; only the 88h write to 2F8h is skipped."
                               : " Until then the port acts as one with nothing attached.";
    return lastError_;
}

void DirectPortBackend::RemovePortDriver() {
    if (baseGranted_ && permission_) permission_(base_, 3, 0);
    if (auxGranted_ && permission_) permission_(AuxPort, 1, 0);
    baseGranted_ = false;
    auxGranted_ = false;
    installed_ = false;
}

void DirectPortBackend::setBase(std::uint16_t base) {
    if (base == base_) return;
    if (!installed_) {
        base_ = base;
        return;
    }
    std::string error;
    if (baseGranted_ && permission_) {
        permission_(base_, 3, 0);
        // The kernel keeps one bit per port: giving back a range that held 2F8h took that grant
        // too, and an outb there without it would kill the process.
        if (auxGranted_ && AuxPort >= base_ && AuxPort <= base_ + 2) auxGranted_ = request(AuxPort, 1, error);
    }
    base_ = base;
    baseGranted_ = request(base_, 3, error);
    if (!baseGranted_ && !usableBase(base_)) {
        lastError_ = "Port access failed: " + error + ".";
    } else if (!baseGranted_) {
        lastError_ = "Port access failed: " + error +
                     ". Run as root (or give the program CAP_SYS_RAWIO), or use the ppdev backend "
                     "(--port ppdev, user in group lp), or --simulate.";
    }
}

void DirectPortBackend::out(std::uint16_t address, std::uint8_t value) noexcept {
    if (!allowed(address)) {
        ++dropped_;
        return;
    }
#if TELVIR_HAVE_PORT_IO
    outb(value, address);
#else
    (void)value;
#endif
}

std::uint8_t DirectPortBackend::in(std::uint16_t address) noexcept {
    if (!allowed(address)) {
        ++dropped_;
        return 0xFF;
    }
#if TELVIR_HAVE_PORT_IO
    return inb(address);
#else
    return 0xFF;
#endif
}

} // namespace telvir
