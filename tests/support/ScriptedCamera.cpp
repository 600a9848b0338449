/*
 * Stands in for real capture sources on a manual test clock. The opener picks a script by the
 * device's location, logs every open attempt under a mutex, and returns a source that follows that
 * script. Each source keeps a fixed schedule of due times that starts when it is opened. Grab
 * walks that schedule on the clock, and Retrieve paints the number and wall time of the last
 * delivered frame into one reused picture. Interrupt wakes a source that is blocked in the clock's
 * wait.
 */
#include "ScriptedCamera.h"

#include "capture/FrameStamp.h"
#include "capture/Picture.h"

#include <opencv2/imgproc.hpp>

using namespace std::chrono;

namespace {

class ScriptedSource : public CaptureSource
{
  public:
    ScriptedSource(ManualClock& clock, const CameraScript& script) : m_clock(clock), m_script(script)
    {
        // Integer division gives 40 ms at 25 fps and 33 ms at 30 fps; a rate of 0 or below counts
        // as 1 fps.
        m_interval = milliseconds(1000 / std::max(1, script.framesPerSecond));
        m_next = m_clock.Now();
        m_frame = cv::Mat(script.height, script.width, CV_8UC3, cv::Scalar(90, 110, 130));
    }

    GrabResult Grab(Clock::time_point deadline) override
    {
        for (;;) {
            if (IsInterrupted())
                return GrabResult::Interrupted;
            const Clock::time_point now = m_clock.Now();
            // Every overdue slot is consumed before any waiting, so after the clock jumps ahead
            // the missed slots come back one per call. A slot the script does not deliver still
            // advances the schedule, which keeps the rate fixed.
            if (m_next <= now) {
                const Clock::time_point due = m_next;
                m_next += m_interval;
                if (m_script.delivers(SinceOrigin(due))) {
                    m_frameTime = due;
                    ++m_number;
                    return GrabResult::Frame;
                }
                continue;
            }
            if (now >= deadline)
                return GrabResult::Timeout;
            // Sleeps until the next slot or the deadline, whichever comes first, and wakes early
            // when interrupted.
            m_clock.WaitUntil(std::min(m_next, deadline), [this] { return IsInterrupted(); });
        }
    }

    const Picture* Retrieve() override
    {
        // Decoding is judged at the frame's due time, so a delivered frame can still yield no
        // picture.
        if (!m_script.decodes(SinceOrigin(m_frameTime)))
            return nullptr;
        // Repainting the background erases the previous stamp before the new one is drawn.
        m_frame.setTo(cv::Scalar(90, 110, 130));
        FrameStamp::Draw(m_frame, m_number, m_clock.WallMsOf(m_frameTime));
        m_picture.format = AV_PIX_FMT_BGR24;
        m_picture.width = m_frame.cols;
        m_picture.height = m_frame.rows;
        // The picture points into m_frame, so it is valid only until the next Retrieve repaints
        // it.
        m_picture.data[0] = m_frame.data;
        m_picture.linesize[0] = int(m_frame.step);
        return &m_picture;
    }

    void Interrupt() override
    {
        CaptureSource::Interrupt();
        m_clock.Notify();
    }

  private:
    int64_t SinceOrigin(Clock::time_point t) const
    {
        // Turns a clock time into ms since the clock's origin by subtracting its distance from
        // now. For example, with 5000 ms elapsed and t 40 ms ago, the result is 4960.
        return m_clock.ElapsedMs() - duration_cast<milliseconds>(m_clock.Now() - t).count();
    }

    ManualClock& m_clock;
    const CameraScript m_script;
    Clock::duration m_interval;
    Clock::time_point m_next;
    int64_t m_number = -1;
    cv::Mat m_frame;
    Picture m_picture;
};

} // namespace

ScriptedCameras::ScriptedCameras(ManualClock& clock) : m_clock(clock) {}

SourceOpenerFn ScriptedCameras::Opener()
{
    return [this](const DeviceEntry& device, const OpenRequest&) -> std::unique_ptr<CaptureSource> {
        // The device's place in the list: its entry's location is "scripted:<n>"
        // for test devices; else the first script.
        size_t index = 0;
        const std::string& location = device.source.location;
        // "scripted:" is 9 characters, so "scripted:2" gives index 2; any other location keeps
        // index 0.
        if (location.rfind("scripted:", 0) == 0)
            index = size_t(std::stoi(location.substr(9)));
        // An index past the end uses the last script, so a single script serves every device.
        const CameraScript& script = m_scripts[std::min(index, m_scripts.size() - 1)];
        const int64_t now = m_clock.ElapsedMs();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            if (m_attempts.size() <= index)
                m_attempts.resize(index + 1);
            // The attempt is logged before the script is asked, so refused opens are counted too.
            m_attempts[index].push_back(now);
        }
        if (!script.opens(now))
            return nullptr;
        return std::make_unique<ScriptedSource>(m_clock, script);
    };
}

std::vector<int64_t> ScriptedCameras::OpenAttempts(int deviceIndex) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // An index that was never opened gives an empty list.
    return size_t(deviceIndex) < m_attempts.size() ? m_attempts[size_t(deviceIndex)] : std::vector<int64_t>{};
}
