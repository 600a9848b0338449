#pragma once

#include "web/WebTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class LivePictures;

// One viewer's live MJPEG stream of one camera. A picture is asked for only
// when the server wants the next piece, that is when this viewer has taken
// the last one; pictures that came meanwhile are skipped, never queued. The
// JPEG itself is shared with the other viewers of that camera and size. A camera
// that sends nothing (lost) has its last picture repeated now and then, so the
// connection does not look idle.
class LiveStream : public WebStream
{
  public:
    static constexpr int64_t kRepeatMs = 5000;

    // stillAllowed: false once the viewer's session has ended (log-out, a new
    // password), which ends the stream. nowMs: the clock.
    LiveStream(LivePictures& pictures, int camera, int boxWidth, int boxHeight,
               std::function<bool()> stillAllowed, std::function<int64_t()> nowMs);

    Fill Next(std::string& out) override;

    int64_t PicturesSent() const { return m_sent; }

  private:
    LivePictures& m_pictures;
    int m_camera;
    int m_boxWidth;
    int m_boxHeight;
    std::function<bool()> m_stillAllowed;
    std::function<int64_t()> m_nowMs;
    std::shared_ptr<const std::string> m_jpeg;
    uint64_t m_lastSequence = 0;
    int64_t m_lastSentMs = 0;
    int64_t m_sent = 0;
};
