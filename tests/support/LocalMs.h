#pragma once

#include <cstdint>

// A local wall-clock time as Unix milliseconds, the way file names read it.
int64_t LocalMs(int year, int month, int day, int hour, int minute, int second);
