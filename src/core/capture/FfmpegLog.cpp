#include "capture/FfmpegLog.h"

#include "app/Log.h"

extern "C" {
#include <libavutil/log.h>
}

#include <cctype>
#include <chrono>
#include <cstdarg>
#include <mutex>

namespace {

// "corrupt MCU at 12x7" and "corrupt MCU at 3x9" are one message.
std::string KeyOf(const std::string& subject, const std::string& text)
{
    std::string key = subject + '\n';
    bool inNumber = false;
    for (char c : text) {
        if (std::isdigit(static_cast<unsigned char>(c))) {
            if (!inNumber)
                key += '#';
            inNumber = true;
        } else {
            key += c;
            inNumber = false;
        }
    }
    return key;
}

std::mutex s_mutex;
RepeatFilter s_filter;

void Callback(void* context, int level, const char* format, va_list arguments)
{
    if (level > av_log_get_level())
        return;
    const LogLevel ours = level <= AV_LOG_ERROR ? LogLevel::Error
                          : level <= AV_LOG_WARNING ? LogLevel::Warning
                                                    : LogLevel::Debug;
    if (!LogWanted(ours))
        return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    if (text.empty())
        return;
    const std::string& subject = ThreadLogSubject();
    const int64_t nowMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now().time_since_epoch())
                              .count();
    int64_t repeats = 0;
    {
        std::lock_guard<std::mutex> lock(s_mutex);
        if (!s_filter.Pass(subject, text, nowMs, &repeats))
            return;
    }
    std::string out = (subject.empty() ? std::string() : subject + ": ") + "FFmpeg: " + text;
    if (repeats > 0)
        out += " (此前一分钟内另有 " + std::to_string(repeats) + " 次)";
    Log(ours, out);
}

} // namespace

bool RepeatFilter::Pass(const std::string& subject, const std::string& text, int64_t nowMs, int64_t* repeats)
{
    const std::string key = KeyOf(subject, text);
    *repeats = 0;
    for (Entry& entry : m_entries) {
        if (entry.key != key)
            continue;
        if (nowMs - entry.seen.writtenMs < kWindowMs) {
            ++entry.seen.heldBack;
            return false;
        }
        *repeats = entry.seen.heldBack;
        entry.seen = {nowMs, 0};
        return true;
    }
    if (m_entries.size() >= 256)
        m_entries.clear();
    m_entries.push_back({key, {nowMs, 0}});
    return true;
}

void InstallFfmpegLog()
{
    av_log_set_level(LogWanted(LogLevel::Debug) ? AV_LOG_VERBOSE : AV_LOG_WARNING);
    av_log_set_callback(Callback);
}
