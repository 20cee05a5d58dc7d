#pragma once
// Texts of the main window's start-up, exactly as the station shows them.
namespace telvir::app::startupTexts {
inline constexpr const char* MainCaption = "Обновление модуля Тельвир";
inline constexpr const char* AlreadyRunning = "У Вас уже открыта программа обновления.";
inline constexpr const char* AlreadyRunningCaption = "Error";
inline constexpr const char* SimulatorSuffix = " [симулятор]";
inline constexpr const char* InstanceLockName = "Obnovl";
} // namespace telvir::app::startupTexts
