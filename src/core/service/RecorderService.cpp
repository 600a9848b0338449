#include "service/RecorderService.h"

#include "app/Log.h"
#include "app/Settings.h"
#include "index/DiskSpace.h"
#include "index/VideoIndex.h"
#include "recording/IndexWorkerSink.h"
#include "service/RecorderWebBackend.h"
#include "web/WebAccess.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QThread>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cmath>

namespace {

// How long the end of the program waits for queued index writes (a locked video.db).
constexpr std::chrono::milliseconds kIndexDrain{5000};

// A change from the web, written as the options dialog writes it: it applies
// from the next start of recording.
void StoreMotionDetection(int camera, bool on)
{
    const Settings settings;
    if (!settings.Set(Settings::kMotion, camera - 1, on ? 1 : 0))
        LogError("网页设置无法写入: " + settings.File());
}

void LogRecycled(const RecycledRecording& recycled)
{
    const char* reason = recycled.reason == RecycleReason::KeepDays ? "超过保留天数" : "磁盘空间不足";
    LogInfo("回收录像 (摄像头 " + std::to_string(recycled.camera) + ", " + reason +
            (recycled.fileWasMissing ? ", 文件已不在" : "") + "): " + recycled.path);
}

} // namespace

RecorderService::RecorderService(QObject* parent) : RecorderService(Options(), parent) {}

RecorderService::RecorderService(Options options, QObject* parent)
    : QObject(parent), m_options(std::move(options))
{
    qRegisterMetaType<CameraState>();
    qRegisterMetaType<WriteProblem>();
    qRegisterMetaType<RecordingEnd>();
    qRegisterMetaType<FolderEvent>();

    if (!m_options.probe)
        m_systemProbe = std::make_unique<SystemDriveProbe>();
    m_probe = m_options.probe ? m_options.probe : m_systemProbe.get();
    IndexWorker::Options index = m_options.index;
    if (!index.openRecordings)
        index.openRecordings = &m_openRecordings;
    if (!index.probe)
        index.probe = m_probe;
    auto recycled = index.onRecycled;
    index.onRecycled = [recycled](const RecycledRecording& r) {
        LogRecycled(r);
        if (recycled)
            recycled(r);
    };
    auto status = index.onStatus;
    index.onStatus = [this, status](const IndexStatus& s) {
        OnIndexStatus(s);
        if (status)
            status(s);
    };
    m_index = std::make_unique<IndexWorker>(std::move(index));
    m_indexSink = std::make_unique<IndexWorkerSink>(*m_index);
    m_session = std::make_unique<RecordingSession>(m_indexSink.get());

    RecordingSession* session = m_session.get();
    connect(session, &RecordingSession::cameraStateChanged, this, &RecorderService::cameraStateChanged);
    connect(session, &RecordingSession::writeProblem, this, &RecorderService::writeProblem);
    connect(session, &RecordingSession::fileStarted, this, &RecorderService::fileStarted);
    connect(session, &RecordingSession::fileFinished, this, &RecorderService::fileFinished);
    connect(session, &RecordingSession::snapshotSaved, this, &RecorderService::snapshotSaved);
    connect(session, &RecordingSession::motionChanged, this, &RecorderService::motionChanged);
    connect(session, &RecordingSession::motionEvent, this, &RecorderService::motionEvent);
    connect(session, &RecordingSession::recordingEnded, this, [this] {
        m_folderKnown = false;
        emit runEnded();
    });

    // The web server's view of the run follows the same signals as the window.
    m_webBackend = std::make_unique<RecorderWebBackend>(
        m_pictures,
        [this] {
            QMetaObject::invokeMethod(
                this, [this] { RequestSnapshot(); }, Qt::QueuedConnection);
        },
        [this](int camera, bool on) {
            QMetaObject::invokeMethod(
                this, [camera, on] { StoreMotionDetection(camera, on); }, Qt::QueuedConnection);
        });
    m_web = std::make_unique<WebAccess>();
    connect(this, &RecorderService::cameraStateChanged, this, [this](int slot, CameraState state, qint64) {
        m_webBackend->CameraState(slot, state == CameraState::Live ? CameraLink::Live : CameraLink::Lost);
    });
    connect(this, &RecorderService::motionChanged, this,
            [this](int slot, bool active, qint64) { m_webBackend->CameraMotion(slot, active); });
    connect(this, &RecorderService::motionEvent, this,
            [this](int slot, qint64 startMs, qint64) { m_webBackend->MotionEvent(slot, startMs); });
    connect(this, &RecorderService::runEnded, this, [this] { m_webBackend->RunEnded(); });

    m_tick.setTimerType(Qt::CoarseTimer);
    connect(&m_tick, &QTimer::timeout, this, &RecorderService::OnTick);
}

RecorderService::~RecorderService()
{
    Shutdown();
}

void RecorderService::Start()
{
    if (m_started)
        return;
    m_started = true;
    m_recordFolder = Settings().SaveFolder();
    m_index->SetRecordFolder(m_recordFolder);
    m_index->Start();
    m_webBackend->SetIndexPath(m_options.index.dbPath.empty() ? VideoIndexPath() : m_options.index.dbPath);
    StartWebAccess();
}

void RecorderService::StartWebAccess()
{
    // The server logs what it did (the address it listens on, or why not).
    std::string error;
    m_web->Start(*m_webBackend, Settings(), error);
}

void RecorderService::RestartWebAccess()
{
    if (m_started && !m_shutDown)
        StartWebAccess();
}

bool RecorderService::IsWebAccessRunning() const
{
    return m_web->IsRunning();
}

bool RecorderService::StartRecording(const std::vector<int>& devices)
{
    if (m_shutDown || m_session->IsRunning())
        return false;
    Start();
    const Settings settings;
    m_recordFolder = settings.SaveFolder();
    m_index->SetRecordFolder(m_recordFolder);
    if (devices.empty())
        return false;

    RecordingSession::Plan plan;
    plan.recordFolder = m_recordFolder;
    // The label is drawn only for exactly 1, as the options dialog stores it.
    plan.timeLabel = settings.Get(Settings::kTimeLabel) == 1;
    plan.segmentLength = std::chrono::minutes(settings.Get(Settings::kSegmentMinutes));
    plan.timing = m_options.timing;
    plan.clock = m_options.clock;
    plan.openSource = m_options.openSource;
    plan.pictures = &m_pictures;
    plan.openRecordings = &m_openRecordings;
    const std::vector<DeviceEntry> list = ListDevices();
    m_cameras.clear();
    for (int device : devices) {
        RecordingSession::Camera camera;
        camera.deviceIndex = device;
        if (device >= 0 && size_t(device) < list.size())
            camera.device = list[size_t(device)];
        camera.motion.detection =
            settings.Get(Settings::kMotion, device) == 1 ? MotionDetection::On : MotionDetection::Off;
        camera.motion.sensitivity = settings.Get(Settings::kSensitivity, device);
        camera.motion.minObjectPermille = settings.Get(Settings::kMinObject, device);
        camera.motion.area = DetectionArea::FromText(settings.Get(Settings::kMotionArea, device));
        camera.quality = RecordingQuality(settings.Get(Settings::kQuality, device));
        // Only network streams and files bring a compressed stream to store
        // as it is (whether it is H.264/H.265 shows when the camera opens);
        // the others are recorded at their own size in H.264, the nearest
        // there is.
        const bool streamSource =
            !camera.device.isV4l2 && camera.device.source.kind != SourceSpec::Kind::Pattern;
        if (camera.quality == RecordingQuality::Native && !streamSource) {
            LogWarning("摄像头 " + std::to_string(device + 1) + ": 原始画质暂不支持，按高清录像");
            camera.quality = RecordingQuality::High;
        }
        // A second stream for motion detection: the settings', else the one
        // TORVANE_SOURCES names with the camera.
        std::string detect = settings.Get(Settings::kDetectStream, device);
        if (detect.empty() && !camera.device.isV4l2)
            detect = camera.device.source.detect;
        if (!detect.empty()) {
            camera.detect.source.kind =
                detect.find("://") != std::string::npos ? SourceSpec::Kind::Url : SourceSpec::Kind::File;
            camera.detect.source.location = detect;
            camera.detect.source.name = UrlWithoutCredentials(detect);
        }
        m_cameras.push_back({device + 1, camera.device.Name()});
        plan.cameras.push_back(std::move(camera));
    }
    RememberFolder();
    if (!m_session->Start(plan))
        return false;
    std::vector<WebCamera> webCameras;
    for (const Camera& camera : m_cameras)
        webCameras.push_back({camera.number, camera.name, CameraLink::Lost, false});
    m_webBackend->RunStarted(webCameras, m_recordFolder);
    // Armed by every start (restarting its period), never stopped by a stop:
    // space is freed while no run is going too.
    if (!m_recyclePending && !m_recyclingEnded)
        m_tick.start(int(m_options.checkPeriod.count()));
    emit runStarted();
    return true;
}

bool RecorderService::StartRecordingAll()
{
    std::vector<int> devices(ListDevices().size());
    for (size_t i = 0; i < devices.size(); ++i)
        devices[i] = int(i);
    return StartRecording(devices);
}

void RecorderService::StopRecording()
{
    m_session->Stop();
}

bool RecorderService::RequestSnapshot()
{
    return m_session->RequestSnapshot();
}

bool RecorderService::IsRecording() const
{
    return m_session->IsRunning();
}

int RecorderService::LiveCameraCount() const
{
    return m_session->LiveCameraCount();
}

void RecorderService::Shutdown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    // The server's threads read the recorder: they end first.
    m_web->Stop();
    EndRecycling();
    if (m_session->IsRunning()) {
        QEventLoop loop;
        connect(m_session.get(), &RecordingSession::recordingEnded, &loop, &QEventLoop::quit);
        m_session->Stop();
        // Events go on meanwhile: the cameras' last reports arrive through them.
        if (m_session->IsRunning())
            loop.exec();
    }
    m_index->Stop(kIndexDrain);
}

void RecorderService::EndRecycling()
{
    // No recycling while the program ends: the files the stop finishes are
    // not deleted in its last second. A deletion asked for already is let
    // finish first, while they are still being written and so kept.
    m_recyclingEnded = true;
    m_tick.stop();
    QDeadlineTimer recycled(kIndexDrain);
    while (m_recyclePending && !recycled.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        QThread::msleep(5);
    }
}

void RecorderService::OnTick()
{
    CheckFolder();
    if (m_recyclePending || IsDiskSpaceLow(m_recordFolder, kLowDiskSpaceGiB, *m_probe) != 1)
        return;
    // One deletion at a time: the rule waits for it before it looks again.
    m_recyclePending = true;
    m_tick.stop();
    m_index->RecycleOldest([this](RecycleResult) {
        QMetaObject::invokeMethod(
            this,
            [this] {
                m_recyclePending = false;
                if (!m_recyclingEnded)
                    m_tick.start(int(m_options.checkPeriod.count()));
            },
            Qt::QueuedConnection);
    });
}

void RecorderService::RememberFolder()
{
    struct stat info
    {
    };
    m_folderKnown = ::stat(m_recordFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    m_folderMissing = false;
    m_folderDevice = info.st_dev;
    m_folderInode = info.st_ino;
}

void RecorderService::CheckFolder()
{
    if (!m_session->IsRunning() || m_recordFolder.empty())
        return;
    const QString folder = QString::fromStdString(m_recordFolder);
    struct stat info
    {
    };
    const bool there = ::stat(m_recordFolder.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (there && m_folderKnown && info.st_dev == m_folderDevice && info.st_ino == m_folderInode)
        return;
    if (there && !m_folderKnown && !m_folderMissing) {
        // A folder the run could not find at its start (made since).
        RememberFolder();
        return;
    }
    if (!there) {
        if (!m_folderMissing) {
            LogWarning("录像文件夹已不在: " + m_recordFolder);
            emit folderEvent(FolderEvent::Gone, folder);
        }
        m_folderMissing = true;
        if (!QDir().mkpath(folder)) {
            LogError("无法重新建立录像文件夹: " + m_recordFolder);
            emit folderEvent(FolderEvent::CannotCreate, folder);
            return;
        }
    } else {
        LogWarning("录像文件夹已被替换: " + m_recordFolder);
        emit folderEvent(FolderEvent::Replaced, folder);
    }
    RememberFolder();
    // The files of the old folder have no name any more: every camera goes on
    // in a new file in the folder as it is now.
    m_session->StartNewFiles();
    LogInfo("录像文件夹已重新建立, 各摄像头在新文件中继续录像: " + m_recordFolder);
    emit folderEvent(FolderEvent::Recreated, folder);
}

void RecorderService::OnIndexStatus(const IndexStatus& status)
{
    const bool failing = status.writesFailing;
    const int error = status.lastError;
    const size_t pending = status.pendingWrites;
    QMetaObject::invokeMethod(
        this,
        [this, failing, error, pending] {
            if (failing == m_indexFailing)
                return;
            m_indexFailing = failing;
            const std::string detail = error ? sqlite3_errstr(error) : std::string();
            if (failing)
                LogError("录像索引 video.db 无法写入 (" + detail + "), " + std::to_string(pending) +
                         " 条记录等待重试");
            else
                LogInfo("录像索引 video.db 恢复写入");
            emit indexStatusChanged(failing, QString::fromStdString(detail));
        },
        Qt::QueuedConnection);
}
