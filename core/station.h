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
    "Стирание: чтение для контроля чистоты пропущено (после записи сверяется вся память)";
inline constexpr const char* StoppedNotFinished = ": модуль не проверен и не защищён";
// Log lines of a run that could not start: the indicator stays blank and this says why.
inline constexpr const char* NotStartedWrongConnection =
    "Программирование не начато: неверное подключение (слово ID 0 не FFFFh)";
inline constexpr const char* NotStartedAdapter = "Программирование не начато: адаптер не прошёл проверку линии задержки";
inline constexpr const char* NotStartedPort = "Программирование не начато: нет доступа к порту";
inline constexpr const char* NotStartedNoChip =
    "Программирование не начато: микросхема не отвечает (код устройства не PIC18F452)";
inline constexpr const char* NotStartedNoImage = "Программирование не начато: образ прошивки не загружен";
// A run that ends "X" names the step that failed, also where the step itself logs nothing.
inline constexpr const char* FailedAtStep = "X: ошибка на шаге ";
// The steps that can fail a run, as that line names them.
const char* AutoStepName(int step) noexcept;
} // namespace texts

// Why the last command of the station did not start (None: it started, or none was given yet).
enum class StartRefusal {
    None,
    Busy,             // another command of this station was running
    Port,             // the port could not be opened or stopped working
    Adapter,          // the tick check refused the adapter
    NoChip,           // no PIC18F452 answered the device ID check before the run
    WrongConnection,  // the run's connection check: ID word 0 was not FFFFh
    NoImage,          // the window had no image to write
};

// What a command did. Refused: another command of this station was still running, nothing was done.
enum class CommandResult { Ok, Failed, Refused };

// Outcome of the automatic run.
enum class AutoResult {
    Ok,               // indicator "OK" (also after "СТОП" following the last step)
    Failed,           // indicator "X"
    Stopped,          // "СТОП" before the last step: indicator "X", the log names the step
    WrongConnection,  // ID word 0 was not FFFFh: message box, blank indicator, no step ran
    Refused,          // did not start: LastRefusal() says why; blank indicator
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
    // "ПУСК" when the window has no image: the run cannot start; the indicator is cleared and the
    // log says why.
    AutoResult refuseAutoRunWithoutImage();
    // A command of another window reaches the chip: the last run's result is no longer on show.
    void clearIndicator() { setIndicator(texts::IndicatorRunning); }
    // The window runs on a port that did not open: a refusal of the tick check is then put down
    // to the port, not to the adapter.
    void setPortUnavailable(bool unavailable) noexcept { portUnavailable_ = unavailable; }
    StartRefusal LastRefusal() const noexcept { return refusal_; }
    // True when the last run got as far as reading the ID words for its connection check.
    bool ConnectionChecked() const noexcept { return connectionChecked_; }

    // Asked by the run after the tick check and before its connection check: false when no
    // PIC18F452 answers at all. The run then does not start (LastRefusal() NoChip) instead of
    // reading a floating data line as a module with the wrong ID words. Null: not asked
    // (telvir-prog asks it itself before every command).
    std::function<bool()> chipAnswers;

    // Called once the command is past its refusals and about to change or read the chip for
    // its own work (after the tick check; for the run, after the connection check).
    std::function<void()> onChipReached;

    // The tick check run before each command that reaches the chip (none when not set). A command
    // it refuses does nothing and returns Refused (the run: Refused).
    void setTickCheck(TickCheck* check) noexcept { tickCheck_ = check; }
    TickCheck* tickCheck() noexcept { return tickCheck_; }

    // Called after each step of the run that does not finish it, before messages are let run:
    // lets a caller press "СТОП" after a chosen step.
    std::function<void(int step)> onAutoStepDone;
    // Called between the erase and the blank check of the run's first step, before messages are
    // let run: lets a caller press "СТОП" there.
    std::function<void()> onFirstEraseDone;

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
    void logFirstDifference();
    void logProfile();
    void chipReached();
    // Between the erase and the blank check of the run's first step: true when "СТОП" came.
    bool stopAfterFirstErase();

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
    bool portUnavailable_ = false;
    bool connectionChecked_ = false;
    bool stoppedInFirstStep_ = false;
    StartRefusal refusal_ = StartRefusal::None;
    std::optional<Command> runningButton_;
    // Blank until a run has ended: nothing has been programmed yet.
    std::string indicator_ = texts::IndicatorRunning;
    std::array<std::uint16_t, 4> connectionIdWords_{};
};

} // namespace telvir
