/*
 * Prefixes each text with the local wall-clock time to the millisecond and hands the whole line to
 * standard error in one write.
 */
#include "app/RunLog.h"

#include "app/LocalTime.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

void LogLine(const std::string& text)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char millis[8];
    std::snprintf(millis, sizeof millis, ".%03d ", int(now.tv_nsec / 1000000));
    const std::string line = FormatLocalTime(now.tv_sec, "%Y-%m-%d %H:%M:%S") + millis + text + "\n";
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}
