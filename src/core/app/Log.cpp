/*
 * Writes timestamped log lines to standard error and keeps a name and a subject for each thread.
 * The level threshold is read from the environment on the first check. Each line is built in full
 * and sent with a single write. A thread that never set a name gets the one the kernel reports.
 */
#include "app/Log.h"

#include "app/LocalTime.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace {

thread_local std::string t_threadName;
thread_local std::string t_subject;

LogLevel WantedLevel()
{
    // Any value other than exactly "debug", with case mattering, gives Info.
    static const LogLevel level = [] {
        const char* value = std::getenv("TORVANE_LOG");
        return value && std::strcmp(value, "debug") == 0 ? LogLevel::Debug : LogLevel::Info;
    }();
    return level;
}

} // namespace

bool LogWanted(LogLevel level)
{
    // Relies on the enum order Error, Warning, Info, Debug: at Info, the first three pass and
    // Debug is dropped.
    return int(level) <= int(WantedLevel());
}

const char* LogLevelWord(LogLevel level)
{
    switch (level) {
    case LogLevel::Error:
        return "错误";
    case LogLevel::Warning:
        return "警告";
    case LogLevel::Info:
        return "信息";
    case LogLevel::Debug:
        return "调试";
    }
    return "信息";
}

void Log(LogLevel level, const std::string& text)
{
    if (!LogWanted(level))
        return;
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    char millis[8];
    // Nanoseconds to milliseconds: 40,500,000 ns gives ".040 ". The buffer holds the dot, three
    // digits, the space and the terminator.
    std::snprintf(millis, sizeof millis, ".%03d ", int(now.tv_nsec / 1000000));
    const std::string line = FormatLocalTime(now.tv_sec, "%Y-%m-%d %H:%M:%S") + millis + LogLevelWord(level) +
                             " [" + ThreadName() + "] " + text + "\n";
    // A short or failed write is ignored and never retried.
    [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void SetThreadName(const std::string& name)
{
    t_threadName = name;
    // The kernel keeps 15 bytes; a name cut inside a UTF-8 sequence is still
    // a name, but keep the ASCII names short enough.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

std::string ThreadName()
{
    // Cached per thread on first use: a name set by other means is read once, and "?" is used when
    // none can be read.
    if (t_threadName.empty()) {
        char name[32] = {};
        if (pthread_getname_np(pthread_self(), name, sizeof name) == 0 && name[0])
            t_threadName = name;
        else
            t_threadName = "?";
    }
    return t_threadName;
}

void SetThreadLogSubject(const std::string& subject)
{
    t_subject = subject;
}

const std::string& ThreadLogSubject()
{
    return t_subject;
}
