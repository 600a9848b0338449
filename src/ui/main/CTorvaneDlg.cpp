/*
 * Builds and runs the main window: the constructor makes one QAction per entry of kCommands,
 * builds the menu from them and sizes the window, and OnInitDialog, which must follow, creates the
 * status bar, toolbar and preview panel and binds toolbar buttons to those same actions. After
 * that, every resize of the client widget, seen through the event filter, runs OnSize: anchored
 * layout first, then the status bar, then the preview cells, whose picture sizes go to the
 * recorder service. Commands mostly forward to RecorderService or open files and pages. Closing
 * ends recycling, saves the placement and keeps stopping the recording, dispatching events, until
 * the run has ended.
 */
#include "main/CTorvaneDlg.h"

#include "app/CommandLine.h"
#include "app/DeleteFileWorker.h"
#include "app/Product.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "layout/AnchorMath.h"
#include "main/CAboutDlg.h"
#include "main/CPreviewDlg.h"
#include "main/CStatusBar.h"
#include "main/CToolBarDlg.h"
#include "main/DialogUnits.h"
#include "main/Resources.h"
#include "main/ShellUtils.h"
#include "main/SnapshotTally.h"
#include "main/WindowPlacement.h"
#include "playback/CPlaybackDlg.h"
#include "recording/CPreviewCell.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLayout>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTime>

#include <algorithm>

namespace {

// The fourth and last status-bar part, the one reaching the bar's right end, shows the recording
// folder.
constexpr int kStatusFolderPart = 3;
constexpr int kMinRestoredExtent = 500;
// Pixels between the toolbar's bottom and the preview's top: a 60-pixel toolbar puts the preview
// at y 62.
constexpr int kPreviewGapBelowToolBar = 2;
// Each round of the closing wait asks the service to stop, then dispatches events for this many
// milliseconds.
constexpr int kCloseWaitStepMs = 100;

// Every command of the window, once: the menu and the toolbar share its action.
struct Command
{
    int id;
    const char* text;  // menu text; toolbar-only commands are shown on no menu
    // CreateChildWindows binds a button only when this is nonzero.
    int toolBarButton; // the button that triggers it too, or 0
    // Connected to the action's triggered signal in CreateMenu.
    void (CTorvaneDlg::*handler)();
};

// ID_CHECK_UPDATE and ID_HELP_PAGE appear in no popup below, so only their toolbar buttons reach
// them; every other entry is on a menu.
const Command kCommands[] = {
    {CTorvaneDlg::ID_OP_START, "开始监控录像", CToolBarDlg::IDC_TB_START, &CTorvaneDlg::OnMenuStart},
    {CTorvaneDlg::ID_OP_STOP, "停止监控录像", CToolBarDlg::IDC_TB_STOP, &CTorvaneDlg::OnMenuStop},
    {CTorvaneDlg::ID_OP_SNAPSHOT, "拍取照片", CToolBarDlg::IDC_TB_SNAPSHOT, &CTorvaneDlg::OnMenuSnapshot},
    {CTorvaneDlg::ID_OP_PLAYBACK, "录像回放", CToolBarDlg::IDC_TB_PLAYBACK, &CTorvaneDlg::OnPlayback},
    {CTorvaneDlg::ID_OP_OPEN_FOLDER, "打开录像文件夹", 0, &CTorvaneDlg::OnOpenRecordFolder},
    {CTorvaneDlg::ID_OP_TOPMOST, "窗口置顶", 0, &CTorvaneDlg::OnToggleTopmost},
    {CTorvaneDlg::ID_OP_EXIT, "退出", 0, &CTorvaneDlg::OnExit},
    {CTorvaneDlg::ID_SET_OPTIONS, "选项               ", CToolBarDlg::IDC_TB_OPTIONS,
     &CTorvaneDlg::OnMenuOptions},
    {CTorvaneDlg::ID_HELP_FILE, "查看帮助文件", 0, &CTorvaneDlg::OnHelpFile},
    {CTorvaneDlg::ID_HELP_BLOG, "访问官方博客", 0, &CTorvaneDlg::OnVisitBlog},
    {CTorvaneDlg::ID_HELP_FEEDBACK, "反馈留言", 0, &CTorvaneDlg::OnFeedback},
    {CTorvaneDlg::ID_HELP_ABOUT, "关于", 0, &CTorvaneDlg::OnAbout},
    {CTorvaneDlg::ID_CHECK_UPDATE, "更新软件", CToolBarDlg::IDC_TB_UPDATE, &CTorvaneDlg::OnCheckUpdate},
    {CTorvaneDlg::ID_HELP_PAGE, "查看帮助", CToolBarDlg::IDC_TB_HELP, &CTorvaneDlg::OnHelpPage},
};

// No command id is 0, so a 0 in a popup's item list can only mean a separator.
constexpr int kSeparator = 0;

// %1 is filled with the path of the unusable file.
const char* const kUnusableSettingsMessage =
    "设置文件无法读取（不是普通文件）：%1\n\n本次运行将使用默认设置，设置不会被保存。";

} // namespace

CTorvaneDlg::CTorvaneDlg(RecorderService& service, QWidget* parent) : QMainWindow(parent), m_service(service)
{
    // The resources must be registered before the ":/icons" path below can be read.
    InitTorvaneResources();
    setWindowIcon(QIcon(QStringLiteral(":/icons/torvane.png")));
    // Tests point the paths at a folder of their own before constructing the window.
    if (g_programDir.empty()) {
        InitProgramPaths();
    }
    ConnectService();

    const CommandLine commandLine = ParseCommandLine(ProcessArguments());
    // The thread lives as long as the window, which owns it.
    if (commandLine.deleteFile) {
        m_deleteFile = std::make_unique<DeleteFileThread>(commandLine.deletePath);
    }

    setFont(MainDialogFont());
    CreateMenu();
    m_client = new QWidget(this);
    m_client->setObjectName("client");
    setCentralWidget(m_client);
    // The client filter turns resizes into OnSize; the application-wide one sees key presses for
    // every widget, so Enter and Escape can be swallowed in eventFilter.
    m_client->installEventFilter(this);
    qApp->installEventFilter(this);

    // The template's size is the client area; the menu bar comes on top of it.
    const QSize clientSize = DialogUnitsToPixels(QSize(472, 317), BaseUnitsOf(font()));
    // For example a 708 x 515 client under a 21-pixel menu bar gives a 708 x 536 window.
    resize(clientSize.width(), clientSize.height() + menuBar()->sizeHint().height());
    m_client->resize(clientSize);

    auto* help = new QShortcut(QKeySequence(Qt::Key_F1), this);
    connect(help, &QShortcut::activated, this, &CTorvaneDlg::WinHelp);
}

CTorvaneDlg::~CTorvaneDlg()
{
    // Update checks are ended before the rest of the window is taken apart.
    EndUpdateChecks();
    m_cells.clear(); // children of this window, going with it
    qApp->removeEventFilter(this);
}

void CTorvaneDlg::CreateMenu()
{
    // Each action keeps its command id as data and is owned by the window.
    for (const Command& command : kCommands) {
        auto* action = new QAction(QString::fromUtf8(command.text), this);
        action->setData(command.id);
        connect(action, &QAction::triggered, this, command.handler);
        m_actions[command.id] = action;
    }
    struct Popup
    {
        const char* title;
        std::vector<int> items;
    };
    const Popup popups[] = {
        {"操作&O",
         {ID_OP_START, ID_OP_STOP, ID_OP_SNAPSHOT, ID_OP_PLAYBACK, kSeparator, ID_OP_OPEN_FOLDER,
          ID_OP_TOPMOST, kSeparator, ID_OP_EXIT}},
        {"设置&S", {ID_SET_OPTIONS}},
        {"帮助&H", {ID_HELP_FILE, ID_HELP_BLOG, ID_HELP_FEEDBACK, kSeparator, ID_HELP_ABOUT}},
    };
    for (const Popup& popup : popups) {
        QMenu* menu = menuBar()->addMenu(QString::fromUtf8(popup.title));
        // The first popup built is the operation menu, kept for its aboutToShow update below.
        if (!m_operationMenu) {
            m_operationMenu = menu;
        }
        for (int id : popup.items) {
            if (id == kSeparator) {
                menu->addSeparator();
            } else {
                // Every id listed in the popups has an entry in kCommands, so the action is never
                // null here.
                menu->addAction(Action(id));
            }
        }
    }
    // Command-update: the topmost item's text follows the setting as the popup opens.
    connect(m_operationMenu, &QMenu::aboutToShow, this, &CTorvaneDlg::OnUpdateToggleTopmost);
}

// Null for an id not in kCommands.
QAction* CTorvaneDlg::Action(int commandId) const
{
    const auto it = m_actions.find(commandId);
    return it == m_actions.end() ? nullptr : it->second;
}

void CTorvaneDlg::OnInitDialog(StartRequests requests)
{
    CreateChildWindows();

    // This may show a modal box, during which a signal can close the window; m_closed tells that
    // case.
    ReportUnusableSettings();
    if (m_closed) {
        return; // a signal closed the window while the message was up
    }

    if (requests == StartRequests::Post) {
        PostStartRecording();
        StartUpdateCheck();
    }

    const Settings settings;
    const bool topmost = settings.Get(Settings::kTopmost) != 0;
    SetTopmost(topmost);
    // Writes the setting back as 0 or 1: a stored 5 is read as on and saved as 1.
    settings.Set(Settings::kTopmost, topmost ? 1 : 0);

    m_recordFolder = settings.SaveFolder();
    SetStatusText(kStatusFolderPart,
                  QStringLiteral("视频保存文件夹：") + QString::fromStdString(m_recordFolder));
    // Opens video.db and checks the files of earlier runs in the background.
    m_service.Start();

    setWindowTitle(
        QStringLiteral("%1 v%2").arg(QString::fromUtf8(kProductTitle), QString::fromUtf8(kProductVersion)));
}

void CTorvaneDlg::CreateChildWindows()
{
    // The client size set in the constructor, before any saved placement is restored.
    const QRect client(QPoint(0, 0), m_client->size());

    m_statusBar = new CStatusBar(m_client);
    // A 515-pixel client puts the bar's top at y 495.
    m_statusBar->setGeometry(0, client.height() - CStatusBar::kHeight, client.width(), CStatusBar::kHeight);
    m_statusBar->show();

    m_toolBar = new CToolBarDlg(m_client);
    m_toolBar->show();
    m_preview = new CPreviewDlg(m_client);
    m_preview->show();

    const QRect toolBarRect(0, 0, client.width(), m_toolBar->height());
    const int previewTop = toolBarRect.height() + kPreviewGapBelowToolBar;
    m_toolBar->setGeometry(toolBarRect);
    // The preview fills the space between: a 515-pixel client and a 60-pixel toolbar give a
    // preview from y 62, 433 pixels tall.
    m_preview->setGeometry(0, previewTop, client.width(), client.height() - CStatusBar::kHeight - previewTop);

    // Capture takes the placement just set as the base that Reposition later adjusts by the
    // anchors.
    m_layout.Capture(m_client);
    m_layout.SetAnchor(m_toolBar, ANCHOR_NEAR, ANCHOR_NEAR);
    m_layout.SetAnchor(m_preview, ANCHOR_NEAR, ANCHOR_NEAR | ANCHOR_FAR);
    for (const Command& command : kCommands) {
        if (command.toolBarButton != 0) {
            m_toolBar->SetAction(command.toolBarButton, Action(command.id));
        }
    }
    // Runs after the actions are bound, so it enables and disables the actions themselves, and
    // with them the menu items.
    m_toolBar->SetRunning(false);

    RestoreWindowPlacement(*this, kMinRestoredExtent);
    if (layout()) {
        layout()->activate();
    }
    // Called directly so the panels follow a restored size even when no resize event reaches the
    // client.
    OnSize();
}

void CTorvaneDlg::OnSize()
{
    // Order matters: the preview must have its new size before the cells are measured from it.
    m_layout.Reposition();
    if (m_statusBar) {
        m_statusBar->KeepAtParentBottom();
    }
    ArrangePreviewCells();
}

void CTorvaneDlg::ArrangePreviewCells()
{
    // Nothing to place before a run has made cells and a grid.
    if (m_cells.empty() || !m_preview || m_gridCols <= 0 || m_gridRows <= 0) {
        return;
    }
    // A panel squeezed below the grid's gaps would give a negative cell, which
    // cannot be drawn at; one pixel is the least.
    const int cellWidth = std::max(1, PreviewCellExtent(m_preview->width(), m_gridCols));
    const int cellHeight = std::max(1, PreviewCellExtent(m_preview->height(), m_gridRows));
    m_cellSize = QSize(cellWidth, cellHeight);
    for (size_t i = 0; i < m_cells.size(); ++i) {
        CPreviewCell* cell = m_cells[i];
        // Cell i goes to the grid place of index i, filled row by row across m_gridCols columns.
        const AnchorRect r = PreviewCellRect(static_cast<int>(i), m_gridCols, cellWidth, cellHeight);
        cell->setGeometry(r.left, r.top, r.width(), r.height());
        cell->update();
        // The camera scales its previews to what the cell shows.
        const QSize size = cell->PictureSize();
        // The cell's index is the camera's slot in the session.
        m_service.Session().SetPreviewSize(static_cast<int>(i), size.width(), size.height());
    }
}

void CTorvaneDlg::PostStartRecording()
{
    // Queued, so OnStartRecording runs only after the current handler, such as OnInitDialog, has
    // returned; the name lookup needs it to be Q_INVOKABLE.
    QMetaObject::invokeMethod(this, "OnStartRecording", Qt::QueuedConnection);
}

void CTorvaneDlg::SetStatusText(int part, const QString& text)
{
    if (m_statusBar) {
        m_statusBar->SetText(part, text);
    }
}

QString CTorvaneDlg::StatusText(int part) const
{
    // Empty before CreateChildWindows has made the bar.
    return m_statusBar ? m_statusBar->Text(part) : QString();
}

void CTorvaneDlg::SaveGeometryAndStopCapture()
{
    // The placement is saved before the possibly long wait below.
    SaveWindowPlacement(*this);

    // The stop is repeated while events are dispatched, so the run's end
    // reaches this thread; a second close or signal meanwhile is harmless.
    while (m_runEnded == 0 && m_service.IsRecording()) {
        m_service.StopRecording();
        WaitWithMessages(kCloseWaitStepMs);
    }
}

void CTorvaneDlg::closeEvent(QCloseEvent* event)
{
    // A second close request while the first one waits for the run to end.
    if (m_closing) {
        // The first close, still waiting in SaveGeometryAndStopCapture, decides the outcome.
        event->ignore();
        return;
    }
    m_closing = true;
    // Closing the window ends the program.
    m_service.EndRecycling();
    SaveGeometryAndStopCapture();
    m_closing = false;
    // OnInitDialog checks this after its modal message.
    m_closed = true;
    event->accept();
}

void CTorvaneDlg::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange) {
        // Minimising or restoring changes whether previews are wanted.
        UpdatePreviewWanted();
    }
}

void CTorvaneDlg::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    UpdatePreviewWanted();
}

void CTorvaneDlg::hideEvent(QHideEvent* event)
{
    QMainWindow::hideEvent(event);
    UpdatePreviewWanted();
}

bool CTorvaneDlg::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_client && event->type() == QEvent::Resize) {
        OnSize();
        // The resize still goes on to the client.
        return false;
    }
    if (event->type() == QEvent::KeyPress) {
        // Enter and Escape never close or trigger anything in this window.
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
            QWidget* target = qobject_cast<QWidget*>(watched);
            // isAncestorOf stops at window boundaries, so playback and other top-level windows
            // keep their Enter and Escape.
            if (target && (target == this || isAncestorOf(target))) {
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}

bool CTorvaneDlg::IsTopmost() const
{
    return windowFlags().testFlag(Qt::WindowStaysOnTopHint);
}

void CTorvaneDlg::SetTopmost(bool topmost)
{
    // Skipping an unchanged state avoids the hide and show that changing the flag causes.
    if (IsTopmost() == topmost) {
        return;
    }
    const bool visible = isVisible();
    setWindowFlag(Qt::WindowStaysOnTopHint, topmost);
    // Changing the flags hides a shown window; keep it where it was.
    if (visible) {
        show();
    }
}

void CTorvaneDlg::OnMenuStart()
{
    // The menu and toolbar start the same queued way as the start at initialisation.
    PostStartRecording();
}

void CTorvaneDlg::OnMenuStop()
{
    m_service.StopRecording();
}

void CTorvaneDlg::OnMenuSnapshot()
{
    // No run, no cameras to ask.
    if (!m_service.IsRecording())
        return;
    // The tally learns how many answers to expect before any answer can arrive.
    m_snapshotTally->Begin(int(m_service.Cameras().size()));
    m_service.RequestSnapshot();
}

void CTorvaneDlg::ConnectSnapshotTally()
{
    // "已保存 4 张照片" beside the cameras online, once every camera answered.
    m_snapshotTally = new SnapshotTally(this);
    // Each camera's answer counts toward the tally, whether or not its picture was saved.
    connect(&m_service, &RecorderService::snapshotSaved, m_snapshotTally,
            [this](int slot, const QString&, bool saved) { m_snapshotTally->Add(slot, saved); });
    connect(m_snapshotTally, &SnapshotTally::finished, this, [this](const QString& text) {
        m_lastSnapshot = text + QLatin1Char(' ') + QTime::currentTime().toString(QStringLiteral("HH:mm:ss"));
        ShowRunStatus();
    });
}

void CTorvaneDlg::OnPlayback()
{
    auto* playback = new CPlaybackDlg(this); // a window of its own, deleted when closed
    playback->show();
}

void CTorvaneDlg::OnOpenRecordFolder()
{
    // Read again so a folder changed in the options is the one opened.
    m_recordFolder = Settings().SaveFolder();
    OpenInBrowser(m_recordFolder);
}

void CTorvaneDlg::OnToggleTopmost()
{
    const Settings settings;
    // Toggles from the stored setting, which the menu text also follows.
    if (settings.Get(Settings::kTopmost) == 0) {
        SetTopmost(true);
        settings.Set(Settings::kTopmost, 1);
    } else {
        SetTopmost(false);
        settings.Set(Settings::kTopmost, 0);
    }
}

void CTorvaneDlg::OnUpdateToggleTopmost()
{
    const bool on = Settings().Get(Settings::kTopmost) != 0;
    Action(ID_OP_TOPMOST)->setText(on ? QStringLiteral("取消窗口置顶") : QStringLiteral("窗口置顶"));
}

void CTorvaneDlg::OnHelpFile()
{
    OpenInBrowser(ProgramPlaceDir(ProgramPlace::Resources) + "readme.html");
}

void CTorvaneDlg::OnHelpPage()
{
    OpenInBrowser(g_helpUrl);
}

void CTorvaneDlg::OnVisitBlog()
{
    OpenInBrowser(g_helpUrl);
}

void CTorvaneDlg::OnFeedback()
{
    OpenInBrowser(g_helpUrl);
}

void CTorvaneDlg::OnAbout()
{
    // Modal, and destroyed when it returns.
    CAboutDlg about(this);
    about.exec();
}

void CTorvaneDlg::OnExit()
{
    // Goes through closeEvent, with its save and stop.
    close();
}

void CTorvaneDlg::WinHelp()
{
    const std::string resources = ProgramPlaceDir(ProgramPlace::Resources);
    const std::string chm = resources + "help.chm";
    // With help.chm absent, readme.html from the same folder is opened.
    OpenInBrowser(PathExists(chm) ? chm : resources + "readme.html");
}

void CTorvaneDlg::ReportUnusableSettings()
{
    // Once per process, whichever window asks first.
    static bool s_reported = false;
    const std::string file = Settings().UnusableFile();
    // An empty name means the settings file could be used.
    if (s_reported || file.empty()) {
        return;
    }
    // Set before the modal box, so a second call made while it is up shows no second box.
    s_reported = true;
    QMessageBox box(QMessageBox::Warning, QCoreApplication::applicationName(),
                    QString::fromUtf8(kUnusableSettingsMessage).arg(QString::fromStdString(file)),
                    QMessageBox::Ok, this);
    box.exec();
}
