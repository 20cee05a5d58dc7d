#pragma once
// The station core: the manual commands of the main window and the automatic update run, as fixed
// sequences over the device operations, reported upward through StationView. The windows and the
// command-line programmer call the same methods.
#include "config/config_sequences.h"
#include "core/station_view.h"
#include "icsp/device_ops.h"
#include "icsp/id_sequences.h"
#include "icsp/tick_check.h"
#include "image/memory_image.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace telvir {

namespace texts {
inline constexpr const char* IndicatorOk = "OK";
inline constexpr const char* IndicatorFail = "X";
inline constexpr const char* IndicatorRunning = "  ";
inline constexpr const char* IdPatternOk = "NN-Ok";
inline constexpr const char* IdPatternError = "Ош.зап. NN";
// A run stopped before its last step: the module is not finished and must not pass as good.
inline constexpr const char* StoppedAfterStep = "Остановлено после шага ";
// The fast profile's first step: the erase is not read back.
inline constexpr const char* BlankReadSkipped =
    "Стирание: чтение для контроля чистоты пропущено (запись сверяет каждое слово перед записью)";
inline constexpr const char* StoppedNotFinished = ": модуль не проверен и не защищён";
// A run that ends "X" names the step that failed, also where the step itself logs nothing.
inline constexpr const char* FailedAtStep = "X: ошибка на шаге ";
// The steps that can fail a run, as that line names them.
const char* AutoStepName(int step) noexcept;
} // namespace texts

// What a command did. Refused: another command of this station was still running, nothing was done.
enum class CommandResult { Ok, Failed, Refused };

// Outcome of the automatic run.
enum class AutoResult {
    Ok,               // indicator "OK" (also after "СТОП" following the last step)
    Failed,           // indicator "X"
    Stopped,          // "СТОП" before the last step: indicator "X", the log names the step
    WrongConnection,  // ID word 0 was not FFFFh: message box only, no step ran
    Refused,          // a run or another command was already in progress
};

class Station {
public:
    // The pattern step 11 writes into ID words 1 and 2.
    static constexpr std::uint16_t IdPatternWord1 = 0x0000;
    static constexpr std::uint16_t IdPatternWord2 = 0x1455;
    static constexpr int AutoStepCount = 11;

    Station(MemoryImage& image, DeviceOps& device, ConfigSequences& config, IdSequences& ids,
            StationView& ui) noexcept
        : image_(&image), device_(&device), config_(&config), ids_(&ids), ui_(&ui) {}

    // Manual commands, each the main window's fixed sequence. Ok/Failed is the result of the
    // operation that judges (write, blank check, compare); the windows ignore it, the CLI uses it.
    CommandResult program();          // " Программир. прогр. памяти"
    CommandResult readChip();      // "Чтение прогр. памяти": read, then page 1 of the chip data
    CommandResult blankCheck();   // "Контроль чистоты прогр. памяти"
    CommandResult verify();         // " Сравнение прогр. памяти"
    CommandResult eraseProgramMemory();  // "Стирание програмной памяти"
    // "Очистка всей памяти и снятие бита защиты"; the automatic run calls it with "ПУСК" as sender.
    CommandResult eraseAll(Command sender = Command::EraseAll);
    // "RD ID": ReadIdWords and nothing else.
    CommandResult readIds();
    // "Старт" of "Маска ПЗУ": with "Поставить защиту" chosen, the protected configuration write,
    // the indicator and the configuration status line. Ok also when nothing was chosen to do.
    CommandResult writeProtection();
    // The connection question's "Да": ReadIdWords and the check, with its message box.
    CommandResult TestConnection();
    // Page buttons (0..3): list that page of the `PageSource` buffer.
    CommandResult showPage(int page);

    // "ПУСК": the automatic run. A call while any command of this station runs is refused.
    AutoResult autoRun();

    // The tick check run before each command that reaches the chip (none when not set). A command
    // it refuses does nothing and returns Refused (the run: Refused).
    void setTickCheck(TickCheck* check) noexcept { tickCheck_ = check; }
    TickCheck* tickCheck() noexcept { return tickCheck_; }

    // Called after each step of the run that does not finish it, before messages are let run:
    // lets a caller press "СТОП" after a chosen step.
    std::function<void(int step)> onAutoStepDone;

    int AutoStep() const noexcept { return autoStep_; }
    // The ID words the last run's connection check read, before the run changed any of them.
    const std::array<std::uint16_t, 4>& ConnectionIdWords() const noexcept { return connectionIdWords_; }
    bool AutoFail() const noexcept { return autoFail_; }
    const std::string& Indicator() const noexcept { return indicator_; }
    // True while a command or the run is in progress. A command started meanwhile (a click that
    // arrives through the message pump) is refused, and its button released again unless it is the
    // running command's own.
    bool Busy() const noexcept { return busy_; }

private:
    class BusyGuard;

    CommandResult eraseAllAs(Command sender);
    bool autoStep(int step);  // true: finish now
    void setIndicator(const char* text);
    bool tickCheckPasses(std::optional<Command> button);
    bool fastRun() const noexcept;
    void logProfile();

    MemoryImage* image_;
    DeviceOps* device_;
    ConfigSequences* config_;
    IdSequences* ids_;
    StationView* ui_;
    TickCheck* tickCheck_ = nullptr;
    int autoStep_ = 0;
    bool autoFail_ = false;
    int failedStep_ = 0;  // the first step that failed the run
    bool busy_ = false;
    std::optional<Command> runningButton_;
    std::string indicator_ = texts::IndicatorOk;
    std::array<std::uint16_t, 4> connectionIdWords_{};
};

} // namespace telvir
