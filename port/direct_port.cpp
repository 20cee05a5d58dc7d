/*
 * Implements the ioperm-based parallel port backend. InstallPortDriver asks for the three
 * registers at the base and for 2F8h through request(), which turns away system addresses and
 * spans past FFFFh before the kernel is asked; out and in then check allowed() so no instruction
 * reaches an ungranted port. When the kernel refuses, refusal() appends advice built from
 * PortAccessFacts: root status, the CAP_SYS_RAWIO bit and the lockdown mode. RemovePortDriver,
 * also run by the destructor, rests the lines before giving the ranges back, and setBase moves the
 * grant when the base changes after install.
 */
#include "port/direct_port.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "common/translation.h"

#if defined(__x86_64__) || defined(__i386__)
#define TELVIR_HAVE_PORT_IO 1
#include <sys/io.h>
#else
#define TELVIR_HAVE_PORT_IO 0
#endif

namespace telvir {
namespace {

// Off x86 it fails with ENOSYS, the errno IopermRefusalAdvice reads as a kernel without ioperm.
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

// Digits are inserted at the front from the lowest upward, without padding: 0x378 gives 8, then
// 78, then 378, so "378h"; 0 gives "0h".
std::string hex(unsigned value) {
    static const char* digits = "0123456789ABCDEF";
    std::string s;
    do {
        s.insert(s.begin(), digits[value % 16]);
        value /= 16;
    } while (value != 0);
    return s + "h";
}

std::string alternatives() { return std::string(" ") + Tr("Or use the ppdev backend (--port ppdev, user in group lp), or --simulate."); }

} // namespace

PortAccessFacts PortAccessFacts::Current() {
    PortAccessFacts facts;
    facts.root = ::geteuid() == 0;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Only the CapEff line counts; the hex after its seven-character label is the effective
        // capability mask.
        if (line.rfind("CapEff:", 0) != 0) continue;
        std::istringstream hexCaps(line.substr(7));
        unsigned long long caps = 0;
        hexCaps >> std::hex >> caps;
        facts.rawio = (caps >> 17) & 1u;  // CAP_SYS_RAWIO
    }
    // "none [integrity] confidentiality": the bracketed word is the mode in force.
    std::ifstream lockdown("/sys/kernel/security/lockdown");
    std::string modes;
    std::getline(lockdown, modes);
    // Without a readable lockdown file, or without brackets, lockdown stays empty, which the
    // advice treats like "none".
    const auto open = modes.find('['), close = modes.find(']');
    if (open != std::string::npos && close != std::string::npos && close > open)
        facts.lockdown = modes.substr(open + 1, close - open - 1);
    return facts;
}

// Takes the first matching cause in order: no ioperm at all, a lockdown mode other than none, root
// without CAP_SYS_RAWIO, rights already held, and otherwise missing rights. Each text starts with
// a space so it can follow the failure sentence.
std::string IopermRefusalAdvice(int err, const PortAccessFacts& facts) {
    if (err == ENOSYS)
        return std::string(" ") +
               Tr("This kernel does not offer I/O port permissions (ioperm) at all, for example on a"
                  " non-x86 machine or a kernel built without them; no user rights change that.") +
               alternatives();
    if (!facts.lockdown.empty() && facts.lockdown != "none")
        return " " + Tr("The kernel is in lockdown mode \"{1}\" (usually turned on by Secure Boot), which refuses I/O"
                        " port access even to root. Turn Secure Boot or the lockdown off in the firmware set-up, or"
                        " instead use the ppdev backend (--port ppdev, user in group lp), or --simulate.",
                        {facts.lockdown});
    if (facts.root && !facts.rawio)
        return std::string(" ") +
               Tr("The program runs as root but without the CAP_SYS_RAWIO capability (a container or a"
                  " service with reduced capabilities): grant it (docker run --cap-add SYS_RAWIO"
                  " --device ..., or AmbientCapabilities=CAP_SYS_RAWIO).") +
               alternatives();
    // Reached with root and the capability, or with the capability alone: either way the rights
    // are there and the kernel still said no.
    if (facts.root || facts.rawio)
        return std::string(" ") +
               Tr("The program already has root rights and CAP_SYS_RAWIO, so the kernel itself refuses"
                  " (a virtual machine or security module may forbid I/O ports).") +
               alternatives();
    return std::string(" ") +
           Tr("Run as root (or give the program CAP_SYS_RAWIO: sudo setcap cap_sys_rawio+ep telvir-prog).") +
           alternatives();
}

std::string DirectPortBackend::refusal(const std::string& error) const {
    // lastErrno_ is the errno left by the most recent failed request().
    return Tr("Port access failed: {1}.", {error}) + IopermRefusalAdvice(lastErrno_, PortAccessFacts::Current());
}

// Only this constructor marks the permission function as the real system call, which
// RemovePortDriver needs before it writes the rest state.
DirectPortBackend::DirectPortBackend() : permission_(systemIoperm), systemPermission_(true) {}

DirectPortBackend::DirectPortBackend(PermissionFn permission) : permission_(std::move(permission)) {}

DirectPortBackend::~DirectPortBackend() { RemovePortDriver(); }

bool DirectPortBackend::Supported() noexcept { return TELVIR_HAVE_PORT_IO != 0; }

bool DirectPortBackend::request(std::uint16_t from, unsigned count, std::string& error) {
    // Below 100h sit the mainboard's DMA, interrupt and timer controllers: a base address typed
    // there by mistake must not let the station write its line patterns into them.
    if (from < SystemPortsEnd) {
        error = Tr("I/O address {1} belongs to the mainboard's system devices, not to a parallel port; enter the"
                   " port's base address (378h, 278h, 3BCh or the card's own)",
                   {hex(from)});
        return false;
    }
    // Summed as unsigned int, so base FFFEh with count 3 gives 10001h and is refused instead of
    // wrapping to 0.
    if (from + count > 0x10000u) {
        error = Tr("I/O ports {1}-{2} lie beyond FFFFh", {hex(from), hex(from + count - 1u)});
        return false;
    }
    if (!Supported()) {
        error = Tr("direct port access (ioperm, inb/outb) exists only on x86 processors");
        lastErrno_ = ENOSYS;
        return false;
    }
    // A missing permission function is reported as ENOSYS; otherwise errno is taken right after
    // the call, before the message is built.
    if (!permission_ || permission_(from, count, 1) != 0) {
        const int err = permission_ ? errno : ENOSYS;
        lastErrno_ = err;
        error = Tr("the kernel refused access to I/O ports {1}-{2} (ioperm: {3})",
                   {hex(from), hex(from + count - 1u), SystemReason(err)});
        return false;
    }
    return true;
}

// Gives back any earlier grant first, so a second call leaves no old base granted. Both ranges are
// asked for even when the first fails, so the message can say which one failed and what still
// works.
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
    // Below 100h or above FFFDh request() has already said what is wrong with the address, so no
    // rights advice is added.
    if (!baseGranted_ && !usableBase(base_)) {
        // No permission would help here: the address itself is wrong.
        lastError_ = Tr("Port access failed: {1}.", {baseError});
        return lastError_;
    }
    // Describes the base failure when there is one, otherwise the 2F8h failure, then says which
    // part still works.
    lastError_ = refusal(baseGranted_ ? auxError : baseError);
    lastError_ += std::string(" ") + (baseGranted_ ? Tr("The parallel port itself works; only the 88h write to 2F8h is skipped.")
                                                   : Tr("Until then the port acts as one with nothing attached."));
    return lastError_;
}

void DirectPortBackend::RemovePortDriver() {
    // The lines are left at rest before the permission goes: the module must not keep the
    // programming voltage of whatever the last operation did.
    // (Not with a test's permission function: no grant stands behind it.)
    if (baseGranted_ && systemPermission_) restNow(base_);
    // 2F8h is given back on its own, after the base range.
    if (baseGranted_ && permission_) permission_(base_, 3, 0);
    if (auxGranted_ && permission_) permission_(AuxPort, 1, 0);
    // With both flags cleared, allowed() rejects every address, so later accesses are only
    // counted.
    baseGranted_ = false;
    auxGranted_ = false;
    installed_ = false;
}

// Before install only the base is recorded; InstallPortDriver asks for it later.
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
    // A bad address gets only the request message; a kernel refusal also gets the advice.
    if (!baseGranted_ && !usableBase(base_)) {
        lastError_ = Tr("Port access failed: {1}.", {error});
    } else if (!baseGranted_) {
        lastError_ = refusal(error);
    }
}

void DirectPortBackend::out(std::uint16_t address, std::uint8_t value) noexcept {
    if (!allowed(address)) {
        // Counted rather than executed, since an outb without permission ends the process.
        ++dropped_;
        return;
    }
#if TELVIR_HAVE_PORT_IO
    // sys/io.h takes the value first and the port second.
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
