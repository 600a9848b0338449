#pragma once

#include "media/MediaIndex.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// A decoded picture, shared: the decoder's buffer stays alive while anyone
// holds it.
using SharedFrame = std::shared_ptr<const AVFrame>;

// Decodes one recording file with libavcodec, by slot: to any picture (from
// the key frame before it) and onwards, picture by picture. The file's
// container (AVI or MP4) is read through its MediaIndex.
class RecordingDecoder
{
  public:
    enum class OpenResult
    {
        Opened,
        Missing,    // the file is not there
        Unreadable, // no recording, no video stream, or no decoder for it
    };

    enum class Step
    {
        Picture,
        End,   // no more pictures on disk (yet): Index().Refresh() may find more
        Error, // a read error
    };

    struct Picture
    {
        int64_t slot = -1;
        SharedFrame frame;
    };

    RecordingDecoder();
    ~RecordingDecoder();
    RecordingDecoder(const RecordingDecoder&) = delete;
    RecordingDecoder& operator=(const RecordingDecoder&) = delete;

    OpenResult Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_codec != nullptr; }
    const std::string& Path() const { return m_path; }
    // Valid while open.
    MediaIndex& Index() { return *m_index; }
    const MediaIndex& Index() const { return *m_index; }

    // The picture at or before slot, decoded from the key frame before it (or
    // onwards from the last picture, when that is nearer). Next() then goes on
    // after it. End when the file has no picture at or before slot.
    Step Seek(int64_t slot, Picture& picture);
    // The picture after the last one returned.
    Step Next(Picture& picture);

  private:
    // Decodes the picture of slot; null when it yields none (a damaged frame).
    // shownSlot: the slot of the picture returned (an earlier one when the
    // decoder holds pictures back to reorder them).
    SharedFrame DecodeSlot(int64_t slot, bool& readError, int64_t& shownSlot);

    std::string m_path;
    std::unique_ptr<MediaIndex> m_index;
    AVCodecContext* m_codec = nullptr;
    AVPacket* m_packet = nullptr;
    std::vector<uint8_t> m_data;
    int64_t m_lastSlot = -1; // the last slot fed to the decoder
};
