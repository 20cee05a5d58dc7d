#pragma once
// Who writes a journal row, and whether that writer is still alive: a row left "running" by a
// process that died (killed, crashed, power lost) is an interrupted run.
#include <string>

namespace telvir::journal {

// "BOOTID:PID:STARTTIME" of this process. After a reboot the boot id differs; within one boot a
// reused pid has another start time.
std::string ThisWriter();
// True while the process named by `writer` (from ThisWriter on this machine) still runs.
bool WriterAlive(const std::string& writer);

std::string HostName();
// The operator: the sudo caller when run through sudo, else the user the process runs as.
std::string UserName();
// A random (version 4) UUID, lower-case.
std::string NewUuid();
// Now in UTC, "2026-12-13T03:41:07.215Z".
std::string UtcNow();

} // namespace telvir::journal
