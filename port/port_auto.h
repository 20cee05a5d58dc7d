#pragma once
// "--port auto" and [Port] Backend=auto: the way to the parallel port that needs the least
// privilege. The /dev/parportN whose base is the configured one when this user may open it
// (group lp), else direct access when the process may have it (root), else a refusal that
// names what is missing.
#include "port/direct_port.h"
#include "port/port_factory.h"

#include <cstdint>
#include <functional>
#include <string>

namespace telvir {

// What the choice depends on; Current() reads this machine, tests give their own.
struct AutoPortFacts {
    std::string procRoot = "/proc";  // /proc/sys/dev/parport/parportN/base-addr
    std::string devRoot = "/dev";    // the ppdev nodes
    // Whether this process may open a node for reading and writing.
    std::function<bool(const std::string& node)> canOpen;
    // Whether ioperm can succeed: the processor, the capability, the kernel's lockdown.
    bool directSupported = false;
    PortAccessFacts direct;
    // 0 when ioperm grants the port's registers at `base` (given back at once), else its errno.
    std::function<int(std::uint16_t base)> iopermError;
    static AutoPortFacts Current();
};

struct AutoPortChoice {
    PortChoice choice;    // Ppdev with its node, or Direct; meaningless when refused
    std::string refusal;  // empty when a way was found
    bool ok() const { return refusal.empty(); }
};

AutoPortChoice ResolveAutoPort(std::uint16_t base, const AutoPortFacts& facts = AutoPortFacts::Current());

} // namespace telvir
