#pragma once

#include "recording/RecordingWriter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Writes one recording file as H.264 (libx264) in fragmented MP4, at the
// picture size of its first frame and at the camera's own rate: every frame is
// kept, stamped with its capture time, so the file plays as the camera
// delivered it (no padding to a fixed rate).
//
// A file cut by a crash or a power loss must play without a repair step:
// the header is written up front (empty moov), and a fragment is finished at
// every key frame and at least every kFragment, so what is lost is the
// encoder's few frames of look-ahead and the last unfinished fragment. Key
// frames come at least once a second of capture time (forced, IDR), so a
// player can seek and a segment's cut lands on one soon.
class Mp4Writer : public RecordingWriter
{
  public:
    // Measured on 1280x720 scenes (bench_hd): veryfast at CRF 26 stores a
    // still scene in about 100 MB an hour, a third less than superfast, at
    // 0.14 of a core; faster costs 1.7 times the CPU for no smaller files.
    // On heavy sensor grain it smooths the grain away (about 0.9 GB an hour)
    // where superfast or CRF 23 store it (5-6 GB an hour).
    struct Options
    {
        std::string preset = "veryfast";
        int crf = 26;
        int threads = 1; // cameras are encoded side by side already
    };

    static constexpr std::chrono::milliseconds kKeyInterval{1000};
    static constexpr std::chrono::milliseconds kFragment{500};
    static constexpr int kTimeScale = 90000; // ticks per second of the stream

    Mp4Writer();
    explicit Mp4Writer(Options options);
    ~Mp4Writer() override; // closes
    Mp4Writer(const Mp4Writer&) = delete;
    Mp4Writer& operator=(const Mp4Writer&) = delete;

    // Creates the file; the encoder and the header follow with the first frame,
    // whose size the file takes.
    bool Open(const std::string& path) override;
    // Any frame captured after the last one written.
    bool WantsFrame(Clock::time_point captureTime) const override;
    // A YUV420P picture of any even size; later frames of another size are
    // dropped (the caller starts a new file for them).
    WriteResult WriteFrame(const AVFrame* picture, Clock::time_point captureTime) override;
    bool Close(Sync sync = Sync::Flush) override;
    bool IsOpen() const override;
    int64_t SlotsCovered() const override { return m_framesWritten; }
    int64_t EndWallMs() const override;

    int Width() const { return m_width; }
    int Height() const { return m_height; }

  private:
    struct Impl;
    bool StartEncoder(const AVFrame* picture);
    // A frame's length on average so far, in stream ticks.
    int64_t FrameTicks() const;
    bool EncodeAndWrite();
    void Fail(int error);
    void Release();

    const Options m_options;
    std::unique_ptr<Impl> m_impl;
    int m_width = 0;
    int m_height = 0;
    Clock::time_point m_firstFrameTime{};
    Clock::time_point m_lastFrameTime{};
    int64_t m_lastKeyTicks = -1;
    int64_t m_lastTicks = -1;
};
