#pragma once
// A file the loaders had to open or create could not be. The windows show it in a message box,
// the command-line programmer prints it; the message names the file and the system's reason.
#include <stdexcept>
#include <string>

namespace telvir {

class IoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace telvir
