#pragma once
// The one error type the layers share when a command cannot go on: what kind of failure it is
// (which the programs turn into an exit code or a message box) and the message for the user.
#include <stdexcept>
#include <string>

namespace telvir {

enum class FailureKind {
    Usage,    // a bad option or file, found before the chip was touched
    Port,     // the port could not be opened, is refused, in use, or stopped working
    NoChip,   // the device ID check found no PIC18F452
    Stopped,  // a stop signal came before the command reached the chip
    Failed,   // anything else that went wrong inside the program
};

struct Failure : std::runtime_error {
    Failure(FailureKind kind, const std::string& message) : std::runtime_error(message), kind(kind) {}
    FailureKind kind;
};

} // namespace telvir
