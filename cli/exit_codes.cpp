/*
 * Maps the exception that ended a command to its exit code, the closing result word and the
 * message. It does this by rethrowing the exception and catching the most specific types first, so
 * the catch order matters.
 */
#include "cli/exit_codes.h"

#include "cli/cli_files.h"
#include "core/whole_chip.h"
#include "common/failure.h"
#include "common/io_error.h"
#include "common/translation.h"

#include <filesystem>
#include <new>

namespace telvir::cli {

ErrorExit ExitFor(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const Failure& e) {
        // A Failure of kind Failed, or of any kind not named here, falls out of the switch to
        // ExitFailed with the word ERROR.
        switch (e.kind) {
        case FailureKind::Usage: return {ExitUsage, "ERROR", e.what()};
        case FailureKind::Port: return {ExitPort, "PORT ERROR", e.what()};
        case FailureKind::NoChip: return {ExitWrongConnection, "NO CHIP", e.what()};
        case FailureKind::Stopped: return {ExitStopped, "STOPPED", e.what()};
        case FailureKind::Failed: break;
        }
        return {ExitFailed, "ERROR", e.what()};
    } catch (const ImageFileError& e) {
        return {ExitUsage, "ERROR", e.what()};
    } catch (const IoError& e) {
        return {ExitUsage, "ERROR", DescribeIoError(e)};
    } catch (const std::filesystem::filesystem_error& e) {
        return {ExitUsage, "ERROR", DescribeFilesystemError(e)};
    } catch (const std::bad_alloc&) {
        return {ExitFailed, "ERROR", Tr("out of memory")};
    } catch (const std::exception& e) {
        return {ExitFailed, "ERROR", Tr("internal error: {1}", {e.what()})};
    } catch (...) {
        return {ExitFailed, "ERROR", Tr("internal error: an unknown exception")};
    }
}

} // namespace telvir::cli
