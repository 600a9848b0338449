/*
 * Renders the pattern source's frames, stamps each with its number and the time StampMs gives, and
 * pipes them as raw BGR to an ffmpeg process that compresses them into a Matroska file. Frames are
 * made as fast as the encoder takes them, with the pipe kept to a few frames' worth of data. The
 * file's frame rate comes from kFps passed to ffmpeg, not from the source's rate.
 */
#include "NetworkCameraStream.h"

#include "capture/FrameStamp.h"
#include "capture/PatternSource.h"
#include "capture/SourceList.h"

#include <QProcess>

#include <opencv2/core.hpp>

bool NetworkCameraStream::Write(const std::string& path, std::string* errors) const
{
    SourceSpec spec;
    // The pattern's pictures without its pace: frames are made as fast as they compress.
    spec.framesPerSecond = 1000;
    spec.width = width;
    spec.height = height;
    spec.noise = noise;
    PatternSource source(spec, width, height);

    QStringList args{"-nostdin",   "-v",
                     "error",      "-y",
                     "-f",         "rawvideo",
                     "-pix_fmt",   "bgr24",
                     "-s",         QString("%1x%2").arg(width).arg(height),
                     "-framerate", QString::number(kFps),
                     "-i",         "-"};
    if (codec == Codec::H264)
        args << "-c:v"
             << "libx264"
             << "-preset"
             << "veryfast"
             << "-bf"
             << "0"
             << "-sc_threshold"
             << "0"; // key frames on the second only, as the segment checks count on
    else
        args << "-c:v"
             << "libx265"
             << "-preset"
             << "veryfast"
             << "-x265-params"
             << "bframes=0:scenecut=0:log-level=error";
    // -g kFps gives one key frame every 25 frames, one second of video.
    args << "-g" << QString::number(kFps) << "-pix_fmt"
         << "yuv420p";
    // With a bit rate, an equal maxrate and a buffer of two seconds' worth keep the rate near
    // constant; without one, crf 23 lets the size follow the picture.
    if (bitrateKbps > 0)
        args << "-b:v" << QString("%1k").arg(bitrateKbps) << "-maxrate" << QString("%1k").arg(bitrateKbps)
             << "-bufsize" << QString("%1k").arg(2 * bitrateKbps);
    else
        args << "-crf"
             << "23";
    args << "-f"
         << "matroska" << QString::fromStdString(path);

    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForStarted())
        return false;
    cv::Mat frame(height, width, CV_8UC3);
    bool fed = true;
    // A failed grab or a short write stops the feeding and makes Write return false.
    for (int n = 0; n < frames && fed; ++n) {
        fed = source.Grab(CaptureSource::Clock::now() + std::chrono::seconds(1)) ==
              CaptureSource::GrabResult::Frame;
        const Picture* picture = fed ? source.Retrieve() : nullptr;
        if (!picture)
            break;
        // The source's first plane is wrapped with its own line stride and copied into frame, so
        // the stamp is drawn on a buffer of this function's own.
        cv::Mat(height, width, CV_8UC3, const_cast<uint8_t*>(picture->data[0]), size_t(picture->linesize[0]))
            .copyTo(frame);
        FrameStamp::Draw(frame, n, StampMs(n));
        const qint64 bytes = qint64(frame.total() * frame.elemSize());
        fed = ffmpeg.write(reinterpret_cast<const char*>(frame.data), bytes) == bytes;
        // Keeps the pipe's buffer small: raw 1080p frames are 6 MB each.
        while (fed && ffmpeg.bytesToWrite() > 4 * bytes)
            fed = ffmpeg.waitForBytesWritten(30000);
    }
    // Everything buffered is written out before the write channel closes, which signals end of
    // input so ffmpeg can finish the file.
    while (fed && ffmpeg.bytesToWrite() > 0)
        fed = ffmpeg.waitForBytesWritten(30000);
    ffmpeg.closeWriteChannel();
    const bool done = ffmpeg.waitForFinished(120000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
                      ffmpeg.exitCode() == 0;
    // errors receives ffmpeg's error output whatever the outcome.
    if (errors)
        *errors = ffmpeg.readAllStandardError().toStdString();
    return fed && done;
}
