/*
 * Starts and stops a recording run from the main window and keeps the preview cells and status bar
 * in step with the recorder service. ConnectService wires the service's and session's signals to
 * handlers once. OnStartRecording asks for devices, picks the grid, starts the service and builds
 * one preview cell per camera the service reports. OnRecordingEnded deletes those cells. The
 * cells, m_cameraNumbers and m_writeProblems share one slot index, so each handler checks the slot
 * against the vector it touches. ShowRunStatus rebuilds the status parts from the stored notes and
 * does nothing once m_runEnded is set.
 */
#include "main/CTorvaneDlg.h"

#include "app/Settings.h"
#include "capture/CSelectDevDlg.h"
#include "main/CPreviewDlg.h"
#include "main/CToolBarDlg.h"
#include "recording/CPreviewCell.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMessageBox>

#include <cmath>

// Recording run start and stop as the window sees them: the device dialog's
// choice goes to the recorder service, and the cells and the status bar
// follow the service's signals.
//
// There is no codec setting to force here: FFmpeg's encoder has no status
// window and no registry.

namespace {

// Part 0 carries the run state or its most important problem, and part 2 the online count with the
// motion and snapshot notes; OnStartRecording writes part 1 directly.
constexpr int kStatusRunPart = 0;
constexpr int kStatusLivePart = 2;

} // namespace

void CTorvaneDlg::ConnectService()
{
    RecorderService* service = &m_service;
    // A preview is taken from the session only when a cell exists for that slot, so a signal that
    // arrives after OnRecordingEnded has cleared m_cells is ignored.
    connect(&service->Session(), &RecordingSession::previewReady, this, [this](int slot) {
        if (slot >= 0 && size_t(slot) < m_cells.size())
            m_cells[size_t(slot)]->ShowPreview(m_service.Session().TakePreview(slot));
    });
    connect(service, &RecorderService::cameraStateChanged, this, &CTorvaneDlg::OnCameraStateChanged);
    connect(service, &RecorderService::writeProblem, this, &CTorvaneDlg::OnWriteProblem);
    connect(service, &RecorderService::folderEvent, this, &CTorvaneDlg::OnFolderEvent);
    // The index state is not stored here: ShowRunStatus asks m_service.IsIndexFailing itself, so
    // the signal's arguments go unused.
    connect(service, &RecorderService::indexStatusChanged, this,
            [this](bool, const QString&) { ShowRunStatus(); });
    connect(service, &RecorderService::runEnded, this, &CTorvaneDlg::OnRecordingEnded);
    ConnectSnapshotTally();
    // Only the start of motion updates the status note; its end only switches the cell off. The
    // slot becomes the camera number through m_cameraNumbers, and startMs becomes a clock time,
    // for example camera 3 at 14:05:09.
    connect(service, &RecorderService::motionChanged, this, [this](int slot, bool active, qint64 startMs) {
        if (slot >= 0 && size_t(slot) < m_cells.size())
            m_cells[size_t(slot)]->SetMotion(active);
        if (active && slot >= 0 && size_t(slot) < m_cameraNumbers.size()) {
            m_lastMotion =
                QStringLiteral("动态: 摄像头 %1 %2")
                    .arg(m_cameraNumbers[size_t(slot)])
                    .arg(QDateTime::fromMSecsSinceEpoch(startMs).toString(QStringLiteral("HH:mm:ss")));
            ShowRunStatus();
        }
    });
}

void CTorvaneDlg::OnStartRecording()
{
    if (m_service.IsRecording())
        return; // the start command is disabled while a run is going or ending
    CSelectDevDlg selectDlg;
    if (selectDlg.exec() != QDialog::Accepted) {
        return;
    }

    const Settings settings;
    m_recordFolder = settings.SaveFolder();
    const int n = static_cast<int>(selectDlg.m_selected.size());
    // A dialog accepted with no device selected starts nothing, although the save folder has
    // already been read from the settings.
    if (n < 1) {
        return;
    }

    // Grid: the stored one when it holds every camera, else the smallest square.
    // A zero or negative setting counts as unset.
    int rows = settings.Get(Settings::kRow);
    int cols = settings.Get(Settings::kCol);
    // The product is taken as long long so that large stored values do not wrap. Example: with n =
    // 5, a stored 2x2 grid holds only 4, so the grid becomes ceil(sqrt(5)) = 3 by 3; a stored 2x3
    // grid is kept.
    if (rows <= 0 || cols <= 0 || static_cast<long long>(rows) * cols < n) {
        rows = cols = static_cast<int>(std::ceil(std::sqrt(static_cast<float>(n))));
    }
    // The grid is written back, so the next start and the options dialog read the same rows and
    // columns.
    settings.Set(Settings::kRow, rows);
    settings.Set(Settings::kCol, cols);
    m_gridRows = rows;
    m_gridCols = cols;
    SetStatusText(1, QString("视频设备：%1个 排列布局：%2行%3列").arg(n).arg(rows).arg(cols));

    // If the start fails, the grid and status text stay set but no cells are made. Cells follow
    // m_service.Cameras(), not the raw selection.
    if (!m_service.StartRecording(selectDlg.m_selected))
        return;
    m_cameraNumbers.clear();
    for (const RecorderService::Camera& camera : m_service.Cameras()) {
        m_cameraNumbers.push_back(camera.number);
        // Each cell is labelled "#number name", trimmed for the case of an empty name, and is a
        // child of the preview area.
        m_cells.push_back(new CPreviewCell(
            QStringLiteral("#%1 %2").arg(camera.number).arg(QString::fromStdString(camera.name)).trimmed(),
            m_preview));
    }
    m_writeProblems.assign(size_t(n), WriteProblem::None);
    m_lastMotion.clear();
    m_folderProblem.clear();
    m_folderProblemShown = false;

    // This is cleared before ShowRunStatus so that status updates resume for the new run.
    m_runEnded = 0;
    m_toolBar->SetRunning(true);
    m_lastSnapshot.clear();
    // Cell size and places: the same rule as after every resize.
    ArrangePreviewCells();
    UpdatePreviewWanted();
    for (QWidget* cell : m_cells) {
        cell->show();
    }
    ShowRunStatus();
}

// Runs on runEnded. It repaints the window and preview area and deletes every cell, so slot
// handlers then find m_cells empty and do nothing. It writes the stopped text and sets m_runEnded,
// so later problem signals leave that text alone.
void CTorvaneDlg::OnRecordingEnded()
{
    update();
    if (m_preview) {
        m_preview->update();
    }
    for (QWidget* cell : m_cells) {
        delete cell;
    }
    m_cells.clear();
    m_writeProblems.clear();

    SetStatusText(kStatusRunPart, "监控录像已停止");
    SetStatusText(kStatusLivePart, QString());
    m_toolBar->SetRunning(false);
    m_runEnded = 1;
}

void CTorvaneDlg::OnCameraStateChanged(int slot, CameraState state, qint64 sinceMs)
{
    if (slot >= 0 && size_t(slot) < m_cells.size())
        m_cells[size_t(slot)]->SetState(state, sinceMs);
    ShowRunStatus();
}

void CTorvaneDlg::OnWriteProblem(int slot, WriteProblem problem, const QString& detail)
{
    if (slot >= 0 && size_t(slot) < m_writeProblems.size())
        m_writeProblems[size_t(slot)] = problem;
    // m_folderProblemShown is reset in OnStartRecording, so the box appears at most once per run;
    // WA_DeleteOnClose frees the box when it is closed.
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

void CTorvaneDlg::OnFolderEvent(FolderEvent event, const QString& folder)
{
    // Only the newest folder event is kept. ShowRunStatus shows it only when no write or index
    // problem outranks it.
    switch (event) {
    case FolderEvent::Gone:
        m_folderProblem = QStringLiteral("录像文件夹已被删除: %1").arg(folder);
        break;
    case FolderEvent::Replaced:
        m_folderProblem = QStringLiteral("录像文件夹已被替换: %1").arg(folder);
        break;
    case FolderEvent::CannotCreate:
        m_folderProblem = QStringLiteral("无法重新建立录像文件夹: %1").arg(folder);
        break;
    case FolderEvent::Recreated:
        m_folderProblem = QStringLiteral("录像文件夹曾被删除, 已重新建立 (%1)")
                              .arg(QDateTime::currentDateTime().toString(QStringLiteral("HH:mm:ss")));
        break;
    }
    ShowRunStatus();
}

void CTorvaneDlg::ShowRunStatus()
{
    if (m_runEnded) {
        return;
    }
    // The run text is chosen in this order: any camera out of disk space, then any camera that
    // cannot create files, then a failing index, then the last folder event, and otherwise the
    // normal running text. Example: one camera with NoSpace and another with CannotCreate shows
    // the disk-space text.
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
    } else if (m_service.IsIndexFailing()) {
        text = QStringLiteral("录像索引 video.db 无法写入");
    } else if (!m_folderProblem.isEmpty()) {
        text = m_folderProblem;
    }
    SetStatusText(kStatusRunPart, text);
    // The online count is taken over all of the service's cameras, for example 3/4, and the latest
    // motion and snapshot notes are added after it when they are set.
    QString live =
        QStringLiteral("在线 %1/%2").arg(m_service.LiveCameraCount()).arg(m_service.Cameras().size());
    if (!m_lastMotion.isEmpty())
        live += QStringLiteral("  ") + m_lastMotion;
    if (!m_lastSnapshot.isEmpty())
        live += QStringLiteral("  ") + m_lastSnapshot;
    SetStatusText(kStatusLivePart, live);
}

void CTorvaneDlg::UpdatePreviewWanted()
{
    // Nobody sees a minimised or hidden window: its cameras make no previews.
    m_service.Session().SetPreviewEnabled(isVisible() && !isMinimized());
}
