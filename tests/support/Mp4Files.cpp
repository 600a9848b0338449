/*
 * Drives the ffmpeg and ffprobe command-line tools to make test MP4 files and to list their video
 * packets, and cuts files short by copying a prefix of their bytes. Every tool call goes through
 * Run, which waits up to two minutes and counts only a normal exit with code 0 as success. All
 * three writers share one set of fragmenting options, so their files fragment alike unless
 * CopyIntoMp4 is asked for a plain file. ProbePackets parses ffprobe's CSV output into
 * ProbedPacket values with times floored to whole milliseconds.
 */
#include "Mp4Files.h"

#include <QFile>
#include <QProcess>
#include <QStringList>

#include <cmath>

namespace {

// frag_keyframe starts a fragment at each key frame, empty_moov writes a header with no samples up
// front, and -frag_duration, in microseconds, caps a fragment at one second.
const QStringList kFragmentOptions = {"-movflags", "frag_keyframe+empty_moov+default_base_moof",
                                      "-frag_duration", "1000000"};

bool Run(const QString& tool, const QStringList& args, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(tool, args);
    // A timeout, a crash and a non-zero exit all count as failure; only the last 600 bytes of the
    // tool's error output are logged.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning("%s failed: %s", qPrintable(tool), p.readAllStandardError().right(600).constData());
        return false;
    }
    // out is filled only on success and is left as given otherwise.
    if (out)
        *out = p.readAllStandardOutput();
    return true;
}

// A time in seconds as ffprobe prints it, in whole ms (rounded down, as an
// index that counts ticks does).
int64_t FloorMs(const QByteArray& seconds)
{
    // The 1e-6 keeps a time printed exactly on a millisecond from flooring one below through
    // binary rounding: 0.04 * 1000 may come out as 39.9999…, which floors to 40 only with the
    // nudge. A field such as "N/A" converts to 0 and gives 0 ms.
    return int64_t(std::floor(seconds.toDouble() * 1000.0 + 1e-6));
}

} // namespace

bool CopyIntoMp4(const std::string& in, const std::string& out, const std::string& handlerName,
                 bool fragmented)
{
    // -map 0:v:0 keeps only the first video stream, and -c copy passes its packets through
    // unchanged, so the output's packets can be matched against the input's.
    QStringList args = {"-y", "-v", "error", "-i", QString::fromStdString(in), "-map", "0:v:0", "-c", "copy"};
    if (fragmented)
        args += kFragmentOptions;
    if (!handlerName.empty())
        args += {"-metadata:s:v:0", QString::fromStdString("handler_name=" + handlerName)};
    args += QString::fromStdString(out);
    return Run("ffmpeg", args);
}

bool EncodeTestMp4(const std::string& out, const std::string& codec, int seconds, int fps, int bFrames,
                   int gop)
{
    QStringList args = {"-y",
                        "-v",
                        "error",
                        "-f",
                        "lavfi",
                        "-i",
                        QString("testsrc=size=320x240:rate=%1:duration=%2").arg(fps).arg(seconds),
                        "-c:v",
                        QString::fromStdString(codec),
                        "-pix_fmt",
                        "yuv420p",
                        "-preset",
                        "ultrafast"};
    // x265 takes its B-frame count and key frame spacing through its own parameters; keyint equal
    // to min-keyint puts key frames exactly every gop frames, and -tag:v hvc1 replaces ffmpeg's
    // default HEVC sample entry tag.
    if (codec == "libx265")
        args += {"-x265-params",
                 QString("log-level=error:bframes=%1:keyint=%2:min-keyint=%2").arg(bFrames).arg(gop),
                 "-tag:v", "hvc1"};
    else
        args += {"-bf", QString::number(bFrames), "-g", QString::number(gop)};
    args += kFragmentOptions;
    args += QString::fromStdString(out);
    return Run("ffmpeg", args);
}

bool ReencodeMp4(const std::string& in, const std::string& out, int bFrames, int gop,
                 const std::string& handlerName)
{
    // -sc_threshold 0 stops scene cuts from adding key frames, so they fall only every gop frames.
    QStringList args = {"-y",
                        "-v",
                        "error",
                        "-i",
                        QString::fromStdString(in),
                        "-c:v",
                        "libx264",
                        "-crf",
                        "16",
                        "-preset",
                        "veryfast",
                        "-bf",
                        QString::number(bFrames),
                        "-g",
                        QString::number(gop),
                        "-sc_threshold",
                        "0"};
    args += kFragmentOptions;
    if (!handlerName.empty())
        args += {"-metadata:s:v:0", QString::fromStdString("handler_name=" + handlerName)};
    args += QString::fromStdString(out);
    return Run("ffmpeg", args);
}

std::vector<ProbedPacket> ProbePackets(const std::string& path)
{
    std::vector<ProbedPacket> packets;
    QByteArray out;
    if (!Run("ffprobe",
             {"-v", "error", "-select_streams", "v:0", "-show_entries",
              "packet=pts_time,dts_time,size,pos,flags", "-of", "csv=p=0", QString::fromStdString(path)},
             &out))
        return packets;
    // pts_time,dts_time,size,pos,flags
    for (const QByteArray& line : out.split('\n')) {
        // Lines with fewer than five fields, such as the empty one after the final newline, are
        // skipped; a flags field such as "K__" marks a key frame.
        const QList<QByteArray> f = line.trimmed().split(',');
        if (f.size() < 5)
            continue;
        ProbedPacket p;
        p.ptsMs = FloorMs(f[0]);
        p.dtsMs = FloorMs(f[1]);
        p.size = f[2].toLongLong();
        p.pos = f[3].toLongLong();
        p.key = f[4].contains('K');
        packets.push_back(p);
    }
    return packets;
}

bool CopyPrefix(const std::string& from, const std::string& to, int64_t bytes)
{
    QFile in(QString::fromStdString(from));
    QFile out(QString::fromStdString(to));
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // read returns fewer bytes when the file is shorter, so a count past its end copies the whole
    // file; success needs every byte read to be written and flushed.
    const QByteArray data = in.read(bytes);
    return out.write(data) == data.size() && out.flush();
}
