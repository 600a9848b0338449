#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Where every frame of a recording file lies, read from the container's own
// tables without reading the frames. Players, export and the web stream work
// through this, whatever the container.
//
// A file's frames are numbered slots in decoding order, each with its time
// from the file's start. An AVI recording's slots sit on a fixed grid (1/25 s)
// and a slot may be empty (the camera gave no picture: the picture before
// holds); an MP4 recording's frames carry their own times.
//
// A file being written, or cut by a crash, is read as far as it is on disk;
// Refresh() picks up what was written since.
class MediaIndex
{
  public:
    enum class OpenResult
    {
        Opened,
        Missing,    // no such file
        Unreadable, // not a recording with a video stream this program reads
    };

    // What a decoder needs to set up (libavcodec's codec id and tag, the
    // codec's set-up bytes as the container stores them).
    struct Decoding
    {
        int codecId = 0; // an AVCodecID
        uint32_t codecTag = 0;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> extradata;
    };

    virtual ~MediaIndex() = default;

    // The index for path's container (by its name, as RecordingName tells it).
    static std::unique_ptr<MediaIndex> ForFile(const std::string& path);

    // Opens the file and reads its tables. The file stays open: a recording
    // renamed over or deleted meanwhile is still read as it was opened.
    virtual OpenResult Open(const std::string& path) = 0;
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Reads the frames written since the last look. True when there are new ones.
    virtual bool Refresh() = 0;
    // True once the file's end is known: it was finished, so no more frames come.
    virtual bool IsComplete() const = 0;

    virtual Decoding DecoderSetup() const = 0;
    // False when the pictures carry no time label of their own: a player
    // draws the recorded time over them.
    virtual bool HasBurntInTime() const { return true; }

    virtual int64_t SlotCount() const = 0;
    // Milliseconds from the file's start to slot; for SlotCount(), the end of
    // the last frame.
    virtual int64_t SlotOffsetMs(int64_t slot) const = 0;
    // The slot shown at offsetMs after the file's start: -1 before the first,
    // SlotCount() or more past the end of the last.
    virtual int64_t SlotAtMs(int64_t offsetMs) const = 0;
    virtual bool IsPicture(int64_t slot) const = 0; // not an empty slot
    virtual bool IsKey(int64_t slot) const = 0;     // decoding may start here
    // Reads a frame's data; false on a read error.
    virtual bool ReadChunk(int64_t slot, std::vector<uint8_t>& data) const = 0;

    // The last slot at or before slot holding a picture, or -1.
    int64_t PictureAtOrBefore(int64_t slot) const;
    // The first slot at or after slot holding a picture, or -1.
    int64_t PictureAtOrAfter(int64_t slot) const;
    // The last key frame at or before slot, or -1.
    int64_t KeyAtOrBefore(int64_t slot) const;
    // The end of the last frame on disk, in ms from the file's start.
    int64_t EndMs() const { return SlotOffsetMs(SlotCount()); }

  protected:
    // Reads size bytes at offset of an open file (a file being written may
    // end before them); false when they are not all there.
    static bool ReadAt(int fd, int64_t offset, void* buffer, size_t size);
};
