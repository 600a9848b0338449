#include "capture/PatternSource.h"

#include "capture/FrameStamp.h"

#include <opencv2/imgproc.hpp>

namespace {

template <typename Rep> CaptureSource::Clock::duration Seconds(Rep seconds)
{
    return std::chrono::duration_cast<CaptureSource::Clock::duration>(std::chrono::duration<double>(seconds));
}

// Frames a late caller still gets, oldest first, like a driver's buffers.
constexpr int kBufferedFrames = 4;

int64_t WallMsNow()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

PatternSource::PatternSource(const SourceSpec& spec, int width, int height)
    : m_interval(Seconds(1.0 / spec.framesPerSecond)), m_stallAfterFrames(spec.stallAfterFrames),
      m_noise(spec.noise), m_start(Clock::now())
{
    if (spec.pausePeriodSec > 0) {
        m_pause = Seconds(spec.pauseSec);
        m_pausePeriod = Seconds(spec.pausePeriodSec);
    }
    if (spec.width > 0 && spec.height > 0) {
        width = spec.width;
        height = spec.height;
    }
    // A fixed colour ramp, drawn once; every frame starts as a copy of it.
    m_background.create(height, width, CV_8UC3);
    for (int y = 0; y < height; ++y) {
        cv::Vec3b* row = m_background.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x)
            row[x] = cv::Vec3b(uchar(64 + 128 * x / width), uchar(64 + 128 * y / height), 96);
    }
    m_frame.create(height, width, CV_8UC3);
    m_picture.format = AV_PIX_FMT_BGR24;
    m_picture.width = width;
    m_picture.height = height;
    m_picture.data[0] = m_frame.data;
    m_picture.linesize[0] = int(m_frame.step[0]);
}

bool PatternSource::Paused(Clock::time_point when) const
{
    if (m_pausePeriod <= Clock::duration::zero())
        return false;
    // The camera runs first and falls silent for the last part of each period.
    const Clock::duration intoPeriod = (when - m_start) % m_pausePeriod;
    return intoPeriod >= m_pausePeriod - m_pause;
}

CaptureSource::GrabResult PatternSource::Grab(Clock::time_point deadline)
{
    for (;;) {
        if (IsInterrupted())
            return GrabResult::Interrupted;
        if (m_stallAfterFrames > 0 && m_nextFrame >= m_stallAfterFrames) {
            // Like an unplugged camera: nothing more arrives, nothing ends.
            return SleepUntil(deadline) ? GrabResult::Timeout : GrabResult::Interrupted;
        }
        // Frames fall due on a fixed grid and carry the time they fell due,
        // as a driver stamps them at capture. Like a driver's few buffers, a
        // frame waits a little for a late caller; one much later skips the
        // missed frames rather than catching up with a burst.
        Clock::time_point due = m_start + m_interval * m_nextFrame;
        const Clock::time_point now = Clock::now();
        if (due + kBufferedFrames * m_interval < now) {
            m_nextFrame = (now - m_start) / m_interval;
            due = m_start + m_interval * m_nextFrame;
        }
        if (due > deadline)
            return SleepUntil(deadline) ? GrabResult::Timeout : GrabResult::Interrupted;
        if (!SleepUntil(due))
            return GrabResult::Interrupted;
        const int64_t number = m_nextFrame++;
        if (Paused(due))
            continue; // the frame falls in a silent spell: it never comes
        m_frameTime = due;
        m_grabbedFrame = number;
        m_grabbedWallMs =
            WallMsNow() - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - due).count();
        return GrabResult::Frame;
    }
}

const Picture* PatternSource::Retrieve()
{
    if (m_grabbedFrame < 0)
        return nullptr;
    if (m_drawnFrame != m_grabbedFrame) {
        DrawPicture(m_frame, m_grabbedFrame);
        if (m_noise > 0) {
            // Fresh grain every frame; the stamp drawn after it stays readable.
            m_grain.create(m_frame.size(), CV_8UC3);
            cv::randu(m_grain, cv::Scalar::all(0), cv::Scalar::all(m_noise));
            cv::subtract(m_frame, cv::Scalar::all(m_noise / 2), m_frame);
            cv::add(m_frame, m_grain, m_frame);
        }
        FrameStamp::Draw(m_frame, m_grabbedFrame, m_grabbedWallMs);
        m_drawnFrame = m_grabbedFrame;
    }
    return &m_picture;
}

void PatternSource::DrawPicture(cv::Mat& frame, int64_t frameNumber)
{
    m_background.copyTo(frame);
    // A bar sweeping across and a disc bouncing up and down, so that motion
    // and frame order are visible in a preview.
    const int width = frame.cols;
    const int height = frame.rows;
    const int barWidth = std::max(4, width / 16);
    const int barX = int(frameNumber * 4 % std::max(1, width - barWidth));
    cv::rectangle(frame, cv::Rect(barX, height / 4, barWidth, height / 2), cv::Scalar(0, 200, 255),
                  cv::FILLED);
    const int radius = std::max(4, height / 12);
    const int span = std::max(1, height - 2 * radius - height / 4);
    const int phase = int(frameNumber * 3 % (2 * span));
    const int discY = height / 4 + radius + (phase < span ? phase : 2 * span - phase);
    cv::circle(frame, cv::Point(width - 2 * radius, std::min(height - radius, discY)), radius,
               cv::Scalar(255, 80, 40), cv::FILLED);
}
