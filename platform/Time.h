// Calendar time in the form the file formats and file names use.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace pyr {

// Field for field the layout of the system time record: year, month (1-12),
// day of week (0 = Sunday), day, hour, minute, second, milliseconds.
struct SystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t milliseconds = 0;
};

SystemTime LocalTimeNow();
// A point in time (seconds and milliseconds since the epoch) as local time.
SystemTime ToLocalTime(std::time_t seconds, int milliseconds = 0);

// The 17-digit time stamp "%4d%02d%02d%02d%02d%02d%03d" (year down to the
// millisecond) that names proposed pictures, recordings and settings files.
std::string FileTimeStamp(const SystemTime& t);

} // namespace pyr
