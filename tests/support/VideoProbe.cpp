/*
 * Wraps the ffprobe and ffmpeg command-line tools and OpenCV's FFmpeg backend. Each tool runs
 * through RunTool, which waits for the process and collects its output. Probe results are parsed
 * from the text ffprobe prints, one entry per line. Encoding and single-frame decoding use raw BGR
 * at a fixed 320x240, and encoding also fixes 25 fps.
 */
#include "VideoProbe.h"

#include <QProcess>
#include <QStringList>

#include <opencv2/videoio.hpp>

namespace {

bool RunTool(const QString& tool, const QStringList& args, QByteArray& out, QByteArray* err = nullptr)
{
    QProcess p;
    p.start(tool, args);
    // Waits up to 60 s. A time-out, a failed start or a crash returns false before any output is
    // read, and out is left unchanged.
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit)
        return false;
    out = p.readAllStandardOutput();
    if (err)
        *err = p.readAllStandardError();
    // On a non-zero exit the output is still handed back, but the result is false.
    return p.exitCode() == 0;
}

} // namespace

VideoInfo ProbeVideo(const std::string& path)
{
    VideoInfo info;
    QByteArray out;
    // noprint_wrappers=1 prints bare key=value lines without section headers, which the loop below
    // splits at the first '='.
    if (!RunTool("ffprobe",
                 {"-v", "error", "-select_streams", "v:0", "-show_entries",
                  "stream=codec_name,codec_tag_string,width,height,r_frame_rate:format=duration", "-of",
                  "default=noprint_wrappers=1", QString::fromStdString(path)},
                 out))
        return info;
    for (const QByteArray& line : out.split('\n')) {
        const int eq = line.indexOf('=');
        if (eq < 0)
            continue;
        const QByteArray key = line.left(eq);
        // Trimmed, so a trailing '\r' or space does not end up in the value.
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (key == "codec_name")
            info.codec = value.toStdString();
        else if (key == "codec_tag_string")
            info.tag = value.toStdString();
        else if (key == "width")
            info.width = value.toInt();
        else if (key == "height")
            info.height = value.toInt();
        else if (key == "r_frame_rate")
            info.frameRate = value.toStdString();
        else if (key == "duration" && value != "N/A")
            info.durationSec = value.toDouble();
    }
    // ok only means a codec name was found; a file without a video stream leaves it false.
    info.ok = !info.codec.empty();
    return info;
}

std::string FormatSummary(const VideoInfo& info)
{
    return info.codec + " " + info.tag + " " + std::to_string(info.width) + "x" +
           std::to_string(info.height) + " " + info.frameRate;
}

std::vector<double> FrameTimes(const std::string& path)
{
    std::vector<double> times;
    QByteArray out;
    if (!RunTool("ffprobe",
                 {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time", "-of",
                  "csv=p=0", QString::fromStdString(path)},
                 out))
        return times;
    // csv=p=0 prints one bare time per line. Lines that do not parse as numbers, such as empty
    // ones, are dropped.
    for (const QByteArray& line : out.split('\n')) {
        bool ok = false;
        const double t = line.trimmed().toDouble(&ok);
        if (ok)
            times.push_back(t);
    }
    return times;
}

bool DecodesCleanly(const std::string& path, std::string* errors)
{
    QByteArray out, err;
    const bool ran =
        RunTool("ffmpeg", {"-nostdin", "-v", "error", "-i", QString::fromStdString(path), "-f", "null", "-"},
                out, &err);
    if (errors)
        *errors = err.toStdString();
    // With -v error ffmpeg prints only errors, so any stderr text fails the check even when the
    // exit status is 0.
    return ran && err.trimmed().isEmpty();
}

bool EncodeXvidAvi(const std::string& rawBgr, const std::string& outPath,
                   const std::vector<std::string>& encoderOptions)
{
    // The size and rate before -i describe the raw input and must match the file's frames for
    // ffmpeg to split them correctly.
    QStringList args{"-nostdin", "-v",    "error",   "-y",  "-f", "rawvideo", "-pix_fmt",
                     "bgr24",    "-s",    "320x240", "-r",  "25", "-i",       QString::fromStdString(rawBgr),
                     "-c:v",     "mpeg4", "-vtag",   "XVID"};
    for (const std::string& option : encoderOptions)
        args << QString::fromStdString(option);
    // The options come before the output path, so ffmpeg applies them to the output file.
    args << QString::fromStdString(outPath);
    QByteArray out, err;
    return RunTool("ffmpeg", args, out, &err);
}

bool EncodeReferenceAvi(const std::string& rawBgr, const std::string& outPath, int quantiser, int gopFrames)
{
    return EncodeXvidAvi(
        rawBgr, outPath,
        {"-q:v", std::to_string(quantiser), "-g", std::to_string(gopFrames), "-bf", "0", "-threads", "1"});
}

std::vector<DecodedFrame> DecodeFrames(const std::string& path)
{
    std::vector<DecodedFrame> frames;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat image;
    while (capture.isOpened() && capture.read(image))
        frames.push_back({image.clone(), capture.get(cv::CAP_PROP_POS_MSEC) / 1000.0});
    return frames;
}

cv::Mat DecodeFrameAt(const std::string& path, double timeSec)
{
    QByteArray out, err;
    if (!RunTool("ffmpeg",
                 {"-nostdin", "-v", "error", "-ss", QString::number(timeSec, 'f', 3), "-i",
                  QString::fromStdString(path), "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "bgr24", "-"},
                 out, &err))
        return {};
    constexpr int kWidth = 320, kHeight = 240;
    // Only exactly 320*240*3 = 230400 bytes are accepted; other sizes or short output give an
    // empty Mat.
    if (out.size() != kWidth * kHeight * 3)
        return {};
    // Cloned because the Mat only wraps out's buffer, which is freed on return.
    return cv::Mat(kHeight, kWidth, CV_8UC3, out.data()).clone();
}
