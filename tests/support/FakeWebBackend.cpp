/*
 * Fakes the recorder behind the web server for its tests. Cameras, status, index path and motion
 * settings are plain fields that a test sets and the server reads back, with one mutex around
 * them. LatestPicture makes a grey YUV 4:2:0 picture with a bright bar every 40 ms of real time
 * and caches it per camera, so calls in the same 40 ms share one frame. Snapshots and picture
 * requests are counted in atomics that a test reads without the lock.
 */
#include "FakeWebBackend.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <cstring>

namespace {

// Builds one picture whose look depends only on its arguments, so the same sequence number always
// gives the same picture.
std::shared_ptr<const AVFrame> MakePicture(int width, int height, uint64_t sequence, int camera, bool grain)
{
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    // Returns an empty pointer when no buffer can be allocated; the frame is freed first.
    if (av_frame_get_buffer(frame, 0) < 0) {
        av_frame_free(&frame);
        return {};
    }
    // The bar moves 8 pixels per picture and wraps at the width: with width 320, sequence 41 puts
    // it at 328 % 320 = 8.
    const int bar = int(sequence * 8 % uint64_t(width));
    // The noise state is taken from the sequence, and the low bit is forced on so the xorshift
    // steps below never start from zero.
    uint32_t noise = uint32_t(sequence * 2654435761u) | 1u;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = frame->data[0] + y * frame->linesize[0];
        // Each camera has its own base grey: camera 1 gives 80 and camera 2 gives 100.
        std::memset(row, 60 + camera * 20, size_t(width));
        // The bar is cut at the right edge: with width 320 and the bar at 310, only 10 bytes are
        // written.
        std::memset(row + bar, 235, size_t(std::min(24, width - bar)));
        if (grain) {
            for (int x = 0; x < width; ++x) {
                noise ^= noise << 13;
                noise ^= noise >> 17;
                noise ^= noise << 5;
                // Adds 0 to 63 to each luma byte.
                row[x] = uint8_t(row[x] + (noise & 63));
            }
        }
    }
    // Both chroma planes are set to 128, which leaves the picture grey; they hold height/2 rows of
    // width/2 bytes, as 4:2:0 needs.
    for (int plane = 1; plane < 3; ++plane) {
        for (int y = 0; y < height / 2; ++y)
            std::memset(frame->data[plane] + y * frame->linesize[plane], 128, size_t(width / 2));
    }
    // The deleter casts away const because av_frame_free needs a non-const pointer; the frame is
    // freed when the last holder lets go.
    return std::shared_ptr<const AVFrame>(frame, [](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
}

} // namespace

FakeWebBackend::FakeWebBackend()
{
    // By default there are two live cameras, numbered 1 and 2.
    m_cameras = {{1, "Test pattern", CameraLink::Live, false}, {2, "门口", CameraLink::Live, true}};
    m_status.recording = true;
    // 5 << 30 bytes, which is 5 GiB free.
    m_status.freeBytes = 5LL << 30;
}

void FakeWebBackend::SetCameras(std::vector<WebCamera> cameras)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameras = std::move(cameras);
}

void FakeWebBackend::SetStatus(const WebStatus& status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status = status;
}

void FakeWebBackend::SetIndexPath(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_indexPath = path;
}

void FakeWebBackend::SetRecording(bool recording)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_status.recording = recording;
}

void FakeWebBackend::SetPictureSize(int width, int height, bool grain)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_width = width;
    m_height = height;
    m_grain = grain;
    // Drops the cached pictures, so the next request for any camera, live or not, builds a new one
    // at the new size.
    m_latest.clear();
}

std::vector<WebCamera> FakeWebBackend::Cameras() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameras;
}

WebStatus FakeWebBackend::Status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

WebPicture FakeWebBackend::LatestPicture(int camera) const
{
    // Counted before the lock, and also for camera numbers that are not known.
    ++m_pictureRequests;
    std::lock_guard<std::mutex> lock(m_mutex);
    const WebCamera* known = nullptr;
    // When numbers repeat, the last matching camera is the one used.
    for (const WebCamera& c : m_cameras) {
        if (c.number == camera)
            known = &c;
    }
    if (!known)
        return {};
    // operator[] adds an empty entry the first time a camera is asked for; m_latest is mutable so
    // this const method can fill it.
    WebPicture& latest = m_latest[camera];
    // A camera that is not live gets one picture and then keeps it; a live one is checked against
    // the clock on every call.
    if (known->link == CameraLink::Live || !latest.frame) {
        using namespace std::chrono;
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - m_start).count();
        // One sequence step per 40 ms since the backend was made, counting from 1: after 1000 ms
        // the sequence is 26.
        const uint64_t sequence = uint64_t(elapsed / 40) + 1; // 25 pictures a second
        // Within the same 40 ms the cached frame is returned again, not rebuilt.
        if (sequence != latest.sequence) {
            latest.sequence = sequence;
            latest.frame = MakePicture(m_width, m_height, sequence, camera, m_grain);
        }
    }
    return latest;
}

std::string FakeWebBackend::IndexPath() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_indexPath;
}

bool FakeWebBackend::TakeSnapshot()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A snapshot is counted only while recording, and false tells the caller that it was refused.
    if (!m_status.recording)
        return false;
    ++m_snapshots;
    return true;
}

std::vector<WebCameraSettings> FakeWebBackend::CameraSettings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<WebCameraSettings> list;
    for (const WebCamera& camera : m_cameras) {
        auto off = m_motionOff.find(camera.number);
        // Motion detection is on unless the map holds true for that camera, so cameras that were
        // never set count as on.
        list.push_back({camera.number, off == m_motionOff.end() || !off->second});
    }
    return list;
}

bool FakeWebBackend::SetMotionDetection(int camera, bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (const WebCamera& known : m_cameras) {
        if (known.number == camera) {
            // Only known cameras are stored; an unknown number returns false and leaves the map as
            // it was.
            m_motionOff[camera] = !on;
            return true;
        }
    }
    return false;
}
