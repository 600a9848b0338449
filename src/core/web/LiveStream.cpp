/*
 * Makes one MJPEG part per call to Next from the shared LivePictures cache. It keeps the last
 * sequence sent and decides between a fresh picture, a repeat of the held one after kRepeatMs, or
 * Wait.
 */
#include "web/LiveStream.h"

#include "web/LivePictures.h"
#include "web/MjpegStream.h"

LiveStream::LiveStream(LivePictures& pictures, int camera, int boxWidth, int boxHeight,
                       std::function<bool()> stillAllowed, std::function<int64_t()> nowMs)
    : m_pictures(pictures), m_camera(camera), m_boxWidth(boxWidth), m_boxHeight(boxHeight),
      m_stillAllowed(std::move(stillAllowed)), m_nowMs(std::move(nowMs))
{
}

WebStream::Fill LiveStream::Next(std::string& out)
{
    if (m_stillAllowed && !m_stillAllowed())
        return Fill::End;
    const int64_t now = m_nowMs();
    uint64_t sequence = 0;
    std::shared_ptr<const std::string> jpeg;
    const bool have = m_pictures.Get(m_camera, m_boxWidth, m_boxHeight, sequence, jpeg);
    const bool fresh = have && sequence != m_lastSequence;
    // A repeat needs a held picture: last sent at 10000 ms, now 15000 ms, gives 5000 >= kRepeatMs,
    // so it is sent again.
    const bool repeat = !fresh && m_jpeg && now - m_lastSentMs >= kRepeatMs;
    if (fresh) {
        m_jpeg = std::move(jpeg);
        m_lastSequence = sequence;
    } else if (!repeat) {
        return Fill::Wait;
    }
    out = MjpegPart(*m_jpeg);
    m_lastSentMs = now;
    ++m_sent;
    return Fill::Data;
}
