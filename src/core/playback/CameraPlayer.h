#pragma once

#include "playback/PlaybackTypes.h"
#include "playback/RecordingDecoder.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// What a camera shows at a moment.
enum class CameraShows
{
    Picture,     // a recorded picture
    NoRecording, // the camera recorded nothing then
    Missing,     // it did, but the file is gone
    Unreadable,  // it did, but the file cannot be decoded
    Loading,     // its picture is being decoded
};

// One camera's recordings played on a thread of its own. The thread decodes
// ahead of the shared clock into a short queue, from file to file: the next
// file is opened before the current one ends, so a segment boundary costs no
// pause. A file still being written is followed as it grows.
//
// Picture times: the file's start plus the slot's offset. The picture shown at
// a moment is the last one at or before it; it holds until the next picture
// or the end of its file, and across a gap shorter than Options::holdMs (the
// seam between two segments).
class CameraPlayer
{
  public:
    static constexpr int64_t kNever = std::numeric_limits<int64_t>::max();

    struct Options
    {
        int64_t holdMs = 250;
        size_t maxQueued = 96;
        // A file's end this near (recorded time) has the next file opened.
        int64_t prepareAheadMs = 5000;
        // An unfinished last file written to this recently is still growing.
        int64_t growingWithinMs = 5000;
        std::chrono::milliseconds growPoll{200};
    };

    struct View
    {
        CameraShows shows = CameraShows::NoRecording;
        int64_t pictureMs = 0; // Picture: the picture's time
        SharedFrame frame;     // Picture; Loading: the picture decoded before, if any
        std::string path;      // the file shown or missing
        int64_t slot = -1;
        bool ready = false; // the picture for the moment asked is known
        // Picture: false when the recording carries no time label of its own
        // (a camera's stream stored as it came): the viewer draws pictureMs.
        bool timeBurntIn = true;
    };

    explicit CameraPlayer(int camera);
    CameraPlayer(int camera, Options options);
    ~CameraPlayer();
    CameraPlayer(const CameraPlayer&) = delete;
    CameraPlayer& operator=(const CameraPlayer&) = delete;

    int Camera() const { return m_camera; }

    // The camera's files by start (the catalogue's; it may grow while recording goes on).
    void SetRecordings(std::vector<RecordingFile> files);
    // Shows ms next: pictures already decoded are kept when ms lies ahead of
    // them within reach, else decoding starts again at ms.
    void MoveTo(int64_t ms);
    // Keep pictures decoded up to untilMs.
    void DecodeAhead(int64_t untilMs);
    // What to show at ms; drops the pictures before it. ms never goes back
    // without a MoveTo.
    View Pick(int64_t ms);
    // Where the picture for ms is known up to: a clock waiting for this
    // camera may go this far.
    int64_t KnownUntil() const;
    // The first picture after ms already decoded, or -1.
    int64_t NextPictureAfter(int64_t ms) const;
    // Decoding waits at the end of a file still being written.
    bool AtLiveEdge() const;
    // Whether anything playable of this camera lies after ms.
    bool HasRecordingAfter(int64_t ms) const;

  private:
    struct Queued
    {
        int64_t timeMs;
        int64_t videoId;
        int64_t slot;
        SharedFrame frame;
        std::string path;
        bool timeBurntIn;
    };
    // The decoding thread's position: a file and its decoder.
    struct Cursor
    {
        RecordingFile file;
        std::unique_ptr<RecordingDecoder> decoder;
    };

    void Run();
    void SeekWork(int64_t ms, uint64_t generation);
    void DecodeOne(uint64_t generation);
    void PrepareNext();
    bool AdvanceFile();
    void ReachedEnd(uint64_t generation);
    // Opens file (the prepared decoder when it is that file).
    std::unique_ptr<RecordingDecoder> OpenFile(const RecordingFile& file);
    void Push(uint64_t generation, const RecordingFile& file, RecordingDecoder::Picture picture);
    void SetKnownUntil(uint64_t generation, int64_t ms);
    int64_t FileEndLocked(const RecordingFile& file) const;
    bool IsGrowing(const RecordingFile& file) const;
    const RecordingFile* FileAtLocked(int64_t ms) const;

    const int m_camera;
    const Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::vector<RecordingFile> m_files;
    std::map<int64_t, int64_t> m_decodedEnds; // videoId -> end of the slots on disk
    std::map<int64_t, CameraShows> m_broken;  // videoId -> Missing or Unreadable
    bool m_filesChanged = false;
    bool m_seekPending = false;
    int64_t m_seekMs = 0;
    uint64_t m_generation = 0;
    std::deque<Queued> m_queue;
    int64_t m_knownUntil = std::numeric_limits<int64_t>::min();
    int64_t m_aheadUntil = std::numeric_limits<int64_t>::min();
    bool m_atEnd = false;          // nothing more to decode
    int64_t m_knownBeforeEnd = 0;  // m_knownUntil when the end was reached
    bool m_waitingForData = false; // at the end of a file still being written: look again soon
    bool m_atLiveEdge = false;     // the same, until something new turns up

    // Decoding thread only.
    Cursor m_cursor;
    Cursor m_prepared;
    std::vector<RecordingFile> m_threadFiles;
    int64_t m_threadLastMs = 0; // the last picture decoded

    std::thread m_thread;
};
