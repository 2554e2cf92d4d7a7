// The user-interface language: the stored choice, else the user's locale.
#pragma once

#include <string_view>

// Languages: 0 Japanese (the program's own resources), 1 English, 2 Chinese.
constexpr int kLanguageJapanese = 0;
constexpr int kLanguageEnglish = 1;
constexpr int kLanguageChinese = 2;

// The language id of a locale name such as "zh_TW.UTF-8": zh_TW 1028, zh_CN
// (and plain zh) 2052, zh_HK 3076, zh_SG 4100, zh_MO 5124, ja 1041, en_GB 2057,
// de 1031, fr 1036, ko 1042; anything else (C, POSIX, en_US, ...) 1033.
int LanguageIdFromLocale(std::string_view locale);
// The language id of the user's locale: LC_ALL, else LC_MESSAGES, else LANG.
int SystemLanguageId();

// The language rule: a stored choice 0 to 2 stands; -1 (by system language)
// gives Chinese for 1028 and 2052, Japanese for 1041 and English otherwise.
int DecideLanguage(int select, int systemLanguageId);

// Whether a translated printf format takes the same arguments as the built-in
// one: the same conversions in the same order, no '*' widths, no positional
// arguments and no %n. Used before a text from a language module serves as a
// format.
bool FormatsCompatible(std::string_view candidate, std::string_view reference);
