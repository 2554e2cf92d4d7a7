// Number formatting and parsing in the C locale, whatever locale the user or a
// toolkit has switched the process to. Settings files, CSV files and every
// other stored number must read "2.000000", never "2,000000".
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

namespace pyr {

// printf-style formatting in the C locale ("%f", "%.1f", "%d", ...).
std::string FormatC(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The same over a va_list (for printf-style functions of other modules).
std::string VFormatC(const char* format, va_list args);

// One floating-point value with a printf format such as "%f" or "%.2f".
std::string FormatDouble(const char* format, double value);

// Converts text to a number like the C library's atof in the C locale: leading
// white space is skipped, the longest number prefix is taken, and text that
// starts with no number gives 0.
double ParseDouble(std::string_view text);

// Strict variant: the whole text (apart from surrounding white space) must be
// one finite number. Returns false, leaving value alone, otherwise.
bool TryParseDouble(std::string_view text, double& value);

} // namespace pyr
