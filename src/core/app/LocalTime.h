#pragma once

#include <ctime>
#include <string>

// when in local time, formatted by strftime (at most 63 characters).
std::string FormatLocalTime(time_t when, const char* format);
