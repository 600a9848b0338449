#pragma once

#include <string>

// The program's one log: a line on standard error each (the journal when
// Torvane runs as a service), for what an unattended recorder's owner wants to
// read later: cameras lost and back, files started and finished, a full disk,
// recycled recordings, an index that cannot be written.
//
//     2026-12-13 14:02:11.040 信息 [cam 3] 摄像头 3 (Front door): 信号中断
//
// Local time to the millisecond (the order within a second matters), the
// level, the name of the thread that wrote it, the text. Written with one
// system call, so lines of several threads never mix. Debug lines are written
// only with TORVANE_LOG=debug in the environment.
enum class LogLevel
{
    Error,
    Warning,
    Info,
    Debug,
};

void Log(LogLevel level, const std::string& text);
inline void LogError(const std::string& text)
{
    Log(LogLevel::Error, text);
}
inline void LogWarning(const std::string& text)
{
    Log(LogLevel::Warning, text);
}
inline void LogInfo(const std::string& text)
{
    Log(LogLevel::Info, text);
}
inline void LogDebug(const std::string& text)
{
    Log(LogLevel::Debug, text);
}

// Whether lines of this level are written (TORVANE_LOG, read once).
bool LogWanted(LogLevel level);
// The word a line of this level carries ("错误", "警告", "信息", "调试").
const char* LogLevelWord(LogLevel level);

// Names the calling thread for `top -H`, a debugger (at most 15 bytes reach
// the kernel) and the log.
void SetThreadName(const std::string& name);
// The calling thread's name as the log writes it.
std::string ThreadName();

// What the calling thread works for ("摄像头 3 (Front door)"), so that messages of
// libraries it calls can be told apart; empty when nothing in particular.
void SetThreadLogSubject(const std::string& subject);
const std::string& ThreadLogSubject();
