/*
 * Drives a parallel port through the Linux ppdev ioctl interface. open claims the node exclusively
 * and sets the data lines to forward, out and in pick the data, status or control register from
 * the address's offset from base_, and close puts the lines at rest before releasing the claim.
 * out and in are noexcept and cannot report errors, so the first refused ioctl is kept for
 * failure() to report later.
 */
#include "port/ppdev_port.h"

#include "common/translation.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/parport.h>
#include <linux/ppdev.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace telvir {

PpdevPortBackend::~PpdevPortBackend() { close(); }

std::string PpdevPortBackend::open(const std::string& node) {
    // A second open first releases the earlier node and its claim.
    close();
    node_ = node.empty() ? std::string(DefaultNode) : node;
    const int fd = ::open(node_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        // errno is copied before Tr and SystemReason run, since they may change it.
        const int err = errno;
        std::string msg = Tr("Cannot open parallel port {1}: {2}.", {node_, SystemReason(err)}) + " ";
        if (err == ENOENT || err == ENODEV || err == ENXIO) {
            msg += Tr("Load the driver (modprobe ppdev parport_pc) and give the right node "
                      "(--port ppdev:/dev/parportN), or use --simulate.");
        } else if (err == EACCES || err == EPERM) {
            msg += Tr("Add the user to the group that owns the node (usually lp: "
                      "sudo usermod -aG lp $USER, then log in again), or use --simulate.");
        } else {
            msg += Tr("Check the node, or use --simulate.");
        }
        return msg;
    }
    // Exclusive: no other parport driver (lp, a printer daemon) may drive the lines meanwhile.
    if (::ioctl(fd, PPEXCL) != 0 || ::ioctl(fd, PPCLAIM) != 0) {
        const int err = errno;
        ::close(fd);
        return Tr("Cannot claim parallel port {1} exclusively: {2}. Stop whatever else uses it (the lp printer"
                  " driver, a print spooler), or use --simulate.",
                  {node_, SystemReason(err)});
    }
    fd_ = fd;
    claimed_ = true;
    // The failure record is cleared, so failure() reports only accesses made since this open.
    failedErrno_ = 0;
    failedRequest_ = nullptr;
    // A zero value selects forward direction, so the data lines drive outward; the result is not
    // checked.
    int forward = 0;
    ::ioctl(fd_, PPDATADIR, &forward);
    return {};
}

void PpdevPortBackend::close() noexcept {
    if (fd_ < 0) return;
    if (claimed_) {
        // The rest writes must come before PPRELEASE, because the driver refuses access once the
        // claim is given back.
        restNow(base_);
        ::ioctl(fd_, PPRELEASE);
    }
    claimed_ = false;
    ::close(fd_);
    fd_ = -1;
}

void PpdevPortBackend::out(std::uint16_t address, std::uint8_t value) noexcept {
    if (fd_ < 0) return;
    unsigned char v = value;
    // Example: with base 0x378, address 0x37A gives reg 2, the control register; an address below
    // base gives a negative reg that matches nothing.
    const int reg = address - base_;
    if (reg == 0) {
        if (::ioctl(fd_, PPWDATA, &v) != 0) noteFailure("PPWDATA");
    } else if (reg == 2) {
        if (::ioctl(fd_, PPWCONTROL, &v) != 0) noteFailure("PPWCONTROL");
    }
    // The status register is read-only and any other address is not this port: skipped.
}

std::uint8_t PpdevPortBackend::in(std::uint16_t address) noexcept {
    if (fd_ < 0) return 0xFF;
    unsigned char v = 0xFF;
    const int reg = address - base_;
    int rc = -1;
    if (reg == 0) {
        rc = ::ioctl(fd_, PPRDATA, &v);
    } else if (reg == 1) {
        rc = ::ioctl(fd_, PPRSTATUS, &v);
    } else if (reg == 2) {
        rc = ::ioctl(fd_, PPRCONTROL, &v);
    }
    if (rc == 0) return v;
    if (reg >= 0 && reg <= 2) noteFailure(reg == 0 ? "PPRDATA" : reg == 1 ? "PPRSTATUS" : "PPRCONTROL");
    return 0xFF;
}

void PpdevPortBackend::noteFailure(const char* request) noexcept {
    // Only the first failure is kept; later ones do not overwrite it.
    if (failedErrno_ != 0) return;
    // EIO replaces a zero errno, because failedErrno_ of 0 means nothing failed.
    failedErrno_ = errno ? errno : EIO;
    failedRequest_ = request;
}

std::string PpdevPortBackend::failure() const {
    if (failedErrno_ == 0) return {};
    return Tr("The parallel port {1} stopped working: the driver refused {2} ({3}). Check that the adapter is"
              " still attached and nothing else claimed the port, then run again.",
              {node_, failedRequest_, SystemReason(failedErrno_)});
}

} // namespace telvir
