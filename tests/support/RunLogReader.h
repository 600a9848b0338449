#pragma once

#include <QString>

#include <cstdint>
#include <string>
#include <vector>

// Reads the program's log lines (standard error) back: files started and
// finished, cameras lost and back, full disks, recycled recordings.
struct RunLogEntry
{
    enum class Kind
    {
        FileStarted,  // "摄像头 N (...): 开始录像文件 PATH"
        FileFinished, // "...: 录像文件完成 PATH (F 帧画面, S 帧[, 丢弃 D 帧], HH:MM:SS.mmm-HH:MM:SS.mmm)"
        FileCut,      // "...: 录像文件中断 PATH (...)"
        Lost,         // "...: 信号中断"
        Back,         // "...: 信号恢复"
        NoSpace,      // "...: 磁盘空间不足 (...)"
        WritingAgain, // "...: 恢复写入录像"
        Recycled,     // "回收录像 (摄像头 N, reason): PATH"
    };
    Kind kind = Kind::FileStarted;
    int64_t atMs = 0; // when it was logged, Unix ms
    int camera = 0;
    std::string path;
    int64_t frames = 0;
    int64_t startMs = 0; // a finished file's first frame, Unix ms
    int64_t endMs = 0;   // and the end of its last slot
};

// The entries of a log file, in order; lines of other kinds are skipped.
std::vector<RunLogEntry> ReadRunLog(const QString& logFile);
