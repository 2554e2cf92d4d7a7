/*
 * Formats and parses numbers in the C locale whatever locale the process uses. Formatting switches
 * only the calling thread to the C locale for the duration of the call through ScopedCLocale.
 * Parsing passes the shared C locale object to strtod_l, and uses the thread switch only when that
 * object could not be made.
 */
#include "platform/Number.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <locale.h>

namespace pyr {

namespace {

// The C locale object, made once; newlocale of "C" cannot fail in practice, and
// when it does the functions fall back to the thread's current locale.
locale_t CLocale() {
    static const locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Switches the calling thread to the C locale for its lifetime.
class ScopedCLocale {
public:
    ScopedCLocale() {
        // Without a C locale object old_ stays null, so the destructor restores nothing and the
        // thread keeps its locale.
        if (CLocale() != static_cast<locale_t>(nullptr)) old_ = uselocale(CLocale());
    }
    ~ScopedCLocale() {
        if (old_ != static_cast<locale_t>(nullptr)) uselocale(old_);
    }
    ScopedCLocale(const ScopedCLocale&) = delete;
    ScopedCLocale& operator=(const ScopedCLocale&) = delete;

private:
    locale_t old_ = static_cast<locale_t>(nullptr);
};

} // namespace

std::string VFormatC(const char* format, va_list args) {
    if (!format) return std::string();
    ScopedCLocale c;
    char small[128];
    va_list copy;
    // vsnprintf consumes a va_list, so the measuring pass works on a copy and args stays usable
    // for the second pass.
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    if (n < 0) return std::string();
    // n is the full length without the terminator; n <= 127 fits the 128-byte buffer. Otherwise,
    // for n = 300, a 301-byte string takes text plus terminator and is cut back to 300.
    if (static_cast<size_t>(n) < sizeof small) return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
    return out;
}

namespace {

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string FormatC(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormatC(format, args);
    va_end(args);
    return out;
}

std::string FormatDouble(const char* format, double value) {
    return FormatC(format, value);
}

double ParseDouble(std::string_view text) {
    const std::string copy(text);  // strtod needs a terminated string
    // strtod_l skips leading white space, stops at the first unusable character and yields 0 when
    // nothing parses, all without touching the thread's locale.
    if (CLocale() != static_cast<locale_t>(nullptr)) return strtod_l(copy.c_str(), nullptr, CLocale());
    ScopedCLocale c;
    return std::strtod(copy.c_str(), nullptr);
}

bool TryParseDouble(std::string_view text, double& value) {
    while (!text.empty() && IsSpace(text.front())) text.remove_prefix(1);
    while (!text.empty() && IsSpace(text.back())) text.remove_suffix(1);
    if (text.empty()) return false;
    const std::string copy(text);
    char* end = nullptr;
    double v;
    if (CLocale() != static_cast<locale_t>(nullptr)) {
        v = strtod_l(copy.c_str(), &end, CLocale());
    } else {
        ScopedCLocale c;
        v = std::strtod(copy.c_str(), &end);
    }
    // Rejects anything after the number, such as "1.5x", and non-finite results such as "inf",
    // "nan" or an overflowing "1e999".
    if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return false;
    value = v;
    return true;
}

} // namespace pyr
