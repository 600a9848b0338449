#pragma once

#include "index/OpenRecordings.h"
#include "media/RecordingName.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

struct AVFrame;
struct AVFormatContext;
struct AVPacket;
struct AVPacket;
struct PacketFormat;

// How a camera is recorded; stored per camera as "quality" (0, 1, 2).
enum class RecordingQuality
{
    Standard = 0, // 320 x 240 MPEG-4 Part 2 (XVID) in AVI at 25 fps
    High = 1,     // H.264 at the camera's own size and rate in fragmented MP4
    Native = 2,   // the camera's own compressed stream (H.264, H.265), stored
                  // as it arrives in fragmented MP4
};

// One recording file as the segment roller and the file thread see it,
// whatever its format. The camera's thread writes; the file thread opens and
// closes; never both at once.
class RecordingWriter
{
  public:
    using Clock = std::chrono::steady_clock;

    enum class WriteResult
    {
        Written,
        Dropped, // not taken (its slot is written, its time is not after the last)
        Failed,  // the file has ended (write error, or it was never opened)
    };

    // Why a file could not be created or written.
    enum class Failure
    {
        None,
        NoSpace, // the filesystem or the user's quota is full
        Other,   // a folder that cannot be written, an I/O error, ...
    };

    enum class Sync
    {
        Flush,    // hand the data to the OS
        ToDevice, // and wait until it is on the device
    };

    virtual ~RecordingWriter() = default;

    // Creates the file. False when it or the encoder cannot be set up
    // (LastFailure says why); the object is then closed.
    virtual bool Open(const std::string& path) = 0;
    // Whether a frame captured at captureTime would be written: a caller
    // checks this before it decodes a frame.
    virtual bool WantsFrame(Clock::time_point captureTime) const = 0;
    // Encodes a YUV420P picture of PictureSize's size captured at captureTime.
    // A write error ends the file (what is on disk stays playable) and returns
    // Failed; later calls return Failed too.
    virtual WriteResult WriteFrame(const AVFrame* picture, Clock::time_point captureTime) = 0;
    // Stores a compressed packet of a stream of that format as it is, for
    // writers that keep the camera's own stream; the others drop it. Errors
    // as for WriteFrame.
    virtual WriteResult WritePacket(const AVPacket&, const PacketFormat&, Clock::time_point)
    {
        return WriteResult::Dropped;
    }
    // Finishes the file. True when it is complete. Safe in any state.
    virtual bool Close(Sync sync = Sync::Flush) = 0;
    virtual bool IsOpen() const = 0;
    // Frames a player counts: encoded ones and, where the format pads time
    // with repeats, those too.
    virtual int64_t SlotsCovered() const = 0;
    // End of the footage the file covers, Unix ms.
    virtual int64_t EndWallMs() const = 0;

    bool HasFailed() const { return m_failed; }
    Failure LastFailure() const { return m_failure; }
    // The system's words for the last failure ("Permission denied", ...).
    const std::string& LastError() const { return m_error; }
    const std::string& Path() const { return m_path; }
    // Frames encoded.
    int64_t FramesWritten() const { return m_framesWritten; }
    // Frames the camera delivered for this file that could not be used (a
    // picture that did not decode): counted by the caller, logged at the end.
    void CountDroppedFrame() { ++m_framesDropped; }
    int64_t FramesDropped() const { return m_framesDropped; }
    // Size of the file so far.
    int64_t BytesWritten() const { return m_bytes; }
    // Wall-clock time of the first frame (Unix ms), kept for whoever indexes
    // the file; writers pace by capture time only.
    void SetStartWallMs(int64_t ms) { m_startWallMs = ms; }
    int64_t StartWallMs() const { return m_startWallMs; }
    // Where the file is listed from its open to its close, so that nothing
    // recycles or repairs it meanwhile; set before Open (null: nowhere).
    void SetOpenRecordings(OpenRecordings* open) { m_openRecordings = open; }

  protected:
    // Lists the file as being written, or takes it off the list.
    void ListAsOpen(bool open)
    {
        if (!m_openRecordings || m_path.empty())
            return;
        if (open)
            m_openRecordings->Add(m_path);
        else
            m_openRecordings->Remove(m_path);
    }

    // The file has ended for an FFmpeg error: why, in the system's words.
    void SetFailed(int error);
    // The end of a file whose encoder is drained (ok: so far so good): the
    // trailer when a header was written, the data handed to the OS and, for
    // Sync::ToDevice, onto the device, the file closed. m_bytes becomes the
    // file's size. False, with the failure set, when any of it failed.
    bool EndOutput(AVFormatContext* format, bool& headerWritten, bool ok, Sync sync);
    // After a write error: the trailer attempted, so that what reached the
    // disk stays playable, and the file closed where it is.
    void AbandonOutput(AVFormatContext* format, bool& headerWritten);
    // Lets go of the muxer's side of a file (its output, packet and context)
    // and takes the file off the list of open ones when it was on it.
    void ReleaseOutput(AVFormatContext*& format, AVPacket*& packet, bool listed);

    OpenRecordings* m_openRecordings = nullptr;
    std::string m_path;
    int64_t m_framesWritten = 0;
    int64_t m_framesDropped = 0;
    int64_t m_bytes = 0;
    int64_t m_startWallMs = 0;
    bool m_failed = false;
    Failure m_failure = Failure::None;
    std::string m_error;
};

// The picture a recording of that quality is made of, for a camera picture
// of width x height: 320 x 240 for Standard; else the camera's own size,
// pictures larger than 1920 x 1080 scaled down at their aspect ratio (even
// sizes, as 4:2:0 needs).
struct RecordingPictureSize
{
    int width = 0;
    int height = 0;
};
RecordingPictureSize RecordingPictureSizeFor(RecordingQuality quality, int width, int height);

// A closed writer of that quality, and the kind of file it writes.
std::unique_ptr<RecordingWriter> MakeRecordingWriter(RecordingQuality quality);
Container RecordingContainer(RecordingQuality quality);
