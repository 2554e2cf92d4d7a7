/*
 * Breaks wall-clock time into local calendar fields with localtime_r and formats those fields as a
 * digit-only file time stamp.
 */
#include "platform/Time.h"

#include "platform/Number.h"

#include <chrono>

namespace pyr {

SystemTime ToLocalTime(std::time_t seconds, int milliseconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    SystemTime t;
    // tm_year counts from 1900 and tm_mon from 0, so both are shifted to match the fields of
    // SystemTime.
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.dayOfWeek = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec);
    t.milliseconds = static_cast<uint16_t>(milliseconds);
    return t;
}

SystemTime LocalTimeNow() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const auto ms = duration_cast<milliseconds>(now.time_since_epoch()).count();
    // The time is split into whole seconds and milliseconds: 1234567 ms becomes 1234 s and 567 ms.
    return ToLocalTime(static_cast<std::time_t>(ms / 1000), static_cast<int>(ms % 1000));
}

std::string FileTimeStamp(const SystemTime& t) {
    return FormatC("%4d%02d%02d%02d%02d%02d%03d", t.year, t.month, t.day, t.hour, t.minute, t.second, t.milliseconds);
}

} // namespace pyr
