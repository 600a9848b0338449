/*
 * Records synthetic frames straight into the recorder's writers. RecordUntil walks the frame
 * schedule, paints and stamps each due frame, and passes it to whichever AVI or MP4 writer is
 * open. It opens a file on demand at the first captured frame and indexes that file once the frame
 * is written. EndFile closes or freezes the current file and drops both writers, which is what
 * makes the next frame open a new file. Files and Frames keep the log that a test compares against
 * what players decode.
 */
#include "StampedCamera.h"

#include "FrameStampDecoder.h"
#include "capture/FrameStamp.h"
#include "capture/Picture.h"
#include "media/RecordingName.h"
#include "recording/FrameConverter.h"

#include <opencv2/imgproc.hpp>

#include <sys/time.h>

#include <cmath>
#include <cstdio>
#include <fstream>

extern "C" {
#include <libavutil/frame.h>
}

StampedCamera::StampedCamera(std::string folder, int camera, int64_t firstMs, double fps, CVideoDb* db)
    : m_folder(std::move(folder)), m_camera(camera), m_firstMs(firstMs), m_fps(fps), m_db(db)
{
}

StampedCamera::~StampedCamera()
{
    EndFile(WrittenAs::Complete);
    av_frame_free(&m_yuv);
}

RecordingWriter* StampedCamera::Writer() const
{
    // At most one writer exists at a time; null means no file is open, which RecordUntil and
    // EndFile both test.
    return m_writer ? static_cast<RecordingWriter*>(m_writer.get()) : m_mp4.get();
}

bool StampedCamera::WriteMp4(const cv::Mat& frame, int64_t captureMs)
{
    // The YUV frame is allocated once and reused for every MP4 frame; the destructor frees it.
    if (!m_yuv)
        m_yuv = av_frame_alloc();
    Picture picture;
    picture.format = AV_PIX_FMT_BGR24;
    picture.width = frame.cols;
    picture.height = frame.rows;
    picture.data[0] = frame.data;
    picture.linesize[0] = int(frame.step[0]);
    if (!m_yuv || !PrepareWritableFrame(m_yuv, frame.cols, frame.rows) ||
        !m_converter.Convert(picture, m_yuv))
        return false;
    // Capture ms are read as ms since the clock's epoch, the same scale the AVI path uses.
    const auto at = RecordingWriter::Clock::time_point(std::chrono::milliseconds(captureMs));
    return m_mp4->WriteFrame(m_yuv, at) == RecordingWriter::WriteResult::Written;
}

int64_t StampedCamera::NextDueMs() const
{
    // Computed from the frame number rather than by adding intervals, so rounding errors do not
    // pile up. With firstMs 1000 at 25 fps, frame 3 is due at 1120; at 30 fps, frame 1 is due at
    // 1033.
    return m_firstMs + std::llround(double(m_next) * 1000.0 / m_fps);
}

void StampedCamera::Skip(int64_t fromNumber, int64_t toNumber)
{
    m_skipped.emplace_back(fromNumber, toNumber);
}

bool StampedCamera::OpenFile(int64_t startMs)
{
    // The name comes from the first frame's whole second and the camera number less one.
    const FreeName name = FreeRecordingName(m_folder, time_t(startMs / 1000), m_camera - 1, m_container);
    RecordingWriter* writer = nullptr;
    // The writer made here follows the container set at this moment, so SetContainer only affects
    // files opened after it.
    if (m_container == Container::Mp4)
        writer = (m_mp4 = std::make_unique<Mp4Writer>()).get();
    else
        writer = (m_writer = std::make_unique<CAviWriter>()).get();
    if (!writer->Open(name.path))
        return false;
    writer->SetStartWallMs(startMs);
    File file;
    file.path = name.path;
    file.startMs = startMs;
    m_files.push_back(file);
    return true;
}

bool StampedCamera::RecordUntil(int64_t untilMs)
{
    cv::Mat frame(CAviWriter::kHeight, CAviWriter::kWidth, CV_8UC3);
    // A skipped frame still advances the number. Later frames keep their own due times, and the
    // gap shows as missing numbers.
    for (; NextDueMs() < untilMs; ++m_next) {
        bool skipped = false;
        for (const auto& s : m_skipped)
            skipped = skipped || (m_next >= s.first && m_next < s.second);
        if (skipped)
            continue;
        const int64_t captureMs = NextDueMs();
        // A file opens at the first frame actually captured, so its start is that frame's capture
        // time.
        if (!Writer() && !OpenFile(captureMs))
            return false;
        // A picture that changes with every frame, under the stamp.
        frame.setTo(cv::Scalar(60 + m_next % 50, 90, 120 + (m_camera * 37) % 80));
        cv::rectangle(frame, cv::Rect(int(m_next * 3 % 300), 60, 20, 120), cv::Scalar(0, 200, 255),
                      cv::FILLED);
        // Noise is added in signed 16-bit so negative values work, and converting back clamps the
        // result to 0..255.
        if (m_grain > 0) {
            cv::Mat noise(frame.size(), CV_16SC3);
            cv::randn(noise, cv::Scalar::all(0), cv::Scalar::all(m_grain));
            frame.convertTo(frame, CV_16SC3);
            frame += noise;
            frame.convertTo(frame, CV_8UC3);
        }
        FrameStamp::Draw(frame, m_next, captureMs);
        const auto at = CAviWriter::Clock::time_point(std::chrono::milliseconds(captureMs));
        const bool first = Writer()->FramesWritten() == 0;
        if (m_mp4 ? !WriteMp4(frame, captureMs)
                  : m_writer->WriteFrame(frame, at) != CAviWriter::WriteResult::Written)
            return false;
        // A file is entered in the index only after its first frame is on disk, and only when a
        // database was given.
        if (first && m_db)
            m_db->AddRecording(m_files.back().path, m_camera, captureMs);
        m_frames.push_back(Frame{m_next, captureMs, m_files.size() - 1});
        // The file's end is refreshed after every frame from the writer's own end time.
        m_files.back().endMs = Writer()->EndWallMs();
    }
    return true;
}

bool StampedCamera::RecordSegments(int64_t untilMs, int64_t segmentMs)
{
    while (NextDueMs() < untilMs) {
        // A file that is already open keeps counting from its own start, so segments stay
        // segmentMs long across calls.
        const int64_t fileStart = Writer() ? m_files.back().startMs : NextDueMs();
        // For example, with untilMs 10000, segmentMs 4000 and frames from 0: the files cover
        // 0–4000 and 4000–8000 and are closed, and the last covers 8000–10000 and stays open.
        const int64_t cut = std::min(untilMs, fileStart + segmentMs);
        if (!RecordUntil(cut))
            return false;
        if (cut < untilMs && !EndFile(WrittenAs::Complete))
            return false;
    }
    return true;
}

void StampedCamera::Flush()
{
    // Only the AVI writer is flushed here.
    if (m_writer)
        m_writer->Flush();
}

bool StampedCamera::EndFile(WrittenAs how)
{
    RecordingWriter* writer = Writer();
    // With no file open there is nothing to end, and that counts as success.
    if (!writer)
        return true;
    File& file = m_files.back();
    bool ok = true;
    if (how == WrittenAs::Crashed) {
        // What is on disk while the file is open is what a killed recorder leaves.
        if (m_writer)
            m_writer->Flush();
        // Copying before Close captures the open-file state. Close then completes the file, and
        // the rename puts the copy back over it.
        const std::string cut = file.path + ".cut";
        {
            std::ifstream in(file.path, std::ios::binary);
            std::ofstream out(cut, std::ios::binary);
            out << in.rdbuf();
            ok = bool(out);
        }
        writer->Close();
        ok = std::rename(cut.c_str(), file.path.c_str()) == 0 && ok;
        // Last written when its last frame was.
        const timeval at{time_t(file.endMs / 1000), suseconds_t(file.endMs % 1000 * 1000)};
        const timeval times[2] = {at, at};
        utimes(file.path.c_str(), times);
    } else {
        ok = writer->Close();
        // Only a complete file is finished in the index; a crashed one keeps the entry RecordUntil
        // made.
        if (m_db)
            m_db->FinishRecording(file.path, writer->EndWallMs(), writer->FramesWritten(),
                                  writer->BytesWritten(), RecordingEnd::Clean);
    }
    file.finished = true;
    // Dropping both writers makes Writer() return null, so the next frame opens a new file.
    m_writer.reset();
    m_mp4.reset();
    return ok;
}

const StampedCamera::Frame* StampedCamera::FrameAt(int64_t ms) const
{
    const Frame* found = nullptr;
    for (const Frame& f : m_frames) {
        // Frames are logged in capture order, so the scan stops at the first one later than ms.
        if (f.captureMs > ms)
            break;
        found = &f;
    }
    return found;
}

bool PictureStamp(const AVFrame* picture, int64_t& number, int64_t& captureMs)
{
    if (!picture)
        return false;
    PictureScaler scaler;
    cv::Mat bgr;
    // The picture is converted to BGR, and the stamp is then read from that BGR copy.
    return scaler.ToBgr(picture, bgr) && DecodeFrameStamp(bgr, number, captureMs);
}

bool PictureStamp(const Picture& picture, int64_t& number, int64_t& captureMs)
{
    // A frame that only points at the picture's planes: freeing it frees none.
    AVFrame* view = av_frame_alloc();
    if (!view)
        return false;
    view->format = picture.format;
    view->width = picture.width;
    view->height = picture.height;
    for (int i = 0; i < 4; ++i) {
        view->data[i] = const_cast<uint8_t*>(picture.data[i]);
        view->linesize[i] = picture.linesize[i];
    }
    // The range flag carries over, so the BGR conversion uses the picture's own levels.
    view->color_range = picture.fullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    const bool found = PictureStamp(view, number, captureMs);
    av_frame_free(&view);
    return found;
}
