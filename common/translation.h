#pragma once
// Messages of telvir-prog and of the journal's HTML report in the user's language: gettext
// catalogues (po/, built with msgfmt, installed under share/locale). Texts of the station itself
// (the log lines, "ПУСК", "Не верное подключение!") are never translated.
#include <initializer_list>
#include <string>

namespace telvir {

inline constexpr const char* TextDomain = "telvir-prog";

// The language from LANGUAGE, LC_ALL, LC_MESSAGES and LANG; the catalogues from share/locale
// beside the program's folder (/usr/share/locale for /usr/bin, build/share/locale in the build).
// The process stays in the C locale: numbers keep their C form and the system's texts (strerror)
// stay English like the error messages around them; only Tr() looks in the user's language.
void InitTranslations();

// The translation of `text`, or `text` itself.
const char* Tr(const char* text);
// The translation with {1}, {2}, ... replaced by `args` in order (translations may reorder them).
std::string Tr(const char* text, std::initializer_list<std::string> args);
// The singular or plural form for the count `n` (the language's own plural rules), {1}, {2} ...
// replaced as above.
std::string TrN(const char* singular, const char* plural, unsigned long n, std::initializer_list<std::string> args);

// strerror(err) in the language the messages speak: the user's when a catalogue answers,
// English otherwise, so a message never switches language mid-sentence.
std::string SystemReason(int err);

} // namespace telvir

// Marks a text for the catalogue where it is declared; Tr() translates it where it is shown.
#define N_(text) text
