#pragma once
// Choosing the port backend once at start from a text such as "direct", "ppdev",
// "ppdev:/dev/parport1", "auto" or "sim".
#include "port/port.h"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace telvir {

struct PortChoice {
    // Auto is settled into Ppdev or Direct (port/port_auto.h) before the port is locked or opened.
    enum class Kind { Direct, Ppdev, Sim, Auto };
    Kind kind = Kind::Direct;
    std::string node;   // ppdev only; empty means /dev/parport0
};

// Parses "direct|ppdev[:NODE]|auto|sim". On bad text returns false and a message in `error`.
bool ParsePortChoice(std::string_view text, PortChoice& choice, std::string& error);
// The text ParsePortChoice reads back: "direct", "ppdev:/dev/parport0", "auto", "sim".
std::string PortChoiceName(const PortChoice& choice);

struct OpenedPort {
    std::unique_ptr<PortBackend> backend;  // never null after OpenPort
    // Empty when the port works; otherwise what failed and what to do. The backend then acts as a
    // port with nothing attached (writes do nothing, reads give FFh), so the station still runs.
    std::string message;
    bool ok() const { return message.empty(); }
};

// Opens the backend of `choice` with its base at `base`. The simulated backend lives in the sim
// library, so the caller passes a maker for it; without one, "sim" is reported as unavailable.
OpenedPort OpenPort(const PortChoice& choice, std::uint16_t base = Port::DefaultLptBase,
                    const std::function<std::unique_ptr<PortBackend>()>& makeSim = {});

// A backend with nothing attached: writes are dropped, reads give FFh.
class NullPortBackend final : public PortBackend {
public:
    void out(std::uint16_t, std::uint8_t) noexcept override {}
    std::uint8_t in(std::uint16_t) noexcept override { return 0xFF; }
};

} // namespace telvir
