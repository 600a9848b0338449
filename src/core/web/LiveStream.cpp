#include "web/LiveStream.h"

#include "web/MjpegStream.h"
#include "web/WebBackend.h"

LiveStream::LiveStream(const WebBackend& backend, int camera, int boxWidth, int boxHeight,
                       std::function<bool()> stillAllowed, std::function<int64_t()> nowMs)
    : m_backend(backend), m_camera(camera), m_boxWidth(boxWidth), m_boxHeight(boxHeight),
      m_stillAllowed(std::move(stillAllowed)), m_nowMs(std::move(nowMs))
{
}

WebStream::Fill LiveStream::Next(std::string& out)
{
    if (m_stillAllowed && !m_stillAllowed())
        return Fill::End;
    const int64_t now = m_nowMs();
    const WebPicture picture = m_backend.LatestPicture(m_camera);
    const bool fresh = picture.frame && picture.sequence != m_lastSequence;
    const bool repeat = !fresh && !m_jpeg.empty() && now - m_lastSentMs >= kRepeatMs;
    if (fresh) {
        if (!m_encoder.Encode(picture.frame.get(), m_boxWidth, m_boxHeight, m_jpeg))
            return Fill::End;
        m_lastSequence = picture.sequence;
    } else if (!repeat) {
        return Fill::Wait;
    }
    out = MjpegPart(m_jpeg);
    m_lastSentMs = now;
    ++m_sent;
    return Fill::Data;
}
