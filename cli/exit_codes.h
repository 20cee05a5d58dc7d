#pragma once
// telvir-prog's exit codes and the one mapping from a failure to the code, the closing result
// word and the message.
#include <exception>
#include <string>

namespace telvir::cli {

enum ExitCode : int { ExitOk = 0, ExitFailed = 1, ExitWrongConnection = 2, ExitPort = 3, ExitUsage = 4, ExitStopped = 5 };

struct ErrorExit {
    int code;
    const char* word;     // the closing "result:" word
    std::string message;  // for stderr and the JSON "error"
};

// Any exception a command ends with: the layers' Failure, a file the image readers refused, a
// file that could not be read or written, a filesystem error, memory running out.
ErrorExit ExitFor(std::exception_ptr error);

} // namespace telvir::cli
