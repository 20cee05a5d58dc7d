#include "port/port_factory.h"

#include "port/direct_port.h"
#include "port/ppdev_port.h"

namespace telvir {

bool ParsePortSpec(std::string_view text, PortSpec& spec, std::string& error) {
    PortSpec parsed;
    if (text == "direct") {
        parsed.kind = PortSpec::Kind::Direct;
    } else if (text == "sim") {
        parsed.kind = PortSpec::Kind::Sim;
    } else if (text == "ppdev") {
        parsed.kind = PortSpec::Kind::Ppdev;
    } else if (text.starts_with("ppdev:")) {
        parsed.kind = PortSpec::Kind::Ppdev;
        parsed.node = std::string(text.substr(6));
        if (parsed.node.empty()) {
            error = "Empty device node in port \"" + std::string(text) +
                    "\"; write ppdev:/dev/parportN or just ppdev.";
            return false;
        }
    } else {
        error = "Unknown port \"" + std::string(text) +
                "\"; use direct, ppdev, ppdev:/dev/parportN or sim.";
        return false;
    }
    spec = std::move(parsed);
    return true;
}

OpenedPort OpenPort(const PortSpec& spec, std::uint16_t base,
                    const std::function<std::unique_ptr<PortBackend>()>& makeSim) {
    OpenedPort result;
    switch (spec.kind) {
    case PortSpec::Kind::Direct: {
        auto direct = std::make_unique<DirectPortBackend>();
        result.message = direct->InstallPortDriver(base);
        result.backend = std::move(direct);
        break;
    }
    case PortSpec::Kind::Ppdev: {
        auto ppdev = std::make_unique<PpdevPortBackend>();
        ppdev->setBase(base);
        result.message = ppdev->open(spec.node.empty() ? PpdevPortBackend::DefaultNode : spec.node);
        result.backend = std::move(ppdev);
        break;
    }
    case PortSpec::Kind::Sim:
        if (makeSim) result.backend = makeSim();
        if (!result.backend) {
            result.message = "The simulated adapter is not available in this program.";
            result.backend = std::make_unique<NullPortBackend>();
        }
        break;
    }
    if (result.backend) result.backend->setBase(base);
    return result;
}

} // namespace telvir
