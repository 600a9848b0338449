#include "recording/CameraChannel.h"

#include "app/Log.h"
#include "media/RecordingName.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/frame.h>
}

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

using std::chrono::milliseconds;

} // namespace

CameraChannel::CameraChannel(ChannelConfig config, ICameraChannelHost& host)
    : m_config(std::move(config)), m_host(host),
      m_clock(m_config.clock ? *m_config.clock : ChannelClock::System()), m_motion(m_config.motion)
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
    m_stop.store(true);
    m_clock.Notify();
    m_camera.Interrupt();
}

void CameraChannel::Join()
{
    if (m_thread.joinable())
        m_thread.join();
}

void CameraChannel::StartNewFile()
{
    m_newFileWanted.store(true);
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
    return m_clock.WaitUntil(m_clock.Now() + wait, [this] { return m_stop.load(); });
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
    const std::string number = std::to_string(m_config.deviceIndex + 1);
    SetThreadName("cam " + number);
    // Messages of the libraries this thread calls (FFmpeg's) name the camera.
    SetThreadLogSubject("摄像头 " + number + " (" + m_config.device.Name() + ")");

    MakeFiles(m_config.quality);
    if (!m_config.detect.source.location.empty() && m_config.motion.detection == MotionDetection::On) {
        DetectStream::Config detect;
        detect.device = m_config.detect;
        detect.cameraNumber = m_config.deviceIndex + 1;
        detect.motion = m_config.motion;
        detect.lostAfter = m_config.timing.lostAfter;
        detect.openTimeout = m_config.timing.openTimeout;
        detect.reopenBackoff = m_config.timing.reopenBackoff;
        detect.openSource = m_config.openSource;
        m_detect = std::make_unique<DetectStream>(std::move(detect), m_clock);
        m_detect->Start();
    }

    // Waits between attempts to open: counted from the last time the camera
    // delivered pictures, so a camera that comes and goes is always tried
    // again a second after it went.
    size_t attempt = 0;
    while (!m_stop.load()) {
        OpenRequest request;
        // Asked for the recording's size; at the camera's own size, for the
        // largest one recorded as it is.
        const RecordingPictureSize wanted = RecordingPictureSizeFor(m_config.quality, 1920, 1080);
        request.width = wanted.width;
        request.height = wanted.height;
        request.framesPerSecond = CAviWriter::kFps;
        request.deadline = m_clock.Now() + m_config.timing.openTimeout;
        request.cancel = &m_stop;
        if (m_camera.Open(m_config.device, request, m_config.openSource)) {
            m_packetMode = ChoosePacketRecording();
            if (m_packetMode) {
                m_decodedSinceOpen.store(false);
                m_decodingReportedAt = m_clock.Now();
                m_droppedReported = m_decodedReported = 0;
                m_decoder = std::make_unique<PacketDecoder>(
                    "decode " + number, [this](const Picture& picture, const PacketDecoder::Moment& moment) {
                        UsePicture(picture, moment);
                    });
            }
            const bool delivered = RecordWhileLive();
            // Its last pictures are used before the stretch ends.
            ReportDecoding(true, m_clock.Now());
            m_decoder.reset();
            TakeDetected();
            // A stretch of motion ends with the stretch of footage.
            if (std::optional<MotionEvent> event = m_motion.Finish())
                EndMotion(*event);
            // Closed at once, so that a driver waiting for its handles can
            // bring the device back.
            m_camera.Close();
            m_files->FinishCurrent();
            m_paceSlot = -1;
            if (delivered)
                attempt = 0;
        } else if (m_state == CameraState::Connecting) {
            SetState(CameraState::Lost, m_clock.WallMs());
        }
        if (m_stop.load())
            break;
        const auto& backoff = m_config.timing.reopenBackoff;
        const milliseconds wait =
            backoff.empty() ? milliseconds(1000) : backoff[std::min(attempt, backoff.size() - 1)];
        ++attempt;
        LogDebug("摄像头 " + number + ": " + std::to_string(wait.count()) + " ms 后重新打开");
        WaitUnlessStopping(wait);
    }

    m_camera.Close();
    if (m_detect)
        m_detect->Stop();
    TakeDetected();
    m_files->Shutdown();
    m_host.OnChannelEnded(m_config.slot);
}

void CameraChannel::MakeFiles(RecordingQuality quality)
{
    if (m_files)
        m_files->Shutdown();
    const std::string number = std::to_string(m_config.deviceIndex + 1);
    SegmentRoller::Config files;
    files.folder = m_config.recordFolder;
    files.deviceIndex = m_config.deviceIndex;
    files.segmentLength = m_config.segmentLength;
    files.timing = m_config.timing.files;
    files.fileThread = m_config.fileThread;
    files.threadName = "file " + number;
    files.quality = quality;
    files.openRecordings = m_config.openRecordings;
    SegmentRoller::Listener& listener = *this;
    m_files = std::make_unique<SegmentRoller>(std::move(files), m_clock, listener);
    m_filesQuality = quality;
}

bool CameraChannel::ChoosePacketRecording()
{
    if (m_config.quality != RecordingQuality::Native)
        return false;
    const bool packets = m_camera.DeliverPackets();
    // A camera without a stream worth storing (a synthetic or raw camera, an
    // MJPEG stream) is recorded at its own size in H.264 instead.
    const RecordingQuality quality = packets ? RecordingQuality::Native : RecordingQuality::High;
    if (!packets && !m_warnedNoPackets) {
        m_warnedNoPackets = true;
        LogWarning("摄像头 " + std::to_string(m_config.deviceIndex + 1) +
                   ": 码流不是 H.264/H.265，原始画质按高清录像");
    }
    if (quality != m_filesQuality)
        MakeFiles(quality);
    m_packetFormat = PacketFormat();
    m_paceSlot = -1;
    return packets;
}

std::chrono::milliseconds CameraChannel::NoPictureLimit() const
{
    // A stored stream's first picture is its first key frame, which may come
    // many seconds after the stream was joined (cameras send one every 1 to
    // 10 s); from then on its packets keep it alive between key frames.
    if (m_packetMode && !m_decodedSinceOpen.load())
        return m_config.timing.noPictureLostAfter + kFirstKeyFrameWait;
    return m_config.timing.noPictureLostAfter;
}

bool CameraChannel::RecordWhileLive()
{
    bool delivered = false;
    ChannelClock::TimePoint lastFrame = m_clock.Now();
    m_lastPicture = lastFrame;
    // The first file is made while the first frame is awaited. It is named
    // for the earliest moment its frames can have, so that its name is never
    // later than its first picture and its minute ends a minute after it.
    const std::optional<ChannelClock::TimePoint> earliest = m_camera.EarliestFrameTime();
    m_files->BeforeFrame(earliest ? m_clock.WallMsOf(*earliest) : m_clock.WallMs());
    // A stop that came while the camera opened found nothing to interrupt yet.
    while (!m_stop.load()) {
        const ChannelClock::TimePoint deadline =
            std::min(lastFrame + m_config.timing.lostAfter, m_lastPicture + NoPictureLimit());
        const CaptureSource::GrabResult result = m_camera.Grab(deadline);
        TakeDetected();
        if (result == CaptureSource::GrabResult::Frame) {
            // A stored stream's first packets are placed back at their
            // capture; the stream is alive while packets arrive.
            lastFrame = m_packetMode ? m_clock.Now() : m_camera.FrameTime();
            if (m_packetMode)
                ProcessPacket();
            else
                ProcessFrame();
            delivered = delivered || m_state == CameraState::Live;
            // Frames that never become pictures are no camera to record.
            if (m_clock.Now() - m_lastPicture < NoPictureLimit())
                continue;
        } else if (result == CaptureSource::GrabResult::Interrupted || m_stop.load()) {
            return delivered;
        }
        // Silent too long, no picture too long, ended, or broken: lost since
        // its last picture.
        if (m_state != CameraState::Lost)
            SetState(CameraState::Lost,
                     m_state == CameraState::Live ? m_clock.WallMsOf(m_lastPicture) : m_clock.WallMs());
        return delivered;
    }
    return delivered;
}

void CameraChannel::ProcessFrame()
{
    const ChannelClock::TimePoint captureTime = m_camera.FrameTime();
    const int64_t wallMs = m_clock.WallMsOf(captureTime);

    if (m_newFileWanted.exchange(false))
        m_files->FinishCurrent();
    m_files->BeforeFrame(wallMs);

    // Decide before decoding: a frame nobody uses is never decoded.
    bool paced = m_files->WantsFrame(captureTime);
    if (!m_files->HasFile()) {
        // No file to write: preview, snapshots and the check that pictures
        // decode still run at the recording's rate.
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
    const bool snapshotDue = m_snapshotWanted.load() != m_snapshotServed.load();
    if (!paced && !snapshotDue)
        return;

    const Picture* picture = m_camera.Retrieve();
    if (picture && picture->IsValid()) {
        const RecordingPictureSize size =
            RecordingPictureSizeFor(m_config.quality, picture->width, picture->height);
        // A file holds one picture size: a stream that changes size goes on
        // in a new file.
        if (m_pictureSize.width != 0 &&
            (size.width != m_pictureSize.width || size.height != m_pictureSize.height) &&
            m_files->HasFile() && m_config.quality != RecordingQuality::Standard) {
            m_files->FinishCurrent();
            m_files->BeforeFrame(wallMs);
        }
        m_pictureSize = size;
    }
    if (!picture || !picture->IsValid() ||
        !PrepareWritableFrame(m_picture, m_pictureSize.width, m_pictureSize.height) ||
        !m_converter.Convert(*picture, m_picture)) {
        // A corrupt frame; the next one will do, unless none ever does.
        if (paced)
            m_files->CountDroppedFrame();
        return;
    }
    m_lastPicture = m_clock.Now();
    if (m_state != CameraState::Live)
        SetState(CameraState::Live, wallMs);
    ShowPicture(wallMs, paced, paced, snapshotDue, *picture);
    m_files->Write(m_picture, captureTime, wallMs);
}

void CameraChannel::ShowPicture(int64_t wallMs, bool paced, bool detect, bool snapshotDue,
                                const Picture& camera)
{
    // On the picture as the camera saw it: the label is not motion.
    if (detect)
        DetectMotion(m_picture->data[0], m_picture->width, m_picture->height, m_picture->linesize[0], wallMs,
                     camera);
    if (m_config.timeLabel)
        m_label.Draw(m_picture, FormatLabelTime(time_t(wallMs / 1000)));
    if (snapshotDue)
        SaveSnapshot(wallMs);
    if (paced)
        MakePreview();
    if (paced && m_config.pictures && m_config.pictures->Wanted(m_config.deviceIndex + 1))
        m_config.pictures->Publish(m_config.deviceIndex + 1, m_picture);
}

void CameraChannel::ProcessPacket()
{
    const AVPacket* packet = m_camera.Packet();
    const PacketFormat* format = m_camera.PacketStream();
    if (!packet || !format)
        return;
    const ChannelClock::TimePoint captureTime = m_camera.FrameTime();
    const int64_t wallMs = m_clock.WallMsOf(captureTime);
    const bool key = packet->flags & AV_PKT_FLAG_KEY;

    if (m_newFileWanted.exchange(false))
        m_files->FinishCurrent();
    // A file holds one stream: a new size or codec set-up (it comes with a
    // key frame) goes on in a new file that starts with that key frame.
    if (!format->SameStream(m_packetFormat)) {
        if (m_files->FileHasFrames())
            m_files->FinishCurrent();
        m_packetFormat = *format;
    }
    m_files->BeforeFrame(wallMs, key ? SegmentRoller::Cut::Allowed : SegmentRoller::Cut::NotHere);
    m_files->WritePacket(*packet, *format, captureTime, wallMs);

    // Once the decoder made a picture, the stream is alive while its packets
    // come: between key frames nothing else may be decoded.
    const ChannelClock::TimePoint now = m_clock.Now();
    const bool decodedSinceOpen = m_decodedSinceOpen.load();
    if (decodedSinceOpen) {
        m_lastPicture = now;
        if (m_state != CameraState::Live)
            SetState(CameraState::Live, m_firstDecodedWallMs.load());
    }
    if (!m_decoder)
        return;
    ReportDecoding(false, now);
    // What needs every picture: motion detection on this stream, and anyone
    // watching it live. Without them the packets are only stored: key frames
    // are decoded until the first picture shows the stream makes pictures,
    // and for a snapshot asked for. Nothing else would use a picture, and
    // decoding a key frame costs what storing some twenty seconds of the
    // stream does.
    const PacketDecoder::Moment moment{captureTime, wallMs};
    if (MotionOnThisStream() || Watched()) {
        m_decoder->Push(*packet, *format, PacketDecoder::Feed::Continuous, moment);
        return;
    }
    const bool pictureWanted = !decodedSinceOpen || m_snapshotWanted.load() != m_snapshotServed.load();
    if (key && pictureWanted)
        m_decoder->Push(*packet, *format, PacketDecoder::Feed::Alone, moment);
}

bool CameraChannel::MotionOnThisStream() const
{
    return m_config.motion.detection == MotionDetection::On && !m_detect;
}

bool CameraChannel::Watched() const
{
    return (m_previewWidth.load() > 0 && m_previewHeight.load() > 0) ||
           (m_config.pictures && m_config.pictures->Wanted(m_config.deviceIndex + 1));
}

void CameraChannel::ReportDecoding(bool ending, ChannelClock::TimePoint now)
{
    if (!m_decoder || (!ending && now - m_decodingReportedAt < kDecodingReport))
        return;
    m_decodingReportedAt = now;
    const uint64_t dropped = m_decoder->PacketsDropped(), decoded = m_decoder->PicturesDecoded();
    // The recording has every packet; what motion detection and the viewers
    // saw has gaps.
    if (dropped > m_droppedReported)
        LogWarning("摄像头 " + std::to_string(m_config.deviceIndex + 1) +
                   ": CPU 不足, 画面解码跟不上: " + std::to_string(dropped - m_droppedReported) +
                   " 帧未解码, " + std::to_string(decoded - m_decodedReported) + " 帧已解码 (录像完整)");
    m_droppedReported = dropped;
    m_decodedReported = decoded;
}

void CameraChannel::UsePicture(const Picture& picture, const PacketDecoder::Moment& moment)
{
    if (!m_decodedSinceOpen.load()) {
        m_firstDecodedWallMs.store(moment.wallMs);
        m_decodedSinceOpen.store(true);
    }
    // Pictures are used at most at the recording rate of other cameras.
    if (m_paceSlot < 0)
        m_paceOrigin = moment.captureTime;
    const int64_t slot = CAviWriter::SlotOf(m_paceOrigin, moment.captureTime);
    const bool paced = slot > m_paceSlot;
    if (paced)
        m_paceSlot = slot;
    const bool snapshotDue = m_snapshotWanted.load() != m_snapshotServed.load();
    const bool motionHere = MotionOnThisStream();
    const bool watched = Watched();
    // Motion is looked for in the decoder's own luma: a picture only checked
    // for motion is never copied.
    bool detect = paced && motionHere;
    if (detect && picture.LumaFirst()) {
        DetectMotion(picture.data[0], picture.width, picture.height, picture.linesize[0], moment.wallMs,
                     picture);
        detect = false;
    }
    if (!(paced && watched) && !snapshotDue && !detect)
        return;
    m_pictureSize = RecordingPictureSizeFor(RecordingQuality::Native, picture.width, picture.height);
    if (!PrepareWritableFrame(m_picture, m_pictureSize.width, m_pictureSize.height) ||
        !m_converter.Convert(picture, m_picture))
        return;
    // The file has no label; what is shown of the camera has it, on this copy.
    ShowPicture(moment.wallMs, paced, detect, snapshotDue, picture);
}

void CameraChannel::OnFileStarted(const std::string& path, int64_t startWallMs)
{
    if (m_config.index)
        m_config.index->AddRecording(path, m_config.deviceIndex + 1, startWallMs);
    m_host.OnFileStarted(m_config.slot, path);
}

void CameraChannel::OnFileFinished(const RecordingWriter& writer, RecordingEnd end)
{
    FinishedFile file;
    file.path = writer.Path();
    file.end = end;
    file.startMs = writer.StartWallMs();
    file.endMs = writer.EndWallMs();
    file.pictures = writer.FramesWritten();
    file.frames = writer.SlotsCovered();
    file.dropped = writer.FramesDropped();
    // Told before the index hears it: nothing can recycle the file before its
    // end is known.
    m_host.OnFileFinished(m_config.slot, file);
    if (m_config.index)
        m_config.index->FinishRecording(writer.Path(), writer.EndWallMs(), writer.FramesWritten(),
                                        writer.BytesWritten(), end);
}

void CameraChannel::OnWriteProblem(WriteProblem problem, const std::string& detail)
{
    m_host.OnWriteProblem(m_config.slot, problem, detail);
}

void CameraChannel::OnSpaceNeeded()
{
    if (m_config.index)
        m_config.index->FreeSpaceNow(m_config.recordFolder);
}

void CameraChannel::SaveSnapshot(int64_t wallMs)
{
    m_snapshotServed.store(m_snapshotWanted.load());
    const std::string path =
        SnapshotFileName(m_config.recordFolder, time_t(wallMs / 1000), m_config.deviceIndex);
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

void CameraChannel::DetectMotion(const uint8_t* plane, int width, int height, int stride, int64_t wallMs,
                                 const Picture& camera)
{
    if (!MotionOnThisStream())
        return;
    Found(m_motion.Feed(plane, width, height, stride, wallMs));

    // People are looked for on the camera's own picture, where a person far
    // away still has the pixels the recording's small copy lacks.
    if (!m_motion.WantsPersonCheck(wallMs) || !camera.IsValid())
        return;
    cv::Mat grey;
    switch (camera.format) {
    case AV_PIX_FMT_BGR24:
        cv::cvtColor(cv::Mat(camera.height, camera.width, CV_8UC3, const_cast<uint8_t*>(camera.data[0]),
                             size_t(camera.linesize[0])),
                     grey, cv::COLOR_BGR2GRAY);
        break;
    case AV_PIX_FMT_YUYV422:
        cv::cvtColor(cv::Mat(camera.height, camera.width, CV_8UC2, const_cast<uint8_t*>(camera.data[0]),
                             size_t(camera.linesize[0])),
                     grey, cv::COLOR_YUV2GRAY_YUYV);
        break;
    default:
        if (camera.LumaFirst()) {
            grey = cv::Mat(camera.height, camera.width, CV_8UC1, const_cast<uint8_t*>(camera.data[0]),
                           size_t(camera.linesize[0]));
        } else {
            // Another layout: the picture motion was found in will do.
            grey = cv::Mat(height, width, CV_8UC1, const_cast<uint8_t*>(plane), size_t(stride));
        }
        break;
    }
    // A recording of another shape than the camera's letterboxes its
    // picture; the objects are parts of the picture motion was found in, so
    // the camera's gets the same bars.
    const double shape = camera.DisplayAspect() / (double(width) / height);
    if (grey.data != plane && std::abs(shape - 1.0) > 0.01) {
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

void CameraChannel::Found(const MotionUpdate& update)
{
    if (!update.startedMs && !update.ended)
        return;
    std::lock_guard<std::mutex> lock(m_foundMutex);
    m_found.push_back(update);
}

void CameraChannel::TakeDetected()
{
    std::vector<MotionUpdate> found;
    {
        std::lock_guard<std::mutex> lock(m_foundMutex);
        found.swap(m_found);
    }
    if (m_detect) {
        std::vector<MotionUpdate> more = m_detect->Take();
        found.insert(found.end(), more.begin(), more.end());
    }
    for (const MotionUpdate& update : found) {
        if (update.ended)
            EndMotion(*update.ended);
        if (update.startedMs)
            m_host.OnMotion(m_config.slot, true, *update.startedMs, 0);
    }
}

void CameraChannel::EndMotion(const MotionEvent& event)
{
    if (m_config.index)
        m_config.index->AddEvent(m_files->FileAt(event.startMs), m_config.deviceIndex + 1, event.startMs,
                                 event.endMs, event.person);
    m_host.OnMotion(m_config.slot, false, event.startMs, event.endMs);
}
