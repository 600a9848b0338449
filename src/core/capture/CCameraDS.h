#pragma once

#include "capture/CaptureSource.h"
#include "capture/DeviceList.h"
#include "capture/SourceOpener.h"

#include <memory>
#include <mutex>

// One capture device opened for grabbing: a V4L2 camera, a network stream, a
// file or the synthetic camera.
//
// Devices are identified by their 0-based index in the device list: the V4L2
// capture nodes in node order, then the extra sources of TORVANE_SOURCES.
//
// Open, Grab, Retrieve and Close belong to the camera's own thread; Interrupt
// may be called from any thread to end a Grab or an Open in progress.
class CCameraDS
{
  public:
    CCameraDS();
    ~CCameraDS(); // closes
    CCameraDS(const CCameraDS&) = delete;
    CCameraDS& operator=(const CCameraDS&) = delete;

    // Number of video-input devices; 0 when there are none.
    static int DeviceCount();
    // Copies the name of the device at deviceIndex into buffer (NUL-terminated,
    // cut to bufferSize - 1 bytes). Returns 0 when there is no device at all, 1
    // otherwise; the buffer is left untouched for an index outside the list.
    static int DeviceName(int deviceIndex, char* buffer, int bufferSize);

    // Opens the device (through opener when one is given); false when it
    // cannot be opened now. Closes first.
    bool Open(const DeviceEntry& device, const OpenRequest& request, const SourceOpenerFn& opener = {});
    // Waits for the newest frame until deadline (see CaptureSource::Grab).
    CaptureSource::GrabResult Grab(CaptureSource::Clock::time_point deadline);
    // Capture time of the frame Grab took.
    CaptureSource::Clock::time_point FrameTime() const;
    std::optional<CaptureSource::Clock::time_point> EarliestFrameTime() const;
    // Decodes the frame Grab took; nullptr when it cannot be decoded.
    const Picture* Retrieve();
    // The camera's compressed packets (see CaptureSource::DeliverPackets).
    bool DeliverPackets();
    const AVPacket* Packet() const;
    const PacketFormat* PacketStream() const;
    // Releases the device at once. Safe in any state; the object can be
    // opened again.
    void Close();
    bool IsOpen() const;
    // Ends a Grab in progress. The camera stays open.
    void Interrupt();

  private:
    mutable std::mutex m_mutex; // guards m_source against Interrupt from other threads
    std::unique_ptr<CaptureSource> m_source;
};
