/*
 * Records each planned camera through one CameraChannel per slot, and turns the channels' reports
 * into Qt signals. Start builds and starts the channels, which call the On* host methods on their
 * own threads. Those methods log at once where needed and repost the signal with a queued
 * invokeMethod, so m_states changes only on the session's thread. Each channel reports its end
 * once. ChannelEnded counts those reports down, joins the channels, clears the per-slot state and
 * emits recordingEnded, after which Start accepts a new plan. Slot numbers index every per-slot
 * vector in plan order.
 */
#include "recording/RecordingSession.h"

#include "app/LocalTime.h"
#include "app/Log.h"

#include <cstdio>
#include <ctime>

namespace {

// "16:02:29.040-16:03:29.000": the span of a file to the millisecond.
std::string FormatLogSpan(int64_t startMs, int64_t endMs)
{
    // FormatLocalTime takes whole seconds, so the milliseconds are appended separately: for a time
    // whose ms value ends in 040, the suffix is ".040".
    auto format = [](int64_t ms) {
        char millis[8];
        std::snprintf(millis, sizeof millis, ".%03d", int(ms % 1000));
        return FormatLocalTime(time_t(ms / 1000), "%H:%M:%S") + millis;
    };
    return format(startMs) + "-" + format(endMs);
}

} // namespace

RecordingSession::RecordingSession(IRecordingIndex* index, QObject* parent) : QObject(parent), m_index(index)
{
}

RecordingSession::~RecordingSession()
{
    // Every channel is asked to stop before any is destroyed, so all of them wind down in parallel
    // rather than one after another inside clear.
    for (auto& channel : m_channels)
        channel->RequestStop();
    // Joining here is safe: a channel's last call only queues work to this
    // thread, and the object is going away with it.
    m_channels.clear();
}

bool RecordingSession::Start(const Plan& plan)
{
    // Channels are cleared only in ChannelEnded, so a session that is running or still ending
    // refuses a second plan.
    if (!m_channels.empty())
        return false;
    const size_t count = plan.cameras.size();
    // Every slot starts as Connecting and changes only when its channel reports a new state.
    m_states.assign(count, CameraState::Connecting);
    m_titles.clear();
    // Titles use deviceIndex + 1, so device 0 is shown as camera 1. ChannelEnded does not clear
    // them, so log lines from callbacks that arrive late still name the camera.
    for (const Camera& camera : plan.cameras)
        m_titles.push_back("摄像头 " + std::to_string(camera.deviceIndex + 1) + " (" + camera.device.Name() +
                           ")");
    // Previews stay at 0 x 0 until the window calls SetPreviewSize. Sizes set before this Start
    // are replaced.
    m_previewSizes.assign(count, {0, 0});
    // std::atomic can be neither copied nor moved, so the flags live in a plain array with one per
    // slot. Each flag is cleared before its channel exists.
    m_previewQueued.reset(new std::atomic<bool>[count]);
    for (size_t slot = 0; slot < count; ++slot) {
        m_previewQueued[slot].store(false);
        ChannelConfig config;
        config.slot = int(slot);
        config.deviceIndex = plan.cameras[slot].deviceIndex;
        config.device = plan.cameras[slot].device;
        config.recordFolder = plan.recordFolder;
        config.timeLabel = plan.timeLabel;
        config.motion = plan.cameras[slot].motion;
        config.quality = plan.cameras[slot].quality;
        config.detect = plan.cameras[slot].detect;
        config.segmentLength = plan.segmentLength;
        config.timing = plan.timing;
        config.index = m_index;
        config.clock = plan.clock;
        config.openSource = plan.openSource;
        config.fileThread = plan.fileThread;
        config.pictures = plan.pictures;
        config.openRecordings = plan.openRecordings;
        // The channel gets the session as its ICameraChannelHost, so all of its reports come back
        // through the On* methods.
        m_channels.push_back(std::make_unique<CameraChannel>(std::move(config), *this));
    }
    // Every channel's end decrements this count in ChannelEnded, and the last one ends the run.
    m_channelsRunning = int(count);
    for (auto& channel : m_channels)
        channel->Start();
    // With no cameras, no channel will ever report its end, so recordingEnded is queued here. The
    // caller sees true first.
    if (count == 0)
        QMetaObject::invokeMethod(this, &RecordingSession::recordingEnded, Qt::QueuedConnection);
    return true;
}

void RecordingSession::Stop()
{
    for (auto& channel : m_channels)
        channel->RequestStop();
}

bool RecordingSession::RequestSnapshot()
{
    if (m_channels.empty())
        return false;
    // A single pre-incremented number, starting at 1, goes to every channel for one request.
    const uint64_t generation = ++m_snapshotGeneration;
    for (auto& channel : m_channels)
        channel->RequestSnapshot(generation);
    return true;
}

void RecordingSession::StartNewFiles()
{
    for (auto& channel : m_channels)
        channel->StartNewFile();
}

int RecordingSession::LiveCameraCount() const
{
    int live = 0;
    for (CameraState state : m_states)
        live += state == CameraState::Live ? 1 : 0;
    return live;
}

CameraState RecordingSession::State(int slot) const
{
    // Slots outside the run, including every slot after ChannelEnded cleared m_states, read as
    // Lost.
    return slot >= 0 && size_t(slot) < m_states.size() ? m_states[size_t(slot)] : CameraState::Lost;
}

void RecordingSession::SetPreviewSize(int slot, int width, int height)
{
    // Slots outside the current run are ignored.
    if (slot < 0 || size_t(slot) >= m_previewSizes.size())
        return;
    m_previewSizes[size_t(slot)] = {width, height};
    ApplyPreviewSize(slot);
}

void RecordingSession::SetPreviewEnabled(bool enabled)
{
    // The stored sizes are kept, so disabling sends 0 x 0 to every channel and enabling restores
    // each stored size.
    m_previewEnabled = enabled;
    for (size_t slot = 0; slot < m_channels.size(); ++slot)
        ApplyPreviewSize(int(slot));
}

void RecordingSession::ApplyPreviewSize(int slot)
{
    const auto [width, height] = m_previewSizes[size_t(slot)];
    if (size_t(slot) < m_channels.size())
        m_channels[size_t(slot)]->SetPreviewSize(m_previewEnabled ? width : 0, m_previewEnabled ? height : 0);
}

std::shared_ptr<const PreviewImage> RecordingSession::TakePreview(int slot)
{
    if (slot < 0 || size_t(slot) >= m_channels.size())
        return nullptr;
    // The flag is cleared before taking the image, so a frame that arrives after this take queues
    // a new previewReady.
    m_previewQueued[size_t(slot)].store(false);
    return m_channels[size_t(slot)]->TakePreview();
}

void RecordingSession::OnCameraState(int slot, CameraState state, int64_t sinceMs)
{
    QMetaObject::invokeMethod(
        this,
        [this, slot, state, sinceMs] {
            if (size_t(slot) < m_states.size()) {
                const CameraState was = m_states[size_t(slot)];
                m_states[size_t(slot)] = state;
                // Lost always warns, while Live logs only when it follows Lost, so a first
                // connection is not reported as a recovery.
                if (state == CameraState::Lost)
                    LogWarning(CameraTitle(slot) + ": 信号中断");
                else if (state == CameraState::Live && was == CameraState::Lost)
                    LogInfo(CameraTitle(slot) + ": 信号恢复");
            }
            // The signal is emitted even when the slot is no longer in m_states.
            emit cameraStateChanged(slot, state, sinceMs);
        },
        Qt::QueuedConnection);
}

void RecordingSession::OnPreviewReady(int slot)
{
    // exchange returns the old value. When a notification is already queued, the window will take
    // the newest preview then, so further ones are merged into it.
    if (m_previewQueued[size_t(slot)].exchange(true))
        return;
    QMetaObject::invokeMethod(
        this, [this, slot] { emit previewReady(slot); }, Qt::QueuedConnection);
}

void RecordingSession::OnFileStarted(int slot, const std::string& path)
{
    LogInfo(CameraTitle(slot) + ": 开始录像文件 " + path);
    // The path is copied into the lambda, because the std::string reference is valid only during
    // this call.
    const QString text = QString::fromStdString(path);
    QMetaObject::invokeMethod(
        this, [this, slot, text] { emit fileStarted(slot, text); }, Qt::QueuedConnection);
}

void RecordingSession::OnFileFinished(int slot, const FinishedFile& file)
{
    // Pictures are what the camera gave; frames what a player counts: a
    // camera slower than 25 fps has its pictures repeated to fill the rate.
    std::string counts = std::to_string(file.pictures) + " 帧画面, " + std::to_string(file.frames) + " 帧";
    // Dropped frames are mentioned only when there were any.
    if (file.dropped > 0)
        counts += ", 丢弃 " + std::to_string(file.dropped) + " 帧";
    const std::string text = CameraTitle(slot) +
                             (file.end == RecordingEnd::Clean ? ": 录像文件完成 " : ": 录像文件中断 ") +
                             file.path + " (" + counts + ", " + FormatLogSpan(file.startMs, file.endMs) + ")";
    // A Clean end is logged as Info, any other end as Warning.
    Log(file.end == RecordingEnd::Clean ? LogLevel::Info : LogLevel::Warning, text);
    const QString path = QString::fromStdString(file.path);
    // The fields are copied out because file is a reference that is valid only during this call.
    const RecordingEnd end = file.end;
    QMetaObject::invokeMethod(
        this, [this, slot, path, end] { emit fileFinished(slot, path, end); }, Qt::QueuedConnection);
}

void RecordingSession::OnWriteProblem(int slot, WriteProblem problem, const std::string& detail)
{
    switch (problem) {
    // None means writing works again after an earlier problem.
    case WriteProblem::None:
        LogInfo(CameraTitle(slot) + ": 恢复写入录像");
        break;
    case WriteProblem::NoSpace:
        LogWarning(CameraTitle(slot) + ": 磁盘空间不足 (" + detail + ")");
        break;
    case WriteProblem::CannotCreate:
        LogError(CameraTitle(slot) + ": 无法创建录像文件 (" + detail + ")");
        break;
    }
    const QString text = QString::fromStdString(detail);
    QMetaObject::invokeMethod(
        this, [this, slot, problem, text] { emit writeProblem(slot, problem, text); }, Qt::QueuedConnection);
}

void RecordingSession::OnSnapshotSaved(int slot, const std::string& path, bool saved)
{
    const QString text = QString::fromStdString(path);
    QMetaObject::invokeMethod(
        this, [this, slot, text, saved] { emit snapshotSaved(slot, text, saved); }, Qt::QueuedConnection);
}

void RecordingSession::OnMotion(int slot, bool active, int64_t startMs, int64_t endMs)
{
    QMetaObject::invokeMethod(
        this,
        [this, slot, active, startMs, endMs] {
            if (active) {
                emit motionChanged(slot, true, startMs);
            } else {
                // When motion ends, motionChanged(false) comes first, then motionEvent with the
                // whole span.
                emit motionChanged(slot, false, startMs);
                emit motionEvent(slot, startMs, endMs);
            }
        },
        Qt::QueuedConnection);
}

std::string RecordingSession::CameraTitle(int slot) const
{
    return slot >= 0 && size_t(slot) < m_titles.size() ? m_titles[size_t(slot)] : "摄像头 ?";
}

void RecordingSession::OnChannelEnded(int)
{
    // The count-down is queued to the session's thread, because m_channelsRunning is a plain int.
    QMetaObject::invokeMethod(this, &RecordingSession::ChannelEnded, Qt::QueuedConnection);
}

void RecordingSession::ChannelEnded()
{
    // Each channel reports once, so only the last report reaches zero.
    if (--m_channelsRunning > 0)
        return;
    // Every camera has finished its files; the threads are ending.
    for (auto& channel : m_channels)
        channel->Join();
    // After this, IsRunning is false and Start takes a new plan.
    m_channels.clear();
    m_states.clear();
    m_previewSizes.clear();
    m_previewQueued.reset();
    // The signal is emitted after the state is cleared, so a handler may call Start.
    emit recordingEnded();
}
