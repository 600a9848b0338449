#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVFrame;

// What the web server needs of the recorder, and all it may ask of it. The
// server calls these from its own threads, several at once: an implementation
// must be thread-safe and must answer at once (never wait for a camera, a file
// or the recording thread), so that a browser can never slow down recording.

enum class CameraLink
{
    Live, // pictures are coming
    Lost, // the camera delivers nothing and is being reopened ("信号中断")
    Idle, // not part of a running recording
};

struct WebCamera
{
    int number = 0; // device index + 1, as in the recording file names
    std::string name;
    CameraLink link = CameraLink::Idle;
    bool motion = false; // it sees motion now
};

// What a browser may change of a camera's settings.
struct WebCameraSettings
{
    int number = 0;
    bool motionDetection = true;
};

struct WebStatus
{
    bool recording = false;
    int64_t freeBytes = -1; // free space of the recording folder's drive; -1 unknown
    // The newest motion event of this run, or camera 0 when there was none.
    int lastEventCamera = 0;
    int64_t lastEventMs = 0;
};

// A camera's newest picture. sequence grows with every new picture of that
// camera (0: none yet); frame is any pixel format libswscale reads (the
// recording's YUV 4:2:0 picture, say), shared, never written to again.
struct WebPicture
{
    uint64_t sequence = 0;
    std::shared_ptr<const AVFrame> frame;
};

class WebBackend
{
  public:
    virtual ~WebBackend() = default;

    // Every camera of the run (or of the last one), by number.
    virtual std::vector<WebCamera> Cameras() const = 0;
    virtual WebStatus Status() const = 0;
    // The newest picture of camera number, or an empty one (sequence 0) for an
    // unknown camera or one that has delivered nothing yet.
    virtual WebPicture LatestPicture(int camera) const = 0;
    // The recordings index (video.db); the server only ever reads it, through
    // read-only connections of its own.
    virtual std::string IndexPath() const = 0;
    // Asks for a snapshot of every camera, as the menu command does; false
    // when no recording is running. The files appear in the index later.
    virtual bool TakeSnapshot() = 0;
    // The stored settings of every camera of the run (or of the last one).
    virtual std::vector<WebCameraSettings> CameraSettings() const = 0;
    // Stores motion detection on or off for camera number, as the options
    // dialog does: it applies from the next start of recording. False for a
    // camera that is not one of the run's. The write itself may come a moment
    // later, on the recorder's thread.
    virtual bool SetMotionDetection(int camera, bool on) = 0;
};
