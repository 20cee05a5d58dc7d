#pragma once
// Texts of the main window, exactly as the station shows them.
namespace telvir::app::startupTexts {
inline constexpr const char* MainCaption = "Обновление модуля Тельвир";
inline constexpr const char* AlreadyRunning = "У Вас уже открыта программа обновления.";
// The title of every message box of the window that has no caption of the station's own.
inline constexpr const char* BoxCaption = "Обновление модуля";
inline constexpr const char* SimulatorSuffix = " [симулятор]";
inline constexpr const char* InstanceLockName = "Obnovl";
} // namespace telvir::app::startupTexts

// The window's own messages beyond the station's original texts; technical detail (a path, the
// system's reason) follows them on a line of its own.
namespace telvir::app::windowTexts {
inline constexpr const char* SettingsNotSaved = "Настройки не сохранены.";
inline constexpr const char* SettingsUnreadable = "Файл настроек не прочитан: станция не запущена.";
inline constexpr const char* JournalUnavailable =
    "Журнал производства недоступен: работа продолжается, но прогоны в нём не записываются, пока его не "
    "удастся записать.";
inline constexpr const char* PortRefused = "Порт не открыт: станция не запущена.";
// %1: the program holding the port, %2: its process number.
inline constexpr const char* PortHeldBy =
    "Порт занят программой %1 (процесс %2). Дождитесь окончания её работы или закройте её.";
inline constexpr const char* OperationFailed = "Операция прервана из-за ошибки.";
inline constexpr const char* ImageNotLoaded = "Образ прошивки не загружен: запись в кристалл невозможна.";
inline constexpr const char* Stopping = "Станция останавливается: текущий шаг завершается, затем окно закроется.";
// "СТОП" during a run: the seconds since it was pressed follow.
inline constexpr const char* StopInProgress = "Остановка: текущий шаг завершается…";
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
