/*
 * Parses the program's log file into RunLogEntry records. Each line must carry a date, a time with
 * milliseconds, a token, a bracketed field and the message. The message is tried first as a
 * recycling line and otherwise as a camera line, whose text picks the kind. Lines matching none of
 * these are skipped.
 */
#include "RunLogReader.h"

#include <QDateTime>
#include <QFile>
#include <QRegularExpression>

namespace {

// A time of day on the day of the line, as Unix ms.
int64_t OnDay(const QDate& day, const QString& timeOfDay)
{
    const QTime time = QTime::fromString(timeOfDay, QStringLiteral("HH:mm:ss.zzz"));
    // The date and time are read as local time.
    return QDateTime(day, time).toMSecsSinceEpoch();
}

} // namespace

std::vector<RunLogEntry> ReadRunLog(const QString& logFile)
{
    std::vector<RunLogEntry> entries;
    QFile file(logFile);
    if (!file.open(QIODevice::ReadOnly))
        return entries;
    // The patterns are static, so they are compiled once for all calls.
    static const QRegularExpression line(
        QStringLiteral(R"(^(\d{4}-\d\d-\d\d) (\d\d:\d\d:\d\d\.\d{3}) \S+ \[[^\]]*\] (.*)$)"));
    static const QRegularExpression camera(QStringLiteral(R"(^摄像头 (\d+) \(.*?\): (.*)$)"));
    static const QRegularExpression finished(
        QStringLiteral(R"(^录像文件(完成|中断) (.*) \((\d+) 帧画面, \d+ 帧(?:, 丢弃 \d+ 帧)?, (\d\d:\d\d:\d\d\.\d{3})-(\d\d:\d\d:\d\d\.\d{3})\)$)"));
    static const QRegularExpression recycled(QStringLiteral(R"(^回收录像 \(摄像头 (\d+), [^)]*\): (.*)$)"));
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QRegularExpressionMatch m = line.match(QString::fromUtf8(raw));
        if (!m.hasMatch())
            continue;
        const QDate day = QDate::fromString(m.captured(1), QStringLiteral("yyyy-MM-dd"));
        RunLogEntry entry;
        entry.atMs = OnDay(day, m.captured(2));
        const QString text = m.captured(3);
        // Recycling lines are tried before the camera prefix because they name their camera inside
        // parentheses rather than at the start.
        if (const QRegularExpressionMatch r = recycled.match(text); r.hasMatch()) {
            entry.kind = RunLogEntry::Kind::Recycled;
            entry.camera = r.captured(1).toInt();
            entry.path = r.captured(2).toStdString();
            entries.push_back(entry);
            continue;
        }
        const QRegularExpressionMatch c = camera.match(text);
        if (!c.hasMatch())
            continue;
        entry.camera = c.captured(1).toInt();
        const QString what = c.captured(2);
        if (const QRegularExpressionMatch f = finished.match(what); f.hasMatch()) {
            entry.kind = f.captured(1) == QStringLiteral("完成") ? RunLogEntry::Kind::FileFinished
                                                                 : RunLogEntry::Kind::FileCut;
            entry.path = f.captured(2).toStdString();
            // The frame count is the first number in the parentheses; the later counts are matched
            // but not kept.
            entry.frames = f.captured(3).toLongLong();
            entry.startMs = OnDay(day, f.captured(4));
            entry.endMs = OnDay(day, f.captured(5));
            // A time well after the line's is on the day before.
            constexpr int64_t kDayMs = 24 * 3600 * 1000;
            // A line at 00:00:05 for a file that started at 23:59:30 first gets a start almost a
            // day after atMs, so a day is taken off.
            if (entry.startMs > entry.atMs + 60000)
                entry.startMs -= kDayMs;
            if (entry.endMs > entry.atMs + 60000)
                entry.endMs -= kDayMs;
        } else if (what.startsWith(QStringLiteral("开始录像文件 "))) {
            entry.kind = RunLogEntry::Kind::FileStarted;
            // mid(7) drops the seven-character prefix, its trailing space included, leaving the
            // path.
            entry.path = what.mid(7).toStdString();
        } else if (what == QStringLiteral("信号中断")) {
            entry.kind = RunLogEntry::Kind::Lost;
        } else if (what == QStringLiteral("信号恢复")) {
            entry.kind = RunLogEntry::Kind::Back;
        } else if (what.startsWith(QStringLiteral("磁盘空间不足"))) {
            entry.kind = RunLogEntry::Kind::NoSpace;
        } else if (what == QStringLiteral("恢复写入录像")) {
            entry.kind = RunLogEntry::Kind::WritingAgain;
        } else {
            // Other camera messages produce no entry.
            continue;
        }
        entries.push_back(entry);
    }
    return entries;
}
