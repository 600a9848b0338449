/*
 * Qt tests of the main recorder window, built over a RecorderService. Each test gets a fresh
 * temporary program folder, with config.ini inside it set up by init. Create builds the service
 * and then the window and runs OnInitDialog without start requests. cleanup destroys the window
 * before the service it was built on, then the folder. Settings are planted before Create through
 * the ini helpers and read back after actions. Opened targets are observed through a FakeBrowser,
 * and modal dialogs are answered by a ModalDriver. Tests that start recording set TORVANE_SOURCES
 * and a "task" argument only for the start, then restore both, so the device dialog never waits.
 */
#include "FakeBrowser.h"
#include "ModalDriver.h"
#include "TempDir.h"
#include "app/CommandLine.h"
#include "app/IniFile.h"
#include "app/Product.h"
#include "app/ProgramPaths.h"
#include "controls/CButtonST.h"
#include "main/CPreviewDlg.h"
#include "main/CStatusBar.h"
#include "main/CToolBarDlg.h"
#include "main/CTorvaneDlg.h"
#include "app/Settings.h"
#include "recording/CPreviewCell.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QtTest>

#include "VideoProbe.h"
#include "recording/RecordingSession.h"
#include <sys/stat.h>

#include <fstream>
#include <memory>
#include <thread>

namespace {

// Separators become "-", so one list compares a whole menu's layout, separators included.
QStringList MenuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    }
    return texts;
}

} // namespace

class TestCTorvaneDlg : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void menuMatchesTheResource();
    void captionStatusBarAndFirstStartSettings();
    void topmostIsNormalisedAndToggled_data();
    void topmostIsNormalisedAndToggled();
    void commandsThatCannotActAreDisabled();
    void enterAndEscapeAreSwallowed();
    void panelsAreLaidOutFromTheClientArea();
    void growingTallerStretchesThePreviewOnly();
    void savedRectangleIsRestoredOnlyAbove500_data();
    void savedRectangleIsRestoredOnlyAbove500();
    void previewCellsFillTheGridRowByRow_data();
    void previewCellsFillTheGridRowByRow();
    void closingStoresTheRectangle();
    void windowComesBackOnItsScreenAndMaximised();
    void closingWhileRecordingWaitsForTheTeardown();
    void commandsOpenTheirTargets_data();
    void commandsOpenTheirTargets();
    void aboutBoxShowsTheVersion();
    void deleteArgumentRemovesTheFile();
    void unusableSettingsFileIsToldOnce();

  private:
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<RecorderService> m_service;
    // The window is built over *m_service and must be destroyed before it; cleanup resets them in
    // that order.
    std::unique_ptr<CTorvaneDlg> m_dlg;
    void Create();
};

void TestCTorvaneDlg::init()
{
    m_dir = std::make_unique<TempDir>();
    // Paths are built by plain concatenation, such as g_programDir + "config.ini", so the
    // temporary path is expected to end with a separator.
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
}

void TestCTorvaneDlg::cleanup()
{
    // The window first, since it was built over the service, then the service, then the folder it
    // wrote into.
    m_dlg.reset();
    m_service.reset();
    m_dir.reset();
}

void TestCTorvaneDlg::Create()
{
    m_service = std::make_unique<RecorderService>();
    m_dlg = std::make_unique<CTorvaneDlg>(*m_service);
    // StartRequests::None keeps OnInitDialog from starting anything on its own.
    m_dlg->OnInitDialog(CTorvaneDlg::StartRequests::None);
}

void TestCTorvaneDlg::menuMatchesTheResource()
{
    Create();
    const QList<QAction*> popups = m_dlg->menuBar()->actions();
    // Exactly three popups, in this order, with their mnemonics in the texts.
    QCOMPARE(popups.size(), 3);
    QCOMPARE(popups[0]->text(), QStringLiteral("操作&O"));
    QCOMPARE(popups[1]->text(), QStringLiteral("设置&S"));
    QCOMPARE(popups[2]->text(), QStringLiteral("帮助&H"));
    QCOMPARE(MenuTexts(popups[0]->menu()),
             (QStringList{"开始监控录像", "停止监控录像", "拍取照片", "录像回放", "-", "打开录像文件夹",
                          "窗口置顶", "-", "退出"}));
    // The options item keeps 15 trailing spaces, so the comparison needs them too.
    QCOMPARE(MenuTexts(popups[1]->menu()), QStringList{QStringLiteral("选项") + QString(15, ' ')});
    QCOMPARE(MenuTexts(popups[2]->menu()),
             (QStringList{"查看帮助文件", "访问官方博客", "反馈留言", "-", "关于"}));
    const int ids[] = {
        CTorvaneDlg::ID_OP_START,       CTorvaneDlg::ID_OP_STOP,    CTorvaneDlg::ID_OP_SNAPSHOT,
        CTorvaneDlg::ID_OP_OPEN_FOLDER, CTorvaneDlg::ID_OP_TOPMOST, CTorvaneDlg::ID_OP_EXIT,
        CTorvaneDlg::ID_SET_OPTIONS,    CTorvaneDlg::ID_HELP_FILE,  CTorvaneDlg::ID_HELP_BLOG,
        CTorvaneDlg::ID_HELP_FEEDBACK,  CTorvaneDlg::ID_HELP_ABOUT, CTorvaneDlg::ID_OP_PLAYBACK};
    // Every command has an action whose data holds its own id, which is how Action(id) lookups and
    // the toolbar reach the same action.
    for (int id : ids) {
        QVERIFY(m_dlg->Action(id));
        QCOMPARE(m_dlg->Action(id)->data().toInt(), id);
    }
}

void TestCTorvaneDlg::captionStatusBarAndFirstStartSettings()
{
    Create();
    // The caption carries the product name and version, and the window has an icon.
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Quillon摄像头监控录像软件 v10.11.12"));
    QVERIFY(!m_dlg->windowIcon().isNull());

    const std::string folder = g_programDir + "监控录像/";
    QCOMPARE(m_dlg->StatusText(3), QStringLiteral("视频保存文件夹：") + QString::fromStdString(folder));
    QCOMPARE(m_dlg->StatusText(0), QString());
    QCOMPARE(m_dlg->StatusText(2), QString());
    m_dlg->SetStatusText(1, QStringLiteral("视频设备：2个 排列布局：1行2列"));
    QCOMPARE(m_dlg->StatusText(1), QStringLiteral("视频设备：2个 排列布局：1行2列"));

    CStatusBar* bar = m_dlg->m_statusBar;
    // QRect::right() is inclusive, so right() + 1 is the part's edge; a part from 0 to 149 ends at
    // 150. The last part stretches to the bar's full width.
    QCOMPARE(bar->PartRect(0).right() + 1, 150);
    QCOMPARE(bar->PartRect(1).right() + 1, 380);
    QCOMPARE(bar->PartRect(2).right() + 1, 620);
    QCOMPARE(bar->PartRect(3).right() + 1, bar->width());

    // The first start leaves "topmost" and the default folder in the file.
    QVERIFY(PathExists(folder));
    // The default folder is written as savepath, and the folder itself was created (801).
    QCOMPARE(IniGetString(g_configPath, "main", "savepath"), folder);
    QCOMPARE(IniGetString(g_configPath, "main", "topmost"), std::string("0"));
    QVERIFY(!m_dlg->IsTopmost());
}

void TestCTorvaneDlg::topmostIsNormalisedAndToggled_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<bool>("topmost");
    // Any nonzero number counts as on and non-numeric text as off. After Create the file holds the
    // normalised "0" or "1".
    QTest::newRow("absent") << QString() << false;
    QTest::newRow("0") << "0" << false;
    QTest::newRow("1") << "1" << true;
    QTest::newRow("5 counts as on") << "5" << true;
    QTest::newRow("text counts as off") << "yes" << false;
}

void TestCTorvaneDlg::topmostIsNormalisedAndToggled()
{
    QFETCH(QString, stored);
    QFETCH(bool, topmost);
    // A null string means the key is left out of the file entirely.
    if (!stored.isNull()) {
        IniSetString(g_configPath, "main", "topmost", stored.toStdString());
    }
    Create();
    QCOMPARE(m_dlg->IsTopmost(), topmost);
    QCOMPARE(IniGetString(g_configPath, "main", "topmost"), std::string(topmost ? "1" : "0"));

    QMenu* menu = m_dlg->OperationMenu();
    QAction* item = m_dlg->Action(CTorvaneDlg::ID_OP_TOPMOST);
    // aboutToShow makes the window refresh the item as it would before the menu opens. The state
    // shows in the item's text, never as a check mark.
    emit menu->aboutToShow();
    QCOMPARE(item->text(), topmost ? QStringLiteral("取消窗口置顶") : QStringLiteral("窗口置顶"));
    QVERIFY(!item->isCheckable());

    // Triggering flips the state and writes the new value to the file at once, without waiting for
    // the window to close.
    item->trigger();
    QCOMPARE(m_dlg->IsTopmost(), !topmost);
    QCOMPARE(IniGetInt(g_configPath, "main", "topmost", -1), topmost ? 0 : 1);
    emit menu->aboutToShow();
    QCOMPARE(item->text(), topmost ? QStringLiteral("窗口置顶") : QStringLiteral("取消窗口置顶"));
}

// No run: only "开始监控录像" can act; during one, only stop and snapshot
// (menu items and toolbar buttons alike: they share their actions).
void TestCTorvaneDlg::commandsThatCannotActAreDisabled()
{
    Create();
    QAction* start = m_dlg->Action(CTorvaneDlg::ID_OP_START);
    QAction* stop = m_dlg->Action(CTorvaneDlg::ID_OP_STOP);
    QAction* snapshot = m_dlg->Action(CTorvaneDlg::ID_OP_SNAPSHOT);
    // Enabled states are refreshed on aboutToShow, as when the menu opens.
    emit m_dlg->OperationMenu()->aboutToShow();
    QVERIFY(start->isEnabled());
    QVERIFY(!stop->isEnabled());
    QVERIFY(!snapshot->isEnabled());
    QVERIFY(!m_dlg->m_toolBar->Button(CToolBarDlg::IDC_TB_SNAPSHOT)->isEnabled());
    // SetRunning(true) stands for a run without starting capture; start then turns off and stop
    // and snapshot turn on.
    m_dlg->m_toolBar->SetRunning(true);
    emit m_dlg->OperationMenu()->aboutToShow();
    QVERIFY(!start->isEnabled());
    QVERIFY(stop->isEnabled());
    QVERIFY(snapshot->isEnabled());
    QVERIFY(m_dlg->m_toolBar->Button(CToolBarDlg::IDC_TB_STOP)->isEnabled());
}

void TestCTorvaneDlg::enterAndEscapeAreSwallowed()
{
    Create();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    m_dlg->m_toolBar->SetRunning(true); // as during a run: the stop button can act
    CButtonST* stop = m_dlg->m_toolBar->Button(CToolBarDlg::IDC_TB_STOP);
    stop->setFocus();
    QSignalSpy clicks(stop, &QAbstractButton::clicked);
    // Each key goes to both the focused button and the window. None may click the button, and
    // Escape must not close the window.
    for (Qt::Key key : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Escape}) {
        QTest::keyClick(stop, key);
        QTest::keyClick(m_dlg.get(), key);
    }
    // The short wait lets any posted close or click arrive before the checks.
    QTest::qWait(20);
    QVERIFY(m_dlg->isVisible());
    QCOMPARE(clicks.count(), 0);
    // Other keys still reach the focused button.
    QTest::keyClick(stop, Qt::Key_Space);
    // Space still clicks the focused button, so only Enter and Escape are swallowed.
    QCOMPARE(clicks.count(), 1);
}

void TestCTorvaneDlg::panelsAreLaidOutFromTheClientArea()
{
    Create();
    QWidget* client = m_dlg->centralWidget();
    const int width = client->width();
    const int height = client->height();
    // A client area this large leaves room for all three panels.
    QVERIFY(width > 500 && height > 300);
    const QRect toolBar = m_dlg->m_toolBar->geometry();
    QCOMPARE(toolBar.topLeft(), QPoint(0, 0));
    QCOMPARE(toolBar.width(), width);
    const QRect preview = m_dlg->m_preview->geometry();
    // The preview starts 2 px below the toolbar and ends 20 px above the bottom. With the
    // toolbar's bottom at 47 and a height of 400, it starts at y 50 and is 330 high.
    QCOMPARE(preview, QRect(0, toolBar.bottom() + 1 + 2, width, height - 20 - (toolBar.bottom() + 1 + 2)));
    QCOMPARE(m_dlg->m_statusBar->geometry(), QRect(0, height - 20, width, 20));
    // The three panels were captured, topmost first, with the anchors of the window.
    const auto& entries = m_dlg->m_layout.entries();
    // Three entries, anchored so the preview follows both vertical edges, the toolbar only the
    // top, and the status bar takes no horizontal anchor.
    QCOMPARE(entries.size(), size_t(3));
    QCOMPARE(entries[0].window.data(), static_cast<QWidget*>(m_dlg->m_preview));
    QCOMPARE(entries[0].horizontalFlags, int(ANCHOR_NEAR));
    QCOMPARE(entries[0].verticalFlags, int(ANCHOR_NEAR | ANCHOR_FAR));
    QCOMPARE(entries[1].window.data(), static_cast<QWidget*>(m_dlg->m_toolBar));
    QCOMPARE(entries[1].verticalFlags, int(ANCHOR_NEAR));
    QCOMPARE(entries[2].window.data(), static_cast<QWidget*>(m_dlg->m_statusBar));
    QCOMPARE(entries[2].horizontalFlags, 0);
}

void TestCTorvaneDlg::growingTallerStretchesThePreviewOnly()
{
    Create();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    const QRect toolBar = m_dlg->m_toolBar->geometry();
    const QRect preview = m_dlg->m_preview->geometry();
    const QSize before = m_dlg->size();

    // Doubling the height; dy is the old height, since the frame's own height does not change.
    m_dlg->resize(before.width(), before.height() * 2);
    QTRY_COMPARE(m_dlg->size(), QSize(before.width(), before.height() * 2));
    const int dy = before.height();
    const QRect client = m_dlg->centralWidget()->rect();

    // Preview: top fixed, bottom follows the window, width unchanged (rx = 1).
    QCOMPARE(m_dlg->m_preview->geometry(),
             QRect(preview.left(), preview.top(), preview.width(), preview.height() + dy));
    // Toolbar: top-left fixed, height scales with the window (it then reaches over the preview).
    QCOMPARE(m_dlg->m_toolBar->geometry().topLeft(), toolBar.topLeft());
    QCOMPARE(m_dlg->m_toolBar->height(), toolBar.height() * 2);
    // Status bar: back along the bottom edge at its own height.
    QCOMPARE(m_dlg->m_statusBar->geometry(), QRect(0, client.height() - 20, client.width(), 20));

    // Back to the first size: everything returns exactly.
    m_dlg->resize(before);
    // Shrinking back must give the exact first geometry, with no rounding drift from the scaled
    // toolbar.
    QTRY_COMPARE(m_dlg->size(), before);
    QCOMPARE(m_dlg->m_preview->geometry(), preview);
    QCOMPARE(m_dlg->m_toolBar->geometry(), toolBar);
}

void TestCTorvaneDlg::savedRectangleIsRestoredOnlyAbove500_data()
{
    QTest::addColumn<QRect>("saved");
    QTest::addColumn<bool>("restored");
    // Both sides must exceed 500, so exactly 500 fails. The inverted rectangle has a negative
    // width (-799) and fails too.
    QTest::newRow("700 x 520") << QRect(40, 30, 700, 520) << true;
    QTest::newRow("501 x 501") << QRect(5, 5, 501, 501) << true;
    QTest::newRow("500 wide") << QRect(40, 30, 500, 560) << false;
    QTest::newRow("500 tall") << QRect(40, 30, 640, 500) << false;
    QTest::newRow("inverted") << QRect(QPoint(700, 600), QPoint(-100, -100)) << false;
}

void TestCTorvaneDlg::savedRectangleIsRestoredOnlyAbove500()
{
    QFETCH(QRect, saved);
    QFETCH(bool, restored);
    IniSetInt(g_configPath, "window", "left", saved.left());
    IniSetInt(g_configPath, "window", "top", saved.top());
    // Right and bottom are stored as left + width and top + height; (40, 30, 700, 520) is stored
    // as right 740, bottom 550.
    IniSetInt(g_configPath, "window", "right", saved.left() + saved.width());
    IniSetInt(g_configPath, "window", "bottom", saved.top() + saved.height());
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    RecorderService templateService;
    // A second window, with its own service and without OnInitDialog, gives the template's size to
    // compare with.
    const QSize templateSize = CTorvaneDlg(templateService).size();
    Create();
    if (restored) {
        QCOMPARE(m_dlg->size(), saved.size());
    } else {
        // The template's size, or less where the screen is smaller (the
        // offscreen one is narrower than the template).
        QVERIFY(m_dlg->width() <= templateSize.width() && m_dlg->height() <= templateSize.height());
        // Either the template's size, or a size cut down to within 60 px of the work area.
        QVERIFY(m_dlg->width() == templateSize.width() || m_dlg->width() > area.width() - 60);
        QVERIFY(m_dlg->height() == templateSize.height() || m_dlg->height() > area.height() - 60);
    }
    // Centred in the work area of its monitor, whatever was stored.
    QVERIFY(qAbs(m_dlg->geometry().center().x() - area.center().x()) <= 1);
    QVERIFY(qAbs(m_dlg->geometry().center().y() - area.center().y()) <= 1);
}

void TestCTorvaneDlg::previewCellsFillTheGridRowByRow_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    QTest::addColumn<int>("cameras");
    QTest::newRow("3x3 nine cameras") << 3 << 3 << 9;
    QTest::newRow("3 rows 2 cols five cameras") << 3 << 2 << 5;
    QTest::newRow("one camera") << 1 << 1 << 1;
}

void TestCTorvaneDlg::previewCellsFillTheGridRowByRow()
{
    QFETCH(int, rows);
    QFETCH(int, cols);
    QFETCH(int, cameras);
    Create();
    // The grid and the sources are set after the window exists and before the start. One
    // "pattern@5" source is added per camera.
    Settings().Set(Settings::kRow, rows);
    Settings().Set(Settings::kCol, cols);
    QStringList sources;
    for (int i = 0; i < cameras; ++i)
        sources << QStringLiteral("pattern@5");
    setenv("TORVANE_SOURCES", sources.join(';').toUtf8().constData(), 1);
    // With "task" as the second argument, the device dialog accepts every source without showing,
    // so the start does not block.
    SetProcessArguments({"Torvane", "task"});
    m_dlg->show();
    m_dlg->OnStartRecording();
    SetProcessArguments({"Torvane"});
    unsetenv("TORVANE_SOURCES");
    QCOMPARE(int(m_dlg->PreviewCells().size()), cameras);
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    // The odd extra 37 and 23 px force a layout at sizes that do not divide evenly.
    const QSize grown(m_dlg->width() + 37, m_dlg->height() + 23);
    m_dlg->resize(grown); // any resize rearranges
    QTRY_COMPARE(m_dlg->size(), grown);
    const int w = m_dlg->m_preview->width();
    const int h = m_dlg->m_preview->height();
    const QSize cell = m_dlg->CellSize();
    // Cells are separated by 4 px gaps. With w 600 and cols 3, (604) / 3 - 4 = 197, so cells start
    // at x 0, 201 and 402, and the last ends at pixel 598.
    QCOMPARE(cell, QSize((w + 4) / cols - 4, (h + 4) / rows - 4));
    for (int i = 0; i < cameras; ++i) {
        // Row by row: camera i sits at column i % cols and row i / cols. With 2 columns, camera 4
        // is at row 2, column 0.
        const QRect expected((i % cols) * (cell.width() + 4), (i / cols) * (cell.height() + 4), cell.width(),
                             cell.height());
        QCOMPARE(m_dlg->PreviewCells()[static_cast<size_t>(i)]->geometry(), expected);
    }
    // The run has to be over before cleanup destroys the window and service.
    m_dlg->OnMenuStop();
    QTRY_COMPARE(m_dlg->m_runEnded, 1);
}

void TestCTorvaneDlg::closingStoresTheRectangle()
{
    Create();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    // Geometry changes may apply later, so each one is waited for before closing.
    m_dlg->setGeometry(60, 50, 640, 520);
    QTRY_COMPARE(m_dlg->geometry(), QRect(60, 50, 640, 520));
    m_dlg->Action(CTorvaneDlg::ID_OP_EXIT)->trigger();
    QVERIFY(!m_dlg->isVisible());
    // The stored right and bottom are 60 + 640 = 700 and 50 + 520 = 570.
    QCOMPARE(IniGetInt(g_configPath, "window", "left", -1), 60);
    QCOMPARE(IniGetInt(g_configPath, "window", "top", -1), 50);
    QCOMPARE(IniGetInt(g_configPath, "window", "right", -1), 700);
    QCOMPARE(IniGetInt(g_configPath, "window", "bottom", -1), 570);
}

// Closed maximised, or stored taller than the screen: the next start shows
// the whole window on the screen, maximised again when it was.
void TestCTorvaneDlg::windowComesBackOnItsScreenAndMaximised()
{
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    IniSetInt(g_configPath, "window", "left", 40);
    IniSetInt(g_configPath, "window", "top", 30);
    IniSetInt(g_configPath, "window", "right", 40 + 700);
    // The bottom lies 200 px past the available height, so the stored rectangle is taller than the
    // screen.
    IniSetInt(g_configPath, "window", "bottom", 30 + area.height() + 200);
    Create();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QVERIFY2(area.contains(m_dlg->frameGeometry()), qPrintable(QString("frame %1,%2 %3x%4 in %5x%6")
                                                                   .arg(m_dlg->frameGeometry().x())
                                                                   .arg(m_dlg->frameGeometry().y())
                                                                   .arg(m_dlg->frameGeometry().width())
                                                                   .arg(m_dlg->frameGeometry().height())
                                                                   .arg(area.width())
                                                                   .arg(area.height())));
    // The width is kept at 700 while the height is cut to fit, and the status bar stays inside the
    // window.
    QCOMPARE(m_dlg->width(), 700);
    QVERIFY(m_dlg->m_statusBar->geometry().bottom() < m_dlg->height());

    // Maximised: the rectangle it returns to is stored, and the state.
    m_dlg->setGeometry(60, 50, 640, 520);
    QTRY_COMPARE(m_dlg->geometry(), QRect(60, 50, 640, 520));
    m_dlg->showMaximized();
    QTRY_VERIFY(m_dlg->isMaximized());
    m_dlg->Action(CTorvaneDlg::ID_OP_EXIT)->trigger();
    QCOMPARE(IniGetInt(g_configPath, "window", "maximized", -1), 1);
    // Even while maximised, the stored size is the normal 640 x 520, not the screen's.
    QCOMPARE(IniGetInt(g_configPath, "window", "right", -1) - IniGetInt(g_configPath, "window", "left", -1),
             640);
    QCOMPARE(IniGetInt(g_configPath, "window", "bottom", -1) - IniGetInt(g_configPath, "window", "top", -1),
             520);
    // The second window reads back the stored maximised state and the normal rectangle.
    m_dlg.reset();

    Create();
    m_dlg->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
    QTRY_VERIFY(m_dlg->isMaximized());
    m_dlg->showNormal();
    QTRY_COMPARE(m_dlg->size(), QSize(640, 520));
    m_dlg->Action(CTorvaneDlg::ID_OP_EXIT)->trigger();
    // Closed while not maximised, the flag is written back as 0.
    QCOMPARE(IniGetInt(g_configPath, "window", "maximized", -1), 0);
}

void TestCTorvaneDlg::closingWhileRecordingWaitsForTheTeardown()
{
    Create();
    m_dlg->show();
    SetProcessArguments({"Torvane", "task"});
    setenv("TORVANE_SOURCES", "pattern", 1);
    // One pattern source with "task", so recording starts without the device dialog showing.
    m_dlg->OnStartRecording();
    SetProcessArguments({"Torvane"});
    unsetenv("TORVANE_SOURCES");
    QCOMPARE(m_dlg->m_runEnded, 0);
    QSignalSpy started(&m_dlg->Service(), &RecorderService::fileStarted);
    // Waits up to 5 s for a file to start, so closing has a real file to finish.
    QVERIFY(started.wait(5000));

    // The run ends only after the stop, and its end reaches this thread only
    // because the window dispatches events while it waits.
    QVERIFY(m_dlg->close());
    QCOMPARE(m_dlg->m_runEnded, 1);
    QVERIFY(!m_dlg->Service().IsRecording());
    QVERIFY(!m_dlg->isVisible());
    QVERIFY(IniGetInt(g_configPath, "window", "right", 0) > 0);
    // Argument 1 of fileStarted is taken as the file path. A positive probed duration is what
    // marks the file as finished.
    QVERIFY(ProbeVideo(started.first().at(1).toString().toStdString()).durationSec > 0); // finished
}

void TestCTorvaneDlg::commandsOpenTheirTargets_data()
{
    // A command of 0 means pressing F1 instead of triggering an action.
    QTest::addColumn<int>("command"); // 0: F1
    QTest::addColumn<bool>("withChm");
    QTest::addColumn<QString>("expected"); // relative to the program folder, or the site address
    QTest::newRow("help file") << int(CTorvaneDlg::ID_HELP_FILE) << true << "readme.html";
    QTest::newRow("blog") << int(CTorvaneDlg::ID_HELP_BLOG) << false << "@site";
    QTest::newRow("feedback") << int(CTorvaneDlg::ID_HELP_FEEDBACK) << false << "@site";
    QTest::newRow("open folder") << int(CTorvaneDlg::ID_OP_OPEN_FOLDER) << false << "监控录像/";
    QTest::newRow("F1 with help.chm") << 0 << true << "help.chm";
    QTest::newRow("F1 without help.chm") << 0 << false << "readme.html";
}

void TestCTorvaneDlg::commandsOpenTheirTargets()
{
    QFETCH(int, command);
    QFETCH(bool, withChm);
    QFETCH(QString, expected);
    FakeBrowser browser(QString::fromStdString(g_programDir));
    if (withChm) {
        // Opening for writing creates an empty help.chm, which is enough for F1 to prefer it.
        QFile chm(QString::fromStdString(g_programDir + "help.chm"));
        QVERIFY(chm.open(QIODevice::WriteOnly));
    }
    g_helpUrl = "http://127.0.0.1:9/torvane/";
    Create();
    // A folder that was deleted meanwhile is replaced by the default one.
    IniSetString(g_configPath, "main", "savepath", g_programDir + "gone/");
    // F1 reaches the window only when it is shown and active.
    if (command == 0) {
        m_dlg->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_dlg.get()));
        m_dlg->activateWindow();
        QTRY_VERIFY(m_dlg->isActiveWindow());
        QTest::keyClick(m_dlg.get(), Qt::Key_F1);
    } else {
        m_dlg->Action(command)->trigger();
    }
    // "@site" stands for the help address; any other value is a path under the program folder.
    const QString target = expected == "@site" ? QString::fromStdString(g_helpUrl)
                                               : QString::fromStdString(g_programDir) + expected;
    // The browser's record may arrive later, so the comparison is retried until it matches or
    // times out.
    QTRY_COMPARE(browser.Received(), target + "\n");
}

void TestCTorvaneDlg::aboutBoxShowsTheVersion()
{
    Create();
    ModalDriver driver;
    QString title;
    QStringList labels;
    QString okText;
    // Answers the about box by collecting its title, the text of every label and the first push
    // button, then clicking that button to close it.
    driver.Expect([&](QWidget* modal) {
        title = modal->windowTitle();
        for (QLabel* label : modal->findChildren<QLabel*>()) {
            labels << label->text();
        }
        QPushButton* ok = modal->findChild<QPushButton*>();
        okText = ok ? ok->text() : QString();
        if (ok) {
            ok->click();
        }
    });
    m_dlg->Action(CTorvaneDlg::ID_HELP_ABOUT)->trigger();
    // The box ran and was answered within trigger().
    QVERIFY(driver.AllAnswered());
    QCOMPARE(title, QStringLiteral("关于 Torvane"));
    QVERIFY(labels.contains(QStringLiteral("Torvane 1.0 版")));
    QCOMPARE(okText, QStringLiteral("确定"));
}

void TestCTorvaneDlg::deleteArgumentRemovesTheFile()
{
    // kept shows that only the path given after DELETE is removed.
    const std::string kept = g_programDir + "kept#1.avi";
    const std::string old = g_programDir + "old#1.avi";
    std::ofstream(kept) << "x";
    std::ofstream(old) << "x";
    SetProcessArguments({"Torvane", "DELETE", old});
    Create();
    SetProcessArguments({"Torvane"});
    // The deletion may happen after Create returns, so the check is retried.
    QTRY_VERIFY(!PathExists(old));
    QVERIFY(PathExists(kept));
}

// config.ini that is a FIFO: start-up neither blocks nor replaces it, and the
// user is told once per process.
void TestCTorvaneDlg::unusableSettingsFileIsToldOnce()
{
    // A FIFO at the settings path; mkfifo returns 0 on success.
    QCOMPARE(mkfifo(g_configPath.c_str(), 0644), 0);
    ModalDriver driver;
    // The one expected message is answered with Ok. Any other modal ends up in driver.unexpected.
    driver.AnswerMessage(QMessageBox::Ok);
    Create();
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    QCOMPARE(int(driver.messages.size()), 1);
    QCOMPARE(driver.messages[0].icon, QMessageBox::Warning);
    QCOMPARE(
        driver.messages[0].text,
        QStringLiteral("设置文件无法读取（不是普通文件）：%1\n\n本次运行将使用默认设置，设置不会被保存。")
            .arg(QString::fromStdString(g_configPath)));
    // Defaults apply, and the window still starts up fully.
    QVERIFY(!m_dlg->IsTopmost());
    QCOMPARE(m_dlg->windowTitle(), QStringLiteral("Quillon摄像头监控录像软件 v10.11.12"));

    m_dlg.reset();
    // No further answer is queued, so a second message in this process would show up in
    // driver.unexpected.
    Create(); // a second window in this process says nothing
    m_dlg->close();
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
    struct stat info = {};
    // After both windows, the FIFO is still there and has not been replaced by a regular file.
    QCOMPARE(stat(g_configPath.c_str(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

QTEST_MAIN(TestCTorvaneDlg)
#include "TestCTorvaneDlg.moc"
