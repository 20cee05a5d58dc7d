#pragma once
// Texts of the programmer path, exactly as the station shows them (some mix Latin and Cyrillic
// look-alike letters on purpose: "Прогр. OK" is Latin, "Сравнение ОК" Cyrillic).
namespace telvir::texts {

inline constexpr const char* WriteImpossible = "Запись не возможна.";
inline constexpr const char* WriteAbortAddress = "Адр.:%03x  Эт=%04x  Чип=%04x";
inline constexpr const char* WriteAborted = "Прогр. прервано.";
inline constexpr const char* WriteOk = "Прогр. OK";
inline constexpr const char* BlankCheckStart = "Проверка чистоты.";
inline constexpr const char* BlankCheckWord = "%03x:  %04x <> FFFF";
inline constexpr const char* BlankCheckOk = "Контроль чистоты ОК";
inline constexpr const char* ErrorCount = "Кол. ошибок. = %d ";
inline constexpr const char* CompareWord = "%03x: Эт.%04x Рез.%04x";
inline constexpr const char* CompareOk = "Сравнение ОК";
inline constexpr const char* WrongConnection = "Не верное подключение!";
inline constexpr const char* ConfigOk = "Конфигурация OK";
inline constexpr const char* ConfigError = "Ошибка записи конфигурации";
// The fast profile's write onto the erased chip, and the verify's first difference after it.
inline constexpr const char* ErasedWriteDone = "Запись по стёртому чипу без чтения: блоков по 8 байт %d; сверка всей памяти следует";
// printf formats: byte address, image word, chip word.
inline constexpr const char* FirstBadAddressErase =
    "Первое расхождение: адрес %04Xh, Эт.%04X Рез.%04X (нули там, где стирание ставит единицы: стирание не прошло)";
inline constexpr const char* FirstBadAddressWrite =
    "Первое расхождение: адрес %04Xh, Эт.%04X Рез.%04X (запись не прошла)";
inline constexpr const char* IdWordsFormat = "d[0]=%x d[1]=%x d[2]=%x d[3]=%x";

} // namespace telvir::texts
