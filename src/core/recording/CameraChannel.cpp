#include "recording/CameraChannel.h"

#include "recording/RecordingNames.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using Clock = CaptureSource::Clock;
using std::chrono::milliseconds;

int64_t WallMsNow()
{
    return std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Wall-clock time of a frame captured at captureTime on the steady clock.
int64_t WallMsOf(Clock::time_point captureTime)
{
    return WallMsNow() - std::chrono::duration_cast<milliseconds>(Clock::now() - captureTime).count();
}

} // namespace

CameraChannel::CameraChannel(ChannelConfig config, ICameraChannelHost& host)
    : m_config(std::move(config)), m_host(host), m_motion(m_config.motion)
{
    m_picture = av_frame_alloc();
}

CameraChannel::~CameraChannel()
{
    RequestStop();
    Join();
    av_frame_free(&m_picture);
}

void CameraChannel::Start()
{
    m_thread = std::thread(&CameraChannel::Run, this);
}

void CameraChannel::RequestStop()
{
    {
        std::lock_guard<std::mutex> lock(m_stopMutex);
        m_stop.store(true);
    }
    m_stopWake.notify_all();
    m_camera.Interrupt();
}

void CameraChannel::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CameraChannel::RequestSnapshot(uint64_t generation)
{
    m_snapshotWanted.store(generation);
}

void CameraChannel::SetPreviewSize(int width, int height)
{
    m_previewWidth.store(std::max(0, width));
    m_previewHeight.store(std::max(0, height));
}

std::shared_ptr<const PreviewImage> CameraChannel::TakePreview()
{
    std::lock_guard<std::mutex> lock(m_previewMutex);
    return std::move(m_previewWaiting);
}

bool CameraChannel::WaitUnlessStopping(milliseconds wait)
{
    std::unique_lock<std::mutex> lock(m_stopMutex);
    return !m_stopWake.wait_for(lock, wait, [this] { return m_stop.load(); });
}

void CameraChannel::SetState(CameraState state, int64_t sinceMs)
{
    if (state == m_state)
        return;
    m_state = state;
    m_host.OnCameraState(m_config.slot, state, sinceMs);
}

void CameraChannel::Run()
{
    m_files = std::make_unique<RecordingFileWorker>(
        [this](RecordingFileWorker::Opened opened) { OnFileOpened(std::move(opened)); },
        [this](CAviWriter& writer, bool complete) { OnFileClosed(writer, complete); });

    size_t attempt = 0;
    while (!m_stop.load()) {
        OpenRequest request;
        request.width = CAviWriter::kWidth;
        request.height = CAviWriter::kHeight;
        request.framesPerSecond = CAviWriter::kFps;
        request.deadline = Clock::now() + m_config.timing.openTimeout;
        request.cancel = &m_stop;
        if (m_camera.Open(m_config.device, request)) {
                RecordWhileLive();
            // A stretch of motion ends with the stretch of footage.
            if (std::optional<MotionEvent> event = m_motion.Finish())
                EndMotion(*event);
            // Closed at once, so that a driver waiting for its handles can
            // bring the device back.
            m_camera.Close();
            FinishCurrentFile();
            if (m_state == CameraState::Live)
                attempt = 0;
        } else if (m_state == CameraState::Connecting) {
            SetState(CameraState::Lost, WallMsNow());
        }
        if (m_stop.load())
            break;
        const auto& backoff = m_config.timing.reopenBackoff;
        const milliseconds wait = backoff.empty() ? milliseconds(1000) : backoff[std::min(attempt, backoff.size() - 1)];
        ++attempt;
        WaitUnlessStopping(wait);
    }

    m_camera.Close();
    FinishCurrentFile();
    m_files->Shutdown();
    // Files that were still being created when the run stopped: no frame
    // reached them.
    std::vector<RecordingFileWorker::Opened> late;
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        late.swap(m_opened);
    }
    for (RecordingFileWorker::Opened& file : late) {
        if (file.writer) {
            const std::string path = file.writer->Path();
            file.writer->Close();
            std::remove(path.c_str());
        }
    }
    m_host.OnChannelEnded(m_config.slot);
}

void CameraChannel::RecordWhileLive()
{
    Clock::time_point lastFrame = Clock::now();
    if (!m_writer && m_pendingTicket == 0)
        RequestFile(time_t(WallMsNow() / 1000));
    // A stop that came while the camera opened found nothing to interrupt yet.
    while (!m_stop.load()) {
        const CaptureSource::GrabResult result = m_camera.Grab(lastFrame + m_config.timing.lostAfter);
        if (result == CaptureSource::GrabResult::Frame) {
            lastFrame = m_camera.FrameTime();
            if (m_state != CameraState::Live)
                SetState(CameraState::Live, WallMsOf(lastFrame));
            ProcessFrame();
            continue;
        }
        if (result == CaptureSource::GrabResult::Interrupted || m_stop.load())
            return;
        // Silent too long, ended, or broken: lost since its last frame.
        if (m_state != CameraState::Lost)
            SetState(CameraState::Lost, m_state == CameraState::Live ? WallMsOf(lastFrame) : WallMsNow());
        return;
    }
}

bool CameraChannel::WriterWants(Clock::time_point captureTime) const
{
    return m_writer && m_writer->WantsFrame(captureTime);
}

void CameraChannel::ProcessFrame()
{
    const Clock::time_point captureTime = m_camera.FrameTime();
    const int64_t wallMs = WallMsOf(captureTime);

    TakeOpenedFiles();
    if (!m_writer && m_pendingTicket == 0 && Clock::now() >= m_fileRetryAt)
        RequestFile(time_t(wallMs / 1000));
    SwitchSegmentIfDue(wallMs);
    PrepareNextSegment(wallMs);

    // Decide before decoding: a frame nobody uses is never decoded.
    bool paced = WriterWants(captureTime);
    if (!m_writer) {
        // No file to write: preview and snapshots still run at the
        // recording's rate.
        if (m_paceSlot < 0)
            m_paceOrigin = captureTime;
        const int64_t slot = CAviWriter::SlotOf(m_paceOrigin, captureTime);
        if (slot > m_paceSlot) {
            m_paceSlot = slot;
            paced = true;
        }
    } else {
        m_paceSlot = -1;
    }
    const bool snapshotDue = m_snapshotWanted.load() != m_snapshotServed;
    if (!paced && !snapshotDue)
        return;

    const Picture* picture = m_camera.Retrieve();
    if (!picture)
        return; // a corrupt frame; the next one will do
    if (!PrepareWritableFrame(m_picture, CAviWriter::kWidth, CAviWriter::kHeight) ||
        !m_converter.Convert(*picture, m_picture))
        return;
    // On the picture as the camera saw it: the label is not motion.
    if (paced)
        DetectMotion(wallMs);
    if (m_config.timeLabel)
        m_label.Draw(m_picture, FormatLabelTime(time_t(wallMs / 1000)));
    if (snapshotDue)
        SaveSnapshot(wallMs);
    if (paced)
        MakePreview();
    if (!WriterWants(captureTime))
        return;

    const bool first = m_writer->FramesWritten() == 0;
    if (first)
        m_writer->SetStartWallMs(wallMs);
    switch (m_writer->WriteFrame(m_picture, captureTime)) {
    case CAviWriter::WriteResult::Written:
        m_lastWallMs = wallMs;
        if (first) {
            if (m_config.index)
                m_config.index->AddRecording(m_writer->Path(), m_config.deviceIndex + 1, wallMs);
            m_host.OnFileStarted(m_config.slot, m_writer->Path());
            m_recentFiles.emplace_back(wallMs, m_writer->Path());
            if (m_recentFiles.size() > 3)
                m_recentFiles.erase(m_recentFiles.begin());
        }
        if (m_problem != WriteProblem::None)
            ReportProblem(WriteProblem::None, {});
        break;
    case CAviWriter::WriteResult::Dropped:
        break;
    case CAviWriter::WriteResult::Failed:
        HandleWriteFailure();
        break;
    }
}

void CameraChannel::RequestFile(time_t start)
{
    m_pendingTicket = m_files->Open(m_config.recordFolder, start, m_config.deviceIndex);
}

void CameraChannel::OnFileOpened(RecordingFileWorker::Opened opened)
{
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        m_opened.push_back(std::move(opened));
    }
    m_openedWaiting.store(true);
}

void CameraChannel::TakeOpenedFiles()
{
    if (!m_openedWaiting.load())
        return;
    std::vector<RecordingFileWorker::Opened> opened;
    {
        std::lock_guard<std::mutex> lock(m_openedMutex);
        opened.swap(m_opened);
        m_openedWaiting.store(false);
    }
    for (RecordingFileWorker::Opened& file : opened) {
        if (file.ticket != 0 && file.ticket == m_pendingTicket) {
            m_pendingTicket = 0;
            if (file.writer) {
                m_writer = std::move(file.writer);
                m_writerStart = file.start;
                m_noSpaceTries = 0;
            } else {
                const bool noSpace = file.failure == CAviWriter::Failure::NoSpace;
                // A full disk: soon again a few times (space is being freed),
                // then every few seconds while nothing can be freed.
                const bool quick = noSpace && m_noSpaceTries++ < m_config.timing.noSpaceQuickTries;
                m_fileRetryAt =
                    Clock::now() + (quick ? m_config.timing.noSpaceQuickRetry : m_config.timing.fileRetry);
                ReportProblem(noSpace ? WriteProblem::NoSpace : WriteProblem::CannotCreate, file.error);
                if (noSpace && m_config.index)
                    m_config.index->FreeSpaceNow(m_config.recordFolder);
            }
        } else if (file.ticket != 0 && file.ticket == m_nextTicket) {
            m_nextTicket = 0;
            if (file.writer) {
                m_nextWriter = std::move(file.writer);
                m_nextStart = file.start;
            } else {
                // The current file goes on meanwhile; try again later.
                m_fileRetryAt = Clock::now() + m_config.timing.fileRetry;
                if (file.failure == CAviWriter::Failure::NoSpace && m_config.index)
                    m_config.index->FreeSpaceNow(m_config.recordFolder);
            }
        } else if (file.writer && m_files) {
            // Asked for before the camera was lost: not needed any more.
            m_files->Discard(std::move(file.writer));
        }
    }
}

void CameraChannel::PrepareNextSegment(int64_t wallMs)
{
    if (!m_writer || m_nextWriter || m_nextTicket != 0 || Clock::now() < m_fileRetryAt)
        return;
    const time_t boundary = m_writerStart + time_t(m_config.segmentLength.count());
    if (wallMs / 1000 + m_config.timing.prepareAhead.count() < boundary)
        return;
    m_nextTicket = m_files->Open(m_config.recordFolder, boundary, m_config.deviceIndex);
}

void CameraChannel::SwitchSegmentIfDue(int64_t wallMs)
{
    if (!m_writer || !m_nextWriter || wallMs < int64_t(m_nextStart) * 1000)
        return;
    // The frame at hand is the first of the new segment: nothing lost or doubled.
    Retire(std::move(m_writer));
    m_writer = std::move(m_nextWriter);
    m_writerStart = m_nextStart;
}

void CameraChannel::Retire(std::unique_ptr<CAviWriter> writer)
{
    if (!writer)
        return;
    // A file keeps its frames: finished (as cut if its writer failed). One that
    // got no frame holds nothing worth keeping.
    if (writer->FramesWritten() > 0)
        m_files->Finish(std::move(writer));
    else
        m_files->Discard(std::move(writer));
}

void CameraChannel::FinishCurrentFile()
{
    Retire(std::move(m_writer));
    if (m_nextWriter)
        m_files->Discard(std::move(m_nextWriter));
    // Files asked for and not yet here are thrown away when they arrive.
    m_pendingTicket = 0;
    m_nextTicket = 0;
    m_paceSlot = -1;
}

void CameraChannel::HandleWriteFailure()
{
    const CAviWriter::Failure failure = m_writer->LastFailure();
    const std::string error = m_writer->LastError();
    // The failed file keeps its frames: finished as cut, never thrown away.
    Retire(std::move(m_writer));
    if (m_nextWriter)
        m_files->Discard(std::move(m_nextWriter));
    m_nextTicket = 0;
    if (failure == CAviWriter::Failure::NoSpace) {
        ReportProblem(WriteProblem::NoSpace, error);
        if (m_config.index)
            m_config.index->FreeSpaceNow(m_config.recordFolder);
        m_fileRetryAt = Clock::now(); // try at once: space is being freed
    } else {
        ReportProblem(WriteProblem::CannotCreate, error);
        m_fileRetryAt = Clock::now() + m_config.timing.fileRetry;
    }
}

void CameraChannel::ReportProblem(WriteProblem problem, const std::string& detail)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    m_host.OnWriteProblem(m_config.slot, problem, detail);
}

void CameraChannel::OnFileClosed(CAviWriter& writer, bool complete)
{
    const RecordingEnd end = complete ? RecordingEnd::Clean : RecordingEnd::Cut;
    // Told before the index hears it: nothing can recycle the file before its
    // end is known.
    m_host.OnFileFinished(m_config.slot, writer.Path(), end, writer.StartWallMs(), writer.EndWallMs(),
                          writer.FramesWritten());
    if (m_config.index)
        m_config.index->FinishRecording(writer.Path(), writer.EndWallMs(), writer.FramesWritten(),
                                        writer.BytesWritten(), end);
}

void CameraChannel::SaveSnapshot(int64_t wallMs)
{
    m_snapshotServed = m_snapshotWanted.load();
    const std::string path = SnapshotFileName(m_config.recordFolder, time_t(wallMs / 1000), m_config.deviceIndex);
    // A failed snapshot costs only the snapshot.
    const bool saved = m_snapshots.Save(m_picture, path);
    if (saved && m_config.index)
        m_config.index->AddSnapshot(path, m_config.deviceIndex + 1, wallMs);
    m_host.OnSnapshotSaved(m_config.slot, path, saved);
}

void CameraChannel::MakePreview()
{
    const int width = m_previewWidth.load();
    const int height = m_previewHeight.load();
    if (width <= 0 || height <= 0)
        return;
    {
        std::lock_guard<std::mutex> lock(m_previewMutex);
        if (m_previewWaiting)
            return; // the last one is not shown yet: drop, never queue
    }
    // A buffer the GUI has let go of is used again.
    std::shared_ptr<PreviewImage> image;
    for (std::shared_ptr<PreviewImage>& pooled : m_previewPool) {
        if (pooled.use_count() == 1) {
            image = pooled;
            break;
        }
    }
    if (!image) {
        image = std::make_shared<PreviewImage>();
        if (m_previewPool.size() < 3)
            m_previewPool.push_back(image);
    }
    image->width = width;
    image->height = height;
    image->bytesPerLine = width * 4;
    image->pixels.resize(size_t(image->bytesPerLine) * size_t(height));
    if (!m_previewScaler.ToBgra(m_picture, width, height, image->pixels.data(), image->bytesPerLine))
        return;
    {
        std::lock_guard<std::mutex> lock(m_previewMutex);
        m_previewWaiting = std::move(image);
    }
    m_host.OnPreviewReady(m_config.slot);
}

void CameraChannel::DetectMotion(int64_t wallMs)
{
    if (m_config.motion.detection != MotionDetection::On)
        return;
    const MotionUpdate update =
        m_motion.Feed(m_picture->data[0], m_picture->width, m_picture->height, m_picture->linesize[0], wallMs);
    if (update.ended)
        EndMotion(*update.ended);
    if (update.startedMs)
        m_host.OnMotion(m_config.slot, true, *update.startedMs, 0);

    // People are looked for on the camera's own picture, where a person far
    // away still has the pixels the recording's small copy lacks. The source
    // keeps this frame's picture until its next Grab.
    if (!m_motion.WantsPersonCheck(wallMs))
        return;
    const Picture* camera = m_camera.Retrieve();
    if (!camera || !camera->IsValid())
        return;
    cv::Mat grey;
    const cv::Mat plane(camera->height, camera->width, CV_8UC1, const_cast<uint8_t*>(camera->data[0]),
                        size_t(camera->linesize[0]));
    switch (camera->format) {
    case AV_PIX_FMT_BGR24:
        cv::cvtColor(cv::Mat(camera->height, camera->width, CV_8UC3, const_cast<uint8_t*>(camera->data[0]),
                             size_t(camera->linesize[0])),
                     grey, cv::COLOR_BGR2GRAY);
        break;
    case AV_PIX_FMT_YUYV422:
        cv::cvtColor(cv::Mat(camera->height, camera->width, CV_8UC2, const_cast<uint8_t*>(camera->data[0]),
                             size_t(camera->linesize[0])),
                     grey, cv::COLOR_YUV2GRAY_YUYV);
        break;
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
        grey = plane; // the first plane is the luma
        break;
    default:
        // Another layout: the recording's own picture will do.
        grey = cv::Mat(m_picture->height, m_picture->width, CV_8UC1, m_picture->data[0],
                       size_t(m_picture->linesize[0]));
        break;
    }
    // The recording letterboxes a picture of another shape; the objects are
    // parts of the recording's picture, so the camera's gets the same bars.
    const double shape = camera->DisplayAspect() / (4.0 / 3.0);
    if (grey.data != m_picture->data[0] && std::abs(shape - 1.0) > 0.01) {
        const int rows = int(std::lround(grey.rows * shape)), columns = int(std::lround(grey.cols / shape));
        if (shape > 1)
            cv::copyMakeBorder(grey, grey, (rows - grey.rows) / 2, rows - grey.rows - (rows - grey.rows) / 2,
                               0, 0, cv::BORDER_CONSTANT, cv::Scalar(0));
        else
            cv::copyMakeBorder(grey, grey, 0, 0, (columns - grey.cols) / 2,
                               columns - grey.cols - (columns - grey.cols) / 2, cv::BORDER_CONSTANT,
                               cv::Scalar(0));
    }
    m_motion.CheckPerson(grey, wallMs);
}

void CameraChannel::EndMotion(const MotionEvent& event)
{
    if (m_config.index)
        m_config.index->AddEvent(FileAt(event.startMs), m_config.deviceIndex + 1, event.startMs, event.endMs,
                                 event.person);
    m_host.OnMotion(m_config.slot, false, event.startMs, event.endMs);
}

std::string CameraChannel::FileAt(int64_t wallMs) const
{
    for (auto it = m_recentFiles.rbegin(); it != m_recentFiles.rend(); ++it)
        if (it->first <= wallMs)
            return it->second;
    return m_recentFiles.empty() ? std::string() : m_recentFiles.front().second;
}
