#pragma once

#include "capture/PacketFormat.h"
#include "recording/RecordingWriter.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

// Stores a camera's own compressed stream (H.264, H.265) in fragmented MP4,
// packet for packet as it arrives: nothing is decoded or encoded, so a
// camera costs little more than its disk writes.
//
// A file starts with a key frame (packets before the first are refused: they
// could not be decoded) and holds one stream format; its timestamps are the
// stream's own, moved so the file starts at 0, with pts and dts both kept. A
// fragment ends at every key frame and at least every kFragment, so a file
// cut by a crash or a power loss plays up to its last fragment.
class PacketMp4Writer : public RecordingWriter
{
  public:
    static constexpr std::chrono::milliseconds kFragment{1000};
    // The video track's handler name: tells a reader the pictures are the
    // camera's own, with no time label in them.
    static constexpr const char* kHandlerName = "Torvane camera stream";

    PacketMp4Writer();
    ~PacketMp4Writer() override; // closes
    PacketMp4Writer(const PacketMp4Writer&) = delete;
    PacketMp4Writer& operator=(const PacketMp4Writer&) = delete;

    // Creates the file; the header follows with the first key frame.
    bool Open(const std::string& path) override;
    // Pictures are not what this writer stores.
    bool WantsFrame(Clock::time_point) const override { return false; }
    WriteResult WriteFrame(const AVFrame*, Clock::time_point) override { return WriteResult::Dropped; }
    // Dropped: a packet before the first key frame, of another format than
    // the file's (the caller starts a new file for it), or without data.
    WriteResult WritePacket(const AVPacket& packet, const PacketFormat& format,
                            Clock::time_point captureTime) override;
    bool Close(Sync sync = Sync::Flush) override;
    bool IsOpen() const override;
    int64_t SlotsCovered() const override { return m_framesWritten; }
    int64_t EndWallMs() const override;

    const PacketFormat& Format() const { return m_format; }

  private:
    struct Impl;
    bool StartFile(const PacketFormat& format);
    void Fail(int error);
    void Release();

    std::unique_ptr<Impl> m_impl;
    PacketFormat m_format;
    int64_t m_origin = 0;   // the first packet's dts, in the stream's time base
    int64_t m_lastDts = 0;  // of the last packet written, rebased
    int64_t m_endTicks = 0; // end of the footage written, rebased
    int64_t m_lastDuration = 0;
    Clock::time_point m_firstCapture{};
};
