#pragma once

#include "main/CAnchorLayout.h"
#include "recording/CameraChannel.h"
#include "service/RecorderService.h"
#include "update/UpdateCheck.h"

#include <QFutureWatcher>
#include <QMainWindow>
#include <QPointer>
#include <QThread>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CPreviewCell;
class DeleteFileThread;
class CPreviewDlg;
class CStatusBar;
class SnapshotTally;
class CToolBarDlg;
class QAction;
class QMenu;

// The program's one top-level window: menu, toolbar panel, preview area and
// status bar. It records nothing itself: it issues commands to the recorder
// service and shows what the service's signals tell.
class CTorvaneDlg : public QMainWindow
{
    Q_OBJECT

  public:
    // Command ids: the menu's, and the toolbar-only commands under their button's id.
    enum CommandId : int
    {
        ID_CHECK_UPDATE = 1004,
        ID_HELP_PAGE = 1006,
        ID_OP_START = 32787,
        ID_OP_STOP = 32788,
        ID_OP_SNAPSHOT = 32789,
        ID_OP_OPEN_FOLDER = 32790,
        ID_OP_TOPMOST = 32791,
        ID_SET_OPTIONS = 32792,
        ID_HELP_FILE = 32793,
        ID_HELP_BLOG = 32795,
        ID_HELP_FEEDBACK = 32796,
        ID_HELP_ABOUT = 32799,
        ID_OP_EXIT = 32801,
        ID_OP_PLAYBACK = 32802,
    };

    // What the initialisation starts besides laying out the window.
    enum class StartRequests
    {
        Post, // post the start-recording request and start the update check
        None, // tests: lay out only
    };

    explicit CTorvaneDlg(RecorderService& service, QWidget* parent = nullptr);
    ~CTorvaneDlg() override;

    // Lays out the panels, restores the saved size, tells once of a settings file
    // that cannot be used, applies "topmost", shows the recording folder and the caption.
    void OnInitDialog(StartRequests requests = StartRequests::Post);

    // WM_START_RECORDING: a queued invocation of OnStartRecording.
    void PostStartRecording();
    // Recording run (CTorvaneDlg_run.cpp): the dialog's choice goes to the
    // service, which records it; the window follows the service's signals.
    Q_INVOKABLE void OnStartRecording();
    // The service has finished every file of the run.
    void OnRecordingEnded();
    RecorderService& Service() const { return m_service; }

    // Update check (CTorvaneDlg_update.cpp). WM_UPDATE_RESULT is OnUpdateResult,
    // invoked blocking-queued by the checking worker.
    void StartUpdateCheck();
    void OnUpdateResult(int code);

    // Options dialog (CTorvaneDlg_options.cpp).
    void OnMenuOptions();

    void SetStatusText(int part, const QString& text);
    QString StatusText(int part) const;

    // Places the preview cells in the grid for the preview panel's current size.
    void ArrangePreviewCells();
    // The cells of the running run, one per camera; empty while none runs.
    const std::vector<CPreviewCell*>& PreviewCells() const { return m_cells; }
    int GridRows() const { return m_gridRows; }
    int GridCols() const { return m_gridCols; }
    // Size of one cell, recomputed from the panel on every resize.
    QSize CellSize() const { return m_cellSize; }

    // Closing: stores the window rectangle, then stops a running recording and
    // waits, dispatching events, until it has been torn down.
    void SaveGeometryAndStopCapture();

    // Commands (one action each, shared by the menu and the toolbar).
    void OnMenuStart();
    void OnMenuStop();
    void OnMenuSnapshot();
    void ConnectSnapshotTally();
    // "录像回放": a new playback window (not modal; several may be open).
    void OnPlayback();
    void OnOpenRecordFolder();
    void OnToggleTopmost();
    void OnUpdateToggleTopmost();
    void OnHelpFile();
    void OnVisitBlog();
    void OnFeedback();
    void OnAbout();
    void OnExit();
    // Toolbar only.
    void OnCheckUpdate();
    void OnHelpPage();
    // F1: help.chm from the program directory; this build ships its help as
    // readme.html, which is opened when help.chm is absent.
    void WinHelp();

    QAction* Action(int commandId) const;
    QMenu* OperationMenu() const { return m_operationMenu; }
    bool IsTopmost() const;

    CStatusBar* m_statusBar = nullptr;
    CAnchorLayout m_layout;
    CToolBarDlg* m_toolBar = nullptr;
    CPreviewDlg* m_preview = nullptr;
    int m_runEnded = 1;
    std::string m_recordFolder;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void ConnectService();
    // Ends the update checks still under way (the window goes away).
    void EndUpdateChecks();
    void UpdatePreviewWanted();
    void OnCameraStateChanged(int slot, CameraState state, qint64 sinceMs);
    void OnWriteProblem(int slot, WriteProblem problem, const QString& detail);
    void OnFolderEvent(FolderEvent event, const QString& folder);
    void ShowRunStatus();
    void CreateMenu();
    void CreateChildWindows();
    void OnSize();
    void SetTopmost(bool topmost);
    void ReportUnusableSettings();

    QWidget* m_client = nullptr;
    QMenu* m_operationMenu = nullptr;
    std::map<int, QAction*> m_actions;
    bool m_closing = false;
    RecorderService& m_service;
    std::vector<QFutureWatcher<UpdateCheckOutcome>*> m_updateChecks;
    std::vector<CPreviewCell*> m_cells;
    int m_gridRows = 0;
    int m_gridCols = 0;
    QSize m_cellSize;
    // Cameras of the run whose frames cannot reach the disk, and why.
    std::vector<WriteProblem> m_writeProblems;
    bool m_folderProblemShown = false; // said once per run
    std::vector<int> m_cameraNumbers;  // file numbers of the run's cameras, by slot
    QString m_lastMotion;              // "动态: 摄像头 3 14:02:11"
    QString m_folderProblem;           // the recording folder went, or cannot be made again
    QString m_lastSnapshot;            // "已保存 4 张照片 14:02:11"
    SnapshotTally* m_snapshotTally = nullptr;
    bool m_closed = false;
    std::unique_ptr<DeleteFileThread> m_deleteFile; // "Torvane delete PATH"
};
