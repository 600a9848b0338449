#pragma once

#include "StampedRecording.h"
#include "index/CVideoDb.h"
#include "media/RecordingName.h"
#include "recording/CAviWriter.h"
#include "recording/FrameConverter.h"
#include "recording/Mp4Writer.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A synthetic camera recorded faster than real time: frames fall due every
// 1000 / fps ms from firstMs on, each stamped with its number and capture
// time (FrameStamp) like PatternSource's, and go through the recorder's own
// writer into files named as the recorder names them, entered in the index
// as the recorder enters them. Lets a test play hours of recording it wrote
// in seconds, and know which frame was captured when.
class StampedCamera
{
  public:
    struct File
    {
        std::string path;
        int64_t startMs = 0; // capture time of its first frame
        int64_t endMs = 0;   // start + slots covered x 40 ms
        bool finished = false;
    };
    struct Frame
    {
        int64_t number = 0;
        int64_t captureMs = 0;
        size_t file = 0; // index into Files()
    };

    // db may be null (nothing indexed). The camera number is the file's "#n".
    StampedCamera(std::string folder, int camera, int64_t firstMs, double fps = 25, CVideoDb* db = nullptr);
    ~StampedCamera(); // finishes the file in progress as Complete

    // Frames captured before untilMs into the current file (a new one when
    // none is open); a frame whose number is in skip is never captured.
    bool RecordUntil(int64_t untilMs);
    void Skip(int64_t fromNumber, int64_t toNumber); // frames [from, to) are lost
    // Sensor noise of this standard deviation on every picture (0: none), for
    // files the size a real camera makes.
    void SetGrain(double sigma) { m_grain = sigma; }
    // Files from the next one on in this container: AVI (the default) through
    // CAviWriter, MP4 through Mp4Writer (H.264 in fragmented MP4, every frame
    // at its capture time).
    void SetContainer(Container container) { m_container = container; }
    // Ends the current file: Complete (closed, finished in the index) or
    // Crashed (what is on disk while the writer has the file open: no AVI
    // index, or an MP4's last fragment unfinished; left "writing" in the
    // index, as a killed recorder leaves it). The next frame starts a new
    // file, seamlessly.
    bool EndFile(WrittenAs how = WrittenAs::Complete);
    // Records [now, untilMs) in files of segmentMs, all Complete but an open last one.
    bool RecordSegments(int64_t untilMs, int64_t segmentMs);
    // Hands what the open file holds to the OS (the recorder does so every second).
    void Flush();

    int Camera() const { return m_camera; }
    const std::vector<File>& Files() const { return m_files; }
    const std::vector<Frame>& Frames() const { return m_frames; }
    // The last frame captured at or before ms (as written), or null.
    const Frame* FrameAt(int64_t ms) const;
    int64_t NextDueMs() const;

  private:
    bool OpenFile(int64_t startMs);

    std::string m_folder;
    int m_camera;
    int64_t m_firstMs;
    double m_fps;
    CVideoDb* m_db;
    bool WriteMp4(const cv::Mat& frame, int64_t captureMs);
    RecordingWriter* Writer() const;

    std::unique_ptr<CAviWriter> m_writer;
    std::unique_ptr<Mp4Writer> m_mp4;
    AVFrame* m_yuv = nullptr;
    FrameConverter m_converter;
    Container m_container = Container::Avi;
    std::vector<File> m_files;
    std::vector<Frame> m_frames;
    int64_t m_next = 0; // number of the next frame due
    std::vector<std::pair<int64_t, int64_t>> m_skipped;
    double m_grain = 0;
};

struct AVFrame;
struct Picture;
// The frame number and capture time stamped into a decoded picture.
bool PictureStamp(const AVFrame* picture, int64_t& number, int64_t& captureMs);
bool PictureStamp(const Picture& picture, int64_t& number, int64_t& captureMs);
