#pragma once
// Which I/O base addresses the station may drive: the three standard parallel-port bases and
// whatever the kernel lists as a parallel port. Anything else (a serial port, the disk or video
// controller) is refused before any port access unless the user forces it.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace telvir {

inline constexpr std::uint16_t StandardLptBases[] = {0x378, 0x278, 0x3BC};
// A base whose three registers (base, base+1, base+2) fit in the I/O space and miss address 0.
inline constexpr std::uint16_t MinLptBase = 0x0001, MaxLptBase = 0xFFFD;

// Bases of the parallel ports the kernel knows: /proc/sys/dev/parport/*/base-addr and the
// "parport" ranges of /proc/ioports. `procRoot` is "/proc" except in tests.
std::vector<std::uint16_t> KernelParallelPortBases(const std::string& procRoot = "/proc");

// The base of a ppdev node such as /dev/parport1, from /proc/sys/dev/parport/parport1/base-addr.
std::optional<std::uint16_t> PpdevNodeBase(const std::string& node, const std::string& procRoot = "/proc");

// Empty when `base` may be driven: a standard base, one in `kernelBases`, or with `force` any
// base from MinLptBase to MaxLptBase. Otherwise why not and what to do.
std::string CheckLptBase(std::uint16_t base, bool force, const std::vector<std::uint16_t>& kernelBases);

} // namespace telvir
