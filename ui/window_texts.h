#pragma once
// Texts of the main window, exactly as the station shows them.
namespace telvir::app::startupTexts {
inline constexpr const char* MainCaption = "Обновление модуля Тельвир";
inline constexpr const char* AlreadyRunning = "У Вас уже открыта программа обновления.";
inline constexpr const char* AlreadyRunningCaption = "Error";
inline constexpr const char* SimulatorSuffix = " [симулятор]";
inline constexpr const char* InstanceLockName = "Obnovl";
} // namespace telvir::app::startupTexts

// The window's own messages beyond the station's original texts; technical detail (a path, the
// system's reason) follows them on a line of its own.
namespace telvir::app::windowTexts {
inline constexpr const char* ImageNotLoaded = "Образ прошивки не загружен: запись в кристалл невозможна.";
inline constexpr const char* Stopping = "Станция останавливается: текущий шаг завершается, затем окно закроется.";
inline constexpr const char* PortUnavailable =
    "Нет доступа к параллельному порту: программатор будет считаться не подключённым.";
inline constexpr const char* SimStateUnreadable =
    "Файл состояния симулятора не прочитан. Файл оставлен как есть; работа начинается со стёртого "
    "модуля, и её состояние не сохраняется.";
// The mark beside the status line while journal rows wait for the line's server (the reason is
// its tool tip).
inline constexpr const char* JournalWaiting = "Журнал: %1 не отправлено на сервер";
inline constexpr const char* JournalServerProblem = "Журнал: сервер недоступен";
} // namespace telvir::app::windowTexts
