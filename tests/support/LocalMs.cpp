/*
 * Turns a local calendar time into Unix milliseconds through mktime.
 */
#include "LocalMs.h"

#include <ctime>

int64_t LocalMs(int year, int month, int day, int hour, int minute, int second)
{
    struct tm local = {};
    local.tm_year = year - 1900;
    local.tm_mon = month - 1;
    local.tm_mday = day;
    local.tm_hour = hour;
    local.tm_min = minute;
    local.tm_sec = second;
    // -1 lets mktime decide whether daylight saving applies on that date.
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}
