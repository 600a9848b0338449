#include "FakeBrowser.h"
#include "ModalDriver.h"
#include "TempDir.h"
#include "app/Product.h"
#include "app/ProgramPaths.h"
#include "controls/CButtonST.h"
#include "main/CToolBarDlg.h"
#include "main/CTorvaneDlg.h"
#include "main/DialogUnits.h"

#include <QAction>
#include <QMenu>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const struct
{
    int id;
    const char* caption;
    int x;
    int command; // the main window's command the button triggers
} kExpected[] = {{1000, "开始录像", 0, CTorvaneDlg::ID_OP_START},
                 {1001, "停止录像", 42, CTorvaneDlg::ID_OP_STOP},
                 {1002, "拍取照片", 84, CTorvaneDlg::ID_OP_SNAPSHOT},
                 {1003, "选项设置", 126, CTorvaneDlg::ID_SET_OPTIONS},
                 {1004, "更新软件", 168, CTorvaneDlg::ID_CHECK_UPDATE},
                 {1006, "查看帮助", 210, CTorvaneDlg::ID_HELP_PAGE},
                 {1007, "录像回放", 252, CTorvaneDlg::ID_OP_PLAYBACK}};

} // namespace

// The panel on its own (its template), and as the main window wires it: every
// button triggers the window's action for its command, the one the menu shows.
class TestCToolBarDlg : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void buttonsWithIdsCaptionsPlacesAndIcons();
    void buttonsTriggerTheWindowsActions();
    void stopAndSnapshotActOnlyDuringARun();
    void startButtonAndMenuItemAreOneState();
    void startButtonPostsTheStartRequest();
    void helpButtonOpensTheSiteAddress();

  private:
    CToolBarDlg* CreateWindowToolBar();

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<RecorderService> m_service;
    std::unique_ptr<CTorvaneDlg> m_window;
};

void TestCToolBarDlg::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
}

void TestCToolBarDlg::cleanup()
{
    m_window.reset();
    m_service.reset();
    m_dir.reset();
}

CToolBarDlg* TestCToolBarDlg::CreateWindowToolBar()
{
    m_service = std::make_unique<RecorderService>();
    m_window = std::make_unique<CTorvaneDlg>(*m_service);
    m_window->OnInitDialog(CTorvaneDlg::StartRequests::None);
    return m_window->m_toolBar;
}

void TestCToolBarDlg::buttonsWithIdsCaptionsPlacesAndIcons()
{
    CToolBarDlg toolBar;
    const DialogBaseUnits base = BaseUnitsOf(toolBar.font());
    QCOMPARE(toolBar.size(), DialogUnitsToPixels(QSize(451, 38), base));

    int previousRight = -1;
    for (const auto& button : kExpected) {
        CButtonST* b = toolBar.Button(button.id);
        QVERIFY2(b, qPrintable(QString::number(button.id)));
        QCOMPARE(b->text(), QString::fromUtf8(button.caption));
        QCOMPARE(b->geometry(), DialogUnitsToPixels(QRect(button.x, 0, 39, 38), base));
        QVERIFY(b->geometry().left() > previousRight); // in order, with a gap
        previousRight = b->geometry().right();
        QCOMPARE(b->iconPixelSize(), QSize(32, 32));
        QVERIFY(b->isEnabled());
    }
    QVERIFY(!toolBar.Button(1005));
}

void TestCToolBarDlg::buttonsTriggerTheWindowsActions()
{
    CToolBarDlg* toolBar = CreateWindowToolBar();
    const QFont font = CToolBarDlg().font();
    for (const auto& button : kExpected) {
        CButtonST* b = toolBar->Button(button.id);
        QAction* action = m_window->Action(button.command);
        QVERIFY2(action, qPrintable(QString::number(button.command)));
        QCOMPARE(b->defaultAction(), action);
        // The button keeps its look; the menu keeps its texts.
        QCOMPARE(b->text(), QString::fromUtf8(button.caption));
        QCOMPARE(b->iconPixelSize(), QSize(32, 32));
        QCOMPARE(b->font(), font);
        // Without a run, stop and snapshot cannot act.
        QCOMPARE(b->isEnabled(),
                 button.id != CToolBarDlg::IDC_TB_STOP && button.id != CToolBarDlg::IDC_TB_SNAPSHOT);
    }
    QCOMPARE(m_window->Action(CTorvaneDlg::ID_OP_START)->text(), QStringLiteral("开始监控录像"));
    QCOMPARE(m_window->Action(CTorvaneDlg::ID_SET_OPTIONS)->text(),
             QStringLiteral("选项") + QString(15, ' '));
    QVERIFY(m_window->Action(CTorvaneDlg::ID_OP_START)->icon().isNull()); // menus stay without icons
    // Update check and help page are on the toolbar only.
    for (QMenu* menu : m_window->findChildren<QMenu*>()) {
        QVERIFY(!menu->actions().contains(m_window->Action(CTorvaneDlg::ID_CHECK_UPDATE)));
        QVERIFY(!menu->actions().contains(m_window->Action(CTorvaneDlg::ID_HELP_PAGE)));
    }
}

// Stop and snapshot reach the window's commands during a run only; without
// one their buttons do nothing (they looked enabled and did nothing before).
void TestCToolBarDlg::stopAndSnapshotActOnlyDuringARun()
{
    CToolBarDlg* toolBar = CreateWindowToolBar();
    QSignalSpy stops(m_window->Action(CTorvaneDlg::ID_OP_STOP), &QAction::triggered);
    QSignalSpy snapshots(m_window->Action(CTorvaneDlg::ID_OP_SNAPSHOT), &QAction::triggered);
    toolBar->Button(CToolBarDlg::IDC_TB_SNAPSHOT)->click();
    toolBar->Button(CToolBarDlg::IDC_TB_STOP)->click();
    QCOMPARE(snapshots.count() + stops.count(), 0);
    toolBar->SetRunning(true);
    toolBar->Button(CToolBarDlg::IDC_TB_SNAPSHOT)->click();
    toolBar->Button(CToolBarDlg::IDC_TB_STOP)->click();
    QCOMPARE(snapshots.count(), 1);
    QCOMPARE(stops.count(), 1);
}

void TestCToolBarDlg::startButtonAndMenuItemAreOneState()
{
    CToolBarDlg* toolBar = CreateWindowToolBar();
    QAction* start = m_window->Action(CTorvaneDlg::ID_OP_START);
    QVERIFY(toolBar->IsStartEnabled());
    toolBar->SetRunning(true);
    QVERIFY(!toolBar->IsStartEnabled());
    QVERIFY(!toolBar->Button(CToolBarDlg::IDC_TB_START)->isEnabled());
    QVERIFY(!start->isEnabled()); // without waiting for the menu to open
    QVERIFY(toolBar->Button(CToolBarDlg::IDC_TB_STOP)->isEnabled());
    QVERIFY(m_window->Action(CTorvaneDlg::ID_OP_STOP)->isEnabled());

    // Either side changes both.
    start->setEnabled(true);
    QVERIFY(toolBar->Button(CToolBarDlg::IDC_TB_START)->isEnabled());
    QVERIFY(toolBar->IsStartEnabled());
}

void TestCToolBarDlg::startButtonPostsTheStartRequest()
{
    CToolBarDlg* toolBar = CreateWindowToolBar();
    ModalDriver driver;
    QString opened;
    driver.Expect([&opened](QWidget* modal) {
        opened = QString::fromUtf8(modal->metaObject()->className());
        modal->close();
    });
    toolBar->Button(CToolBarDlg::IDC_TB_START)->click();
    // Posted: the click returns before the device choice appears.
    QVERIFY(!driver.AllAnswered());
    QTRY_VERIFY(driver.AllAnswered());
    QCOMPARE(opened, QStringLiteral("CSelectDevDlg"));
    QVERIFY2(driver.unexpected.isEmpty(), qPrintable(driver.unexpected.join(", ")));
}

void TestCToolBarDlg::helpButtonOpensTheSiteAddress()
{
    // No desktop services offscreen: the address reaches the fallback browser.
    QTemporaryDir dir;
    FakeBrowser browser(dir.path());
    g_helpUrl = "http://127.0.0.1:9/site/";
    CToolBarDlg* toolBar = CreateWindowToolBar();
    toolBar->Button(CToolBarDlg::IDC_TB_HELP)->click();
    QTRY_COMPARE(browser.Received(), QStringLiteral("http://127.0.0.1:9/site/\n"));
}

QTEST_MAIN(TestCToolBarDlg)
#include "TestCToolBarDlg.moc"
