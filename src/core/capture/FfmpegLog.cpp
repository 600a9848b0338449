/*
 * Routes FFmpeg's log output into the program's log. The callback filters each message by level,
 * flattens it to one line and tags it with the thread's log subject. It then passes the message
 * through one shared RepeatFilter under a mutex. The filter drops a message whose normalised key
 * was written within the window, and caps the lines per subject. The next line that passes reports
 * how many were held back.
 */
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

// "[mjpeg @ 0x55d0] corrupt MCU at 12x7" and "[mjpeg @ 0x61a0] corrupt MCU at
// 3x9" are one message: a context's address changes with every open, and
// numbers (hex ones too) with every frame.
std::string KeyOf(const std::string& subject, const std::string& text)
{
    // Starting the key with the subject limits the same text separately per camera: "[mjpeg @
    // 0x55d0] corrupt MCU at 12x7" becomes " corrupt MCU at #x#" after it.
    std::string key = subject + '\n';
    size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '[') {
            const size_t close = text.find(']', i);
            if (close != std::string::npos && text.find(" @ ", i) < close) {
                i = close + 1;
                continue;
            }
        }
        size_t end = i;
        bool digit = false;
        // A run of hex letters counts as a number only if it holds a decimal digit, so words such
        // as "face" or "add" stay as written.
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) {
            digit = digit || std::isdigit(static_cast<unsigned char>(text[end]));
            ++end;
        }
        if (end > i && digit) {
            key += '#';
            i = end;
        } else if (end > i) {
            key.append(text, i, end - i);
            i = end;
        } else {
            key += text[i++];
        }
    }
    return key;
}

std::mutex s_mutex;
RepeatFilter s_filter;

void Callback(void* context, int level, const char* format, va_list arguments)
{
    // Checking FFmpeg's own level first skips formatting for messages it was told to drop.
    if (level > av_log_get_level())
        return;
    // A stream's errors are the camera's trouble, told as warnings; FFmpeg's
    // own failures as errors.
    const LogLevel ours = level <= AV_LOG_FATAL     ? LogLevel::Error
                          : level <= AV_LOG_WARNING ? LogLevel::Warning
                                                    : LogLevel::Debug;
    if (!LogWanted(ours))
        return;
    char line[1024];
    // Asking for the prefix adds the "[name @ address]" part, which KeyOf then leaves out of the
    // key.
    int printPrefix = 1;
    av_log_format_line2(context, level, format, arguments, line, sizeof line, &printPrefix);
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // One message, one line.
    for (char& c : text)
        if (c == '\n' || c == '\r')
            c = ' ';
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
        out += " (此前另有 " + std::to_string(repeats) + " 条 FFmpeg 消息未写出)";
    Log(ours, out);
}

} // namespace

bool RepeatFilter::Pass(const std::string& subject, const std::string& text, int64_t nowMs, int64_t* repeats)
{
    *repeats = 0;
    Budget* budget = nullptr;
    for (Budget& b : m_budgets)
        if (b.subject == subject)
            budget = &b;
    if (!budget) {
        // Past 256 subjects the list is emptied, not pruned, which also drops every held-back
        // count.
        if (m_budgets.size() >= 256)
            m_budgets.clear();
        m_budgets.push_back({subject, nowMs, 0, 0});
        budget = &m_budgets.back();
    }
    if (nowMs - budget->windowStartMs >= kWindowMs) {
        budget->windowStartMs = nowMs;
        budget->written = 0;
    }

    const std::string key = KeyOf(subject, text);
    Entry* entry = nullptr;
    for (Entry& e : m_entries)
        if (e.key == key)
            entry = &e;
    // An entry written less than kWindowMs ago counts as a repeat; an older one passes again and
    // renews its time.
    const bool repeated = entry && nowMs - entry->seen.writtenMs < kWindowMs;
    if (repeated || budget->written >= kLinesPerSubject) {
        ++budget->heldBack;
        return false;
    }
    if (!entry) {
        if (m_entries.size() >= 256)
            m_entries.clear();
        m_entries.push_back({key, {}});
        entry = &m_entries.back();
    }
    entry->seen.writtenMs = nowMs;
    ++budget->written;
    *repeats = budget->heldBack;
    budget->heldBack = 0;
    return true;
}

void InstallFfmpegLog()
{
    // Debug logging widens FFmpeg to AV_LOG_VERBOSE; otherwise only warnings and worse reach the
    // callback.
    av_log_set_level(LogWanted(LogLevel::Debug) ? AV_LOG_VERBOSE : AV_LOG_WARNING);
    av_log_set_callback(Callback);
}
