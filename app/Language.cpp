/*
 * Maps a locale name, or the locale environment variables, to a language id, and turns a stored
 * choice plus that id into one of the three interface languages. A separate check compares two
 * printf formats by the list of conversions each one contains, so a translated format can be
 * rejected before it is used with the built-in arguments.
 */
#include "app/Language.h"

#include "platform/Text.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

int LanguageIdFromLocale(std::string_view locale) {
    // Drop the encoding and modifier: "zh_TW.UTF-8@x" -> "zh_TW".
    const size_t cut = locale.find_first_of(".@");
    // Lowering the case lets "ZH_TW" and "zh_tw" match alike.
    const std::string name = pyr::AsciiLower(locale.substr(0, cut));
    // When there is no '_', npos keeps the whole name, so "ja" gives lang "ja".
    const std::string lang = name.substr(0, name.find('_'));
    if (lang == "zh") {
        if (name == "zh_tw") return 1028;
        if (name == "zh_hk") return 3076;
        if (name == "zh_sg") return 4100;
        if (name == "zh_mo") return 5124;
        // Any other Chinese locale, such as zh_cn or plain zh, counts as 2052.
        return 2052;
    }
    if (lang == "ja") return 1041;
    // en_GB is matched on the full name; every other English locale falls through to 1033.
    if (name == "en_gb") return 2057;
    if (lang == "de") return 1031;
    if (lang == "fr") return 1036;
    if (lang == "ko") return 1042;
    return 1033;
}

int SystemLanguageId() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first non-empty variable decides, even when it is "C"; an empty one is skipped as if
        // unset.
        if (v != nullptr && *v != '\0') return LanguageIdFromLocale(v);
    }
    return 1033;
}

int DecideLanguage(int select, int systemLanguageId) {
    // The stored choice is not range-checked here; LoadSettings has already turned bad values into
    // -1.
    if (select != -1) return select;
    if (systemLanguageId == 1028 || systemLanguageId == 2052) return kLanguageChinese;
    if (systemLanguageId == 1041) return kLanguageJapanese;
    return kLanguageEnglish;
}

namespace {

// The conversions of a format, each as its length modifier and conversion
// letter ("d", "ld", "s"); nothing when the format uses '*', '$' or %n or ends
// inside a conversion.
std::optional<std::vector<std::string>> Conversions(std::string_view f) {
    std::vector<std::string> out;
    for (size_t i = 0; i < f.size(); ++i) {
        if (f[i] != '%') continue;
        // A format ending in a lone '%' is rejected.
        if (++i >= f.size()) return std::nullopt;
        // "%%" prints a literal percent sign and takes no argument.
        if (f[i] == '%') continue;
        while (i < f.size() && std::string_view("-+ #0").find(f[i]) != std::string_view::npos) ++i;
        while (i < f.size() && (f[i] == '.' || (f[i] >= '0' && f[i] <= '9'))) ++i;
        // A '*' or '$' found after the flags, width and precision makes the format incompatible.
        if (i < f.size() && (f[i] == '*' || f[i] == '$')) return std::nullopt;
        std::string spec;
        while (i < f.size() && std::string_view("hlLqjzt").find(f[i]) != std::string_view::npos) spec += f[i++];
        if (i >= f.size()) return std::nullopt;
        // For example, "%5.2lf" passes the flags and the width, collects "l", then ends with "lf".
        if (f[i] == 'n' || std::string_view("diouxXeEfFgGaAcspS").find(f[i]) == std::string_view::npos)
            return std::nullopt;
        spec += f[i];
        out.push_back(spec);
    }
    return out;
}

} // namespace

bool FormatsCompatible(std::string_view candidate, std::string_view reference) {
    const auto a = Conversions(candidate);
    const auto b = Conversions(reference);
    // Both formats must parse. Widths are dropped, so "%5d" matches "%d", but "%d:%s" does not
    // match "%s:%d".
    return a && b && *a == *b;
}
