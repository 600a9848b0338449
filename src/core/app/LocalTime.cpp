/*
 * Converts a time to local time and formats it; a result that does not fit 63 characters comes
 * back empty.
 */
#include "app/LocalTime.h"

std::string FormatLocalTime(time_t when, const char* format)
{
    struct tm local;
    localtime_r(&when, &local);
    char text[64];
    const size_t length = strftime(text, sizeof text, format, &local);
    return std::string(text, length);
}
