#pragma once

#include "recording/RecordingWriter.h"

#include <opencv2/core/mat.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct AVFrame;

// Writes one recording file: MPEG-4 Part 2 video tagged XVID in an AVI file,
// 320 x 240 at 25 frames per second.
//
// Frames are paced by their capture time, not by how often WriteFrame is
// called: each frame goes to its slot on a 1/25 s grid; a frame whose slot is
// already written is dropped, and slots without a frame are left to the AVI
// muxer, which writes empty chunks so a player holds the previous picture. The
// file therefore plays for as long as the camera was recorded, whatever rate
// the camera achieved.
//
// The grid is anchored at the file's first frame and frames go to the nearest
// slot: a 25 fps camera then sits mid-slot, where capture-time jitter cannot
// push two frames into one slot (anchored anywhere else, a camera in phase
// with a slot boundary loses frames and leaves holes alternately).
//
// The muxer output is handed to the OS at least once a second, so a killed
// process loses at most about the last second.
class CAviWriter : public RecordingWriter
{
  public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr int kFps = 25;
    // Fixed quantiser: keeps the burnt-in time label legible.
    static constexpr int kQuantiser = 4;
    // Key frames by capture time, at most a second apart whatever rate the
    // camera achieves: a clip cut from a recording starts at the key frame
    // at or before the moment asked for, so at most a second early. (A count
    // of encoded frames would stretch to 5 s for a 10 fps camera.)
    static constexpr int kKeyFrameSlots = kFps;
    static constexpr std::chrono::milliseconds kFlushInterval{1000};

    CAviWriter();
    ~CAviWriter() override; // closes
    CAviWriter(const CAviWriter&) = delete;
    CAviWriter& operator=(const CAviWriter&) = delete;

    // Creates the file and writes its header. False when the file or the
    // encoder cannot be set up (LastFailure says why); the object is then closed.
    bool Open(const std::string& path) override;

    // Whether a frame captured at captureTime would be written: its slot is
    // free. A caller checks this before it decodes a frame.
    bool WantsFrame(Clock::time_point captureTime) const override;

    // Encodes a 320 x 240 YUV420P picture captured at captureTime. The writer
    // takes a reference to its buffers, not a copy. A write error ends the
    // file cleanly (trailer attempted, resources freed) and returns Failed;
    // later calls return Failed too.
    WriteResult WriteFrame(const AVFrame* picture, Clock::time_point captureTime) override;
    // The same for a BGR 8-bit 3-channel image of any size (letterboxed).
    WriteResult WriteFrame(const cv::Mat& frame, Clock::time_point captureTime);

    // Hands what the muxer holds to the OS now (the camera has stopped
    // delivering, so no later write would do it).
    void Flush();

    // Drains the encoder, writes the trailer and index, closes the file. True
    // when the file is complete. Safe in any state.
    bool Close(Sync sync = Sync::Flush) override;

    bool IsOpen() const override;
    // Slots the file covers (encoded frames plus empty ones).
    int64_t SlotsCovered() const override;
    // End of the last slot the file covers.
    int64_t EndWallMs() const override { return m_startWallMs + SlotsCovered() * 1000 / kFps; }

    // Slots between key frames at most (kKeyFrameSlots unless changed, for
    // measuring what the interval costs); takes effect at once.
    void SetKeyFrameSlots(int count) { m_keyFrameSlots = count > 0 ? count : kKeyFrameSlots; }
    int64_t KeyFramesWritten() const { return m_keyFrames; }

    // Nearest slot of captureTime on the grid whose slot 0 is at origin
    // (negative before it).
    static int64_t SlotOf(Clock::time_point origin, Clock::time_point captureTime);

  private:
    struct Impl;
    bool EncodeAndWrite();
    void Fail(int error);
    void Release();

    std::unique_ptr<Impl> m_impl;
    Clock::time_point m_firstFrameTime{};
    Clock::time_point m_lastFlush{};
    int64_t m_lastSlot = -1;
    int64_t m_lastKeySlot = -1;
    int64_t m_keyFrames = 0;
    int m_keyFrameSlots = kKeyFrameSlots;
};
