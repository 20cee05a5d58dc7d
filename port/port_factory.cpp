/*
 * Turns the port text into a PortChoice and back, and opens the backend a choice names. Every
 * failure still yields a backend, a NullPortBackend with the reason in the message, so the caller
 * always has something to drive.
 */
#include "port/port_factory.h"

#include "common/translation.h"

#include "port/direct_port.h"
#include "port/port_auto.h"
#include "port/ppdev_port.h"

namespace telvir {

bool ParsePortChoice(std::string_view text, PortChoice& choice, std::string& error) {
    // The text is parsed into a local so that `choice` is left untouched when the text is refused.
    PortChoice parsed;
    if (text == "direct") {
        parsed.kind = PortChoice::Kind::Direct;
    } else if (text == "auto") {
        parsed.kind = PortChoice::Kind::Auto;
    } else if (text == "sim") {
        parsed.kind = PortChoice::Kind::Sim;
    } else if (text == "ppdev") {
        parsed.kind = PortChoice::Kind::Ppdev;
    } else if (text.starts_with("ppdev:")) {
        parsed.kind = PortChoice::Kind::Ppdev;
        parsed.node = std::string(text.substr(6));
        if (parsed.node.empty()) {
            error = Tr("Empty device node in port \"{1}\"; write ppdev:/dev/parportN or just ppdev.", {std::string(text)});
            return false;
        }
    } else {
        error = Tr("Unknown port \"{1}\"; use direct, ppdev, ppdev:/dev/parportN, auto or sim.", {std::string(text)});
        return false;
    }
    choice = std::move(parsed);
    return true;
}

std::string PortChoiceName(const PortChoice& choice) {
    switch (choice.kind) {
    case PortChoice::Kind::Direct: return "direct";
    // An empty node is written as the default node, so the name parses back to the same port.
    case PortChoice::Kind::Ppdev: return "ppdev:" + (choice.node.empty() ? std::string(PpdevPortBackend::DefaultNode) : choice.node);
    case PortChoice::Kind::Sim: return "sim";
    case PortChoice::Kind::Auto: return "auto";
    }
    return "direct";
}

OpenedPort OpenPort(const PortChoice& choice, std::uint16_t base,
                    const std::function<std::unique_ptr<PortBackend>()>& makeSim) {
    OpenedPort result;
    switch (choice.kind) {
    case PortChoice::Kind::Direct: {
        auto direct = std::make_unique<DirectPortBackend>();
        result.message = direct->InstallPortDriver(base);
        result.backend = std::move(direct);
        break;
    }
    case PortChoice::Kind::Ppdev: {
        auto ppdev = std::make_unique<PpdevPortBackend>();
        ppdev->setBase(base);
        result.message = ppdev->open(choice.node.empty() ? PpdevPortBackend::DefaultNode : choice.node);
        result.backend = std::move(ppdev);
        break;
    }
    case PortChoice::Kind::Auto: {
        // A successful resolve is always Ppdev or Direct, so the recursive call opens it in one
        // step and returns its own result with the base already applied.
        const AutoPortChoice resolved = ResolveAutoPort(base);
        if (!resolved.ok()) {
            result.message = resolved.refusal;
            result.backend = std::make_unique<NullPortBackend>();
            break;
        }
        return OpenPort(resolved.choice, base, makeSim);
    }
    case PortChoice::Kind::Sim:
        // No maker, or a maker that returns null, leaves the station on a null backend with a
        // message.
        if (makeSim) result.backend = makeSim();
        if (!result.backend) {
            result.message = Tr("The simulated adapter is not available in this program.");
            result.backend = std::make_unique<NullPortBackend>();
        }
        break;
    }
    // Every case that breaks out of the switch gets the base, the null backend included.
    if (result.backend) result.backend->setBase(base);
    return result;
}

} // namespace telvir
