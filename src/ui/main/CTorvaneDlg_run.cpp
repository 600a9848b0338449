#include "main/CTorvaneDlg.h"

#include "app/ProgramPaths.h"
#include "app/RunLog.h"
#include "app/RunState.h"
#include "app/Settings.h"
#include "capture/CSelectDevDlg.h"
#include "capture/DeviceList.h"
#include "main/CPreviewDlg.h"
#include "main/CToolBarDlg.h"
#include "main/PreviewCells.h"
#include "recording/CPreviewCell.h"
#include "index/DiskSpace.h"
#include "index/IndexWorker.h"
#include "recording/IndexWorkerSink.h"
#include "recording/RecordingSession.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>

#include <cmath>

// Recording run start and stop, and the disk-space check of timer 1.
//
// There is no codec setting to force here: FFmpeg's encoder has no status
// window and no registry.

namespace {

constexpr int kStatusRunPart = 0;
constexpr int kStatusLivePart = 2;

} // namespace

IndexWorker::Options CTorvaneDlg::IndexOptions()
{
    IndexWorker::Options options;
    options.onRecycled = [](const RecycledRecording& recycled) {
        const char* reason = recycled.reason == RecycleReason::KeepDays ? "超过保留天数" : "磁盘空间不足";
        LogLine("回收录像 (摄像头 " + std::to_string(recycled.camera) + ", " + reason +
                (recycled.fileWasMissing ? ", 文件已不在" : "") + "): " + recycled.path);
    };
    return options;
}

void CTorvaneDlg::ConnectSession()
{
    m_indexSink = std::make_unique<IndexWorkerSink>(m_indexWorker);
    m_session = new RecordingSession(m_indexSink.get(), this);
    connect(m_session, &RecordingSession::previewReady, this, [this](int slot) {
        if (slot >= 0 && size_t(slot) < g_previewCells.size())
            if (auto* cell = qobject_cast<CPreviewCell*>(g_previewCells[size_t(slot)]))
                cell->ShowPreview(m_session->TakePreview(slot));
    });
    connect(m_session, &RecordingSession::cameraStateChanged, this, &CTorvaneDlg::OnCameraStateChanged);
    connect(m_session, &RecordingSession::writeProblem, this, &CTorvaneDlg::OnWriteProblem);
    connect(m_session, &RecordingSession::recordingEnded, this, &CTorvaneDlg::OnRecordingEnded);
    connect(m_session, &RecordingSession::motionChanged, this, [this](int slot, bool active, qint64 startMs) {
        if (slot >= 0 && size_t(slot) < g_previewCells.size())
            if (auto* cell = qobject_cast<CPreviewCell*>(g_previewCells[size_t(slot)]))
                cell->SetMotion(active);
        if (active && slot >= 0 && size_t(slot) < m_cameraNumbers.size()) {
            m_lastMotion = QStringLiteral("动态: 摄像头 %1 %2")
                               .arg(m_cameraNumbers[size_t(slot)])
                               .arg(QDateTime::fromMSecsSinceEpoch(startMs).toString(QStringLiteral("HH:mm:ss")));
            ShowRunStatus();
        }
    });
}

void CTorvaneDlg::OnStartRecording()
{
    if (m_session->IsRunning())
        return; // the start command is disabled while a run is going or ending
    CSelectDevDlg selectDlg;
    if (selectDlg.exec() != QDialog::Accepted) {
        return;
    }

    const Settings settings;
    m_recordFolder = settings.SaveFolder();
    const int n = static_cast<int>(selectDlg.m_selected.size());
    if (n < 1) {
        return;
    }
    m_indexWorker.SetRecordFolder(m_recordFolder);

    // Grid: the stored one when it holds every camera, else the smallest square.
    // A zero or negative setting counts as unset.
    int rows = settings.Get(Settings::kRow);
    int cols = settings.Get(Settings::kCol);
    if (rows <= 0 || cols <= 0 || static_cast<long long>(rows) * cols < n) {
        rows = cols = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    }
    settings.Set(Settings::kRow, rows);
    settings.Set(Settings::kCol, cols);
    g_gridRows = rows;
    g_gridCols = cols;
    SetStatusText(1, QString("视频设备：%1个 排列布局：%2行%3列").arg(n).arg(rows).arg(cols));

    RecordingSession::Plan plan;
    plan.recordFolder = m_recordFolder;
    // The label is drawn only for exactly 1, as the options dialog stores it.
    plan.timeLabel = settings.Get(Settings::kTimeLabel) == 1;
    plan.segmentLength = std::chrono::minutes(settings.Get(Settings::kSegmentMinutes));
    const std::vector<DeviceEntry> devices = ListDevices();
    g_previewCells.assign(size_t(n), nullptr);
    for (int i = 0; i < n; ++i) {
        const int device = selectDlg.m_selected[size_t(i)];
        RecordingSession::Camera camera;
        camera.deviceIndex = device;
        if (device >= 0 && size_t(device) < devices.size())
            camera.device = devices[size_t(device)];
        camera.motion.detection =
            settings.Get(Settings::kMotion, device) == 1 ? MotionDetection::On : MotionDetection::Off;
        camera.motion.sensitivity = settings.Get(Settings::kSensitivity, device);
        camera.motion.minObjectPermille = settings.Get(Settings::kMinObject, device);
        camera.motion.area = DetectionArea::FromText(settings.Get(Settings::kMotionArea, device));
        plan.cameras.push_back(std::move(camera));
        g_previewCells[size_t(i)] = new CPreviewCell(QStringLiteral("Camera #%1").arg(device + 1), m_preview);
    }
    m_writeProblems.assign(size_t(n), WriteProblem::None);
    m_cameraNumbers.clear();
    for (const RecordingSession::Camera& camera : plan.cameras)
        m_cameraNumbers.push_back(camera.deviceIndex + 1);
    m_lastMotion.clear();
    m_folderProblemShown = false;

    m_runEnded = 0;
    m_toolBar->SetStartEnabled(false);
    m_session->Start(plan);
    // Cell size and places: the same rule as after every resize.
    ArrangePreviewCells();
    for (QWidget* cell : g_previewCells) {
        cell->show();
    }
    ShowRunStatus();
    SetTimer1(1000);
}

void CTorvaneDlg::OnRecordingEnded()
{
    update();
    if (m_preview) {
        m_preview->update();
    }
    for (QWidget* cell : g_previewCells) {
        delete cell;
    }
    g_previewCells.clear();
    m_writeProblems.clear();

    SetStatusText(kStatusRunPart, "监控录像已停止");
    SetStatusText(kStatusLivePart, QString());
    m_toolBar->SetStartEnabled(true);
    m_runEnded = 1;
}

void CTorvaneDlg::OnCameraStateChanged(int slot, CameraState state, qint64 sinceMs)
{
    if (slot >= 0 && size_t(slot) < g_previewCells.size())
        if (auto* cell = qobject_cast<CPreviewCell*>(g_previewCells[size_t(slot)]))
            cell->SetState(state, sinceMs);
    ShowRunStatus();
}

void CTorvaneDlg::OnWriteProblem(int slot, WriteProblem problem, const QString& detail)
{
    if (slot >= 0 && size_t(slot) < m_writeProblems.size())
        m_writeProblems[size_t(slot)] = problem;
    if (problem == WriteProblem::CannotCreate && !m_folderProblemShown) {
        // Said once per run; the cameras keep trying meanwhile. Not modal: an
        // unattended recorder must not stop for a box nobody answers.
        m_folderProblemShown = true;
        auto* box = new QMessageBox(QMessageBox::Warning, QCoreApplication::applicationName(),
                                    QStringLiteral("无法在录像文件夹中创建录像文件：\n%1\n\n%2\n\n"
                                                   "请检查该文件夹是否存在并且可以写入。")
                                        .arg(QString::fromStdString(m_recordFolder), detail),
                                    QMessageBox::Ok, this);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::NonModal);
        box->show();
    }
    ShowRunStatus();
}

void CTorvaneDlg::ShowRunStatus()
{
    if (m_runEnded) {
        return;
    }
    bool noSpace = false;
    bool cannotCreate = false;
    for (WriteProblem problem : m_writeProblems) {
        noSpace = noSpace || problem == WriteProblem::NoSpace;
        cannotCreate = cannotCreate || problem == WriteProblem::CannotCreate;
    }
    QString text = QStringLiteral("正在监控录像中……");
    if (noSpace) {
        text = QStringLiteral("磁盘空间不足");
    } else if (cannotCreate) {
        text = QStringLiteral("录像文件夹无法写入");
    }
    SetStatusText(kStatusRunPart, text);
    QString live = QStringLiteral("在线 %1/%2").arg(m_session->LiveCameraCount()).arg(m_session->CameraCount());
    if (!m_lastMotion.isEmpty())
        live += QStringLiteral("  ") + m_lastMotion;
    SetStatusText(kStatusLivePart, live);
}

void CTorvaneDlg::SetDisplay(Display display)
{
    m_display = display;
    UpdatePreviewWanted();
}

void CTorvaneDlg::UpdatePreviewWanted()
{
    if (m_session) {
        m_session->SetPreviewEnabled(m_display == Display::Screen && isVisible() && !isMinimized());
    }
}

void CTorvaneDlg::OnTimer(int timerId)
{
    if (timerId != 1) {
        return;
    }
    if (IsDiskSpaceLow(m_recordFolder, kLowDiskSpaceGiB) != 1) {
        return;
    }
    KillTimer1();
    // One request at a time: while one is pending (the timer was re-armed by a
    // run start meanwhile), it re-arms the timer itself when it is done.
    m_indexWorker.RecycleOldest([this](RecycleResult) {
        QMetaObject::invokeMethod(this, "SetTimer1", Qt::QueuedConnection, Q_ARG(int, 1000));
    });
}
