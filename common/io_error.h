#pragma once
// A file the loaders had to open or create could not be. The windows show it in a message box,
// the command-line programmer prints it; the message names the file and the system's reason.
#include <stdexcept>
#include <string>

namespace telvir {

class IoError : public std::runtime_error {
public:
    enum class Action { Open, Read, Create, Write };

    using std::runtime_error::runtime_error;
    IoError(const std::string& message, Action action, std::string path, int err)
        : std::runtime_error(message), action(action), path(std::move(path)), err(err) {}

    // What failed, on which file and why (errno), for a caller that words it its own way;
    // err is 0 when only the message is known.
    Action action = Action::Open;
    std::string path;
    int err = 0;
};

} // namespace telvir
