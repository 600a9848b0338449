/*
 * Drives the main window through whole recording runs with synthetic cameras, which are chosen per
 * test through TORVANE_SOURCES. Each test then checks what the user sees (status-bar fields,
 * preview cells, enabled actions), the files written and the rows in the index database.
 * initTestCase fixes the process arguments and disables real devices once. init then gives each
 * test a fresh temporary program folder, config file, recorder service and window. Each test sets
 * its sources and config before calling OnStartRecording. cleanup stops any run still going, then
 * destroys the window before the service it was built with.
 */
#include "main/CTorvaneDlg.h"

#include "app/CommandLine.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "main/CPreviewDlg.h"
#include "main/CToolBarDlg.h"
#include "recording/CPreviewCell.h"
#include "recording/RecordingSession.h"

#include "ModalDriver.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "UnwritableFolder.h"
#include "VideoProbe.h"

#include <QApplication>
#include <QMessageBox>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

// A run in the main window, started the way a "task" start does (the device
// dialog confirms itself with every synthetic camera).
class TestRecordingRun : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void startRecordStop();
    void runNeverOverwritesAnEarlierRecording();
    void lostCameraIsShownInItsCellAndTheStatusBar();
    void motionIsShownInTheCellAndTheStatusBar();
    void hiddenWindowMakesNoPreview();
    void detectionAreaIsShownOnTheLiveCellWhileEdited();
    void unwritableFolderIsSaidOnceAndNothingIndexed();
    void gridFromSettings_data();
    void gridFromSettings();

  private:
    // Triggers the stop action and polls, while processing events, until m_runEnded becomes 1; it
    // fails after 15 s.
    void Stop();
    // Its path becomes g_programDir, so the config, video.db and the default recording folder of
    // each test live inside it.
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<RecorderService> m_service;
    std::unique_ptr<CTorvaneDlg> m_dlg;
};

void TestRecordingRun::initTestCase()
{
    // A "task" start, which according to the class comment makes the device dialog confirm itself
    // with every synthetic camera.
    SetProcessArguments({"Torvane", "task"});
    setenv("TORVANE_NO_V4L2", "1", 1); // only the synthetic cameras, whatever is plugged in
}

void TestRecordingRun::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
    // config.ini, and video.db later on, are appended directly to g_programDir, so the path must
    // end with a separator.
    g_configPath = g_programDir + "config.ini";
    m_service = std::make_unique<RecorderService>();
    m_dlg = std::make_unique<CTorvaneDlg>(*m_service);
    // StartRequests::None means no run begins by itself; each test starts its own.
    m_dlg->OnInitDialog(CTorvaneDlg::StartRequests::None);
    m_dlg->resize(800, 600);
    m_dlg->show();
}

void TestRecordingRun::cleanup()
{
    // A test that returned early from a failed check may leave its run going. Stopping it here
    // avoids destroying the window mid-run.
    if (m_dlg && m_dlg->m_runEnded == 0)
        Stop();
    m_dlg.reset();
    m_service.reset();
    // Unset so that the next test's cameras come only from its own setenv.
    unsetenv("TORVANE_SOURCES");
}

void TestRecordingRun::Stop()
{
    m_dlg->Action(CTorvaneDlg::ID_OP_STOP)->trigger();
    QTRY_COMPARE_WITH_TIMEOUT(m_dlg->m_runEnded, 1, 15000);
}

namespace {

std::vector<std::string> Sorted(std::vector<std::string> paths)
{
    // The order of fileStarted emissions across cameras is not fixed, so lists of files are
    // compared after sorting.
    std::sort(paths.begin(), paths.end());
    return paths;
}

std::vector<std::string> StartedFiles(const QSignalSpy& started)
{
    // Argument 1 of each fileStarted emission is the path of the file that was started.
    std::vector<std::string> paths;
    for (const QList<QVariant>& s : started)
        paths.push_back(s.at(1).toString().toStdString());
    return paths;
}

} // namespace

void TestRecordingRun::startRecordStop()
{
    // Two synthetic pattern cameras, separated by ';'.
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    QSignalSpy started(&m_dlg->Service(), &RecorderService::fileStarted);
    m_dlg->OnStartRecording();

    const std::string folder = g_programDir + "监控录像/";
    QCOMPARE(m_dlg->m_recordFolder, folder);
    // Starting writes the chosen folder back to the savepath key in config.
    QCOMPARE(IniGetString(g_configPath, "main", "savepath"), folder);
    QCOMPARE(m_dlg->m_runEnded, 0);
    QVERIFY(!m_dlg->m_toolBar->IsStartEnabled());
    QCOMPARE(m_dlg->StatusText(0), QStringLiteral("正在监控录像中……"));
    QCOMPARE(m_dlg->StatusText(1), QStringLiteral("视频设备：2个 排列布局：2行2列"));
    QVERIFY(m_dlg->Service().IsRecording());
    // The online count reaches 2/2 only after both cameras report, so it is polled.
    QTRY_COMPARE(m_dlg->StatusText(2), QStringLiteral("在线 2/2"));

    QCOMPARE(m_dlg->PreviewCells().size(), size_t(2));
    for (int i = 0; i < 2; ++i) {
        auto* cell = m_dlg->PreviewCells()[i];
        QVERIFY(cell);
        QCOMPARE(cell->parentWidget(), static_cast<QWidget*>(m_dlg->m_preview));
        QCOMPARE(cell->Caption(), QString("#%1 Test pattern").arg(i + 1)); // as the playback window names it
        // Cells sit left to right with a 4 px gap: cell i is at x = i * (width + 4). For example,
        // a width of 300 puts the second cell at 304.
        QCOMPARE(cell->geometry(), QRect(i * (m_dlg->CellSize().width() + 4), 0, m_dlg->CellSize().width(),
                                         m_dlg->CellSize().height()));
    }
    // A file is indexed once it exists: each camera's first frame is in it.
    QTRY_COMPARE(started.count(), 2);
    const std::vector<std::string> files = Sorted(StartedFiles(started));
    // A 14-digit local timestamp in brackets, then "#" and the camera number; %1 is replaced for
    // each camera.
    const QRegularExpression fileName(QStringLiteral("^\\[\\d{14}\\]#%1\\.avi$"));
    for (int i = 0; i < 2; ++i) {
        const std::string& name = files[size_t(i)];
        QCOMPARE(name.substr(0, folder.size()), folder);
        QVERIFY(QRegularExpression(fileName.pattern().arg(i + 1))
                    .match(QString::fromStdString(name.substr(folder.size())))
                    .hasMatch());
    }
    // Entered by the index worker as the first frames are written, each as being written.
    QTRY_COMPARE(Sorted(IndexRows(g_programDir + "video.db")), files);
    // While the run is live, every indexed row is in the Writing state.
    for (const IndexRow& row : IndexedRecordings(g_programDir + "video.db"))
        QCOMPARE(int(row.state), int(RecordingState::Writing));

    // Frames reach the cells on the GUI thread.
    QTRY_VERIFY(m_dlg->PreviewCells()[0]->HasFrame() && m_dlg->PreviewCells()[1]->HasFrame());
    // Lets the cameras record long enough for the duration check below (over 0.3 s) to be
    // meaningful.
    QTest::qWait(600);

    // A snapshot is said once both cameras saved theirs.
    QVERIFY(m_dlg->Action(CTorvaneDlg::ID_OP_STOP)->isEnabled());
    // The snapshot result appears in status field 2 only after both cameras have saved.
    m_dlg->Action(CTorvaneDlg::ID_OP_SNAPSHOT)->trigger();
    QTRY_VERIFY2(m_dlg->StatusText(2).contains(QStringLiteral("已保存 2 张照片")),
                 qPrintable(m_dlg->StatusText(2)));

    Stop();
    QVERIFY(m_dlg->PreviewCells().empty());
    QVERIFY(!m_dlg->Service().IsRecording());
    QCOMPARE(m_dlg->StatusText(0), QStringLiteral("监控录像已停止"));
    QCOMPARE(m_dlg->StatusText(1), QStringLiteral("视频设备：2个 排列布局：2行2列"));
    QVERIFY(m_dlg->m_toolBar->IsStartEnabled());
    QVERIFY(!m_dlg->Action(CTorvaneDlg::ID_OP_STOP)->isEnabled());
    QVERIFY(!m_dlg->Action(CTorvaneDlg::ID_OP_SNAPSHOT)->isEnabled());
    for (const std::string& file : files) {
        // Each finished file must carry the XVID tag, last over 0.3 s and decode without errors.
        const VideoInfo info = ProbeVideo(file);
        QCOMPARE(info.tag, std::string("XVID"));
        QVERIFY(info.durationSec > 0.3);
        QVERIFY(DecodesCleanly(file));
    }
    // The stop finished both rows: closed cleanly, with their pictures and size.
    QVERIFY(m_dlg->Service().Index().WaitIdle(std::chrono::seconds(30)));
    std::vector<IndexRow> rows = IndexedRecordings(g_programDir + "video.db");
    QCOMPARE(rows.size(), size_t(2));
    // Sorting by camera lines rows[i] up with files[i], which the name check above matched to
    // camera i + 1.
    std::sort(rows.begin(), rows.end(),
              [](const IndexRow& a, const IndexRow& b) { return a.camera < b.camera; });
    for (size_t i = 0; i < rows.size(); ++i) {
        QCOMPARE(rows[i].fileName, files[i]);
        QCOMPARE(rows[i].camera, int(i + 1));
        QCOMPARE(int(rows[i].state), int(RecordingState::Clean));
        // The stored frame count and size must equal the decoded frame count and the file size on
        // disk.
        QCOMPARE(rows[i].frames, std::optional<int64_t>(DecodeFrames(files[i]).size()));
        QCOMPARE(rows[i].bytes, std::optional<int64_t>(QFileInfo(QString::fromStdString(files[i])).size()));
        // A missing endMs becomes 0 and fails the check.
        QVERIFY(rows[i].endMs.value_or(0) > rows[i].startMs);
    }
}

void TestRecordingRun::runNeverOverwritesAnEarlierRecording()
{
    // Recordings of a run started (and stopped) moments ago carry this second's
    // name, and the next ones': a new run must not reuse and truncate them.
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    // The folder the run will write to, read from settings before the start.
    const std::string folder = Settings().SaveFolder();
    std::vector<std::string> earlier;
    const time_t now = time(nullptr);
    // Pre-creates six files: one for each camera, for this second and the next two. A run starting
    // within those seconds would otherwise pick the same names.
    for (time_t t = now; t <= now + 2; ++t) {
        char stamp[32];
        struct tm local;
        localtime_r(&t, &local);
        strftime(stamp, sizeof stamp, "[%Y%m%d%H%M%S]", &local);
        for (int device = 1; device <= 2; ++device) {
            earlier.push_back(folder + stamp + "#" + std::to_string(device) + ".avi");
            QFile file(QString::fromStdString(earlier.back()));
            QVERIFY(file.open(QIODevice::WriteOnly));
            // 17 bytes, the length of "earlier recording"; the size check at the end relies on
            // this.
            file.write("earlier recording");
        }
    }

    QSignalSpy started(&m_dlg->Service(), &RecorderService::fileStarted);
    m_dlg->OnStartRecording();
    QTRY_COMPARE(started.count(), 2);
    // Gives the new files 300 ms of recording before stopping.
    QTest::qWait(300);
    Stop();

    for (const std::string& file : StartedFiles(started)) {
        // No started file may be one of the six earlier names.
        QVERIFY2(std::find(earlier.begin(), earlier.end(), file) == earlier.end(), file.c_str());
        QVERIFY(DecodesCleanly(file));
    }
    // Each earlier file must still be exactly 17 bytes, so nothing truncated or appended to it.
    for (const std::string& file : earlier)
        QCOMPARE(QFileInfo(QString::fromStdString(file)).size(), qint64(17));
}

void TestRecordingRun::lostCameraIsShownInItsCellAndTheStatusBar()
{
    // The second camera stops after 10 frames, like an unplugged one.
    setenv("TORVANE_SOURCES", "pattern;pattern,stall=10", 1);
    m_dlg->OnStartRecording();
    auto* live = m_dlg->PreviewCells()[0];
    auto* lost = m_dlg->PreviewCells()[1];
    // Polls for up to 6 s for the lost state to be detected.
    QTRY_VERIFY_WITH_TIMEOUT(lost->State() == CameraState::Lost, 6000);
    QVERIFY(lost->StateText().startsWith(QStringLiteral("信号中断\n")));
    QVERIFY(lost->HasFrame()); // its last picture stays, dimmed
    QCOMPARE(live->State(), CameraState::Live);
    // startsWith, because other text can follow the online count in the same field, as the motion
    // test shows.
    QVERIFY2(m_dlg->StatusText(2).startsWith(QStringLiteral("在线 1/2")), qPrintable(m_dlg->StatusText(2)));
    Stop();
}

// A window nobody sees (hidden, minimised): the cameras record, and no
// picture is converted for its cells.
void TestRecordingRun::hiddenWindowMakesNoPreview()
{
    setenv("TORVANE_SOURCES", "pattern", 1);
    // Hidden before the start, so that no preview conversion should ever begin.
    m_dlg->hide();
    QSignalSpy started(&m_dlg->Service(), &RecorderService::fileStarted);
    QSignalSpy previews(&m_dlg->Service().Session(), &RecordingSession::previewReady);
    m_dlg->OnStartRecording();
    // Waits for a file to start, so the camera is known to be running, then lets it run a further
    // second.
    QVERIFY(started.wait(5000));
    QTest::qWait(1000);
    QCOMPARE(previews.count(), 0);
    QVERIFY(!m_dlg->PreviewCells()[0]->HasFrame());
    Stop();
}

// The options dialog paints a camera's detection area over its live picture,
// and the cell of that camera shades the cells left out while the dialog is up.
void TestRecordingRun::detectionAreaIsShownOnTheLiveCellWhileEdited()
{
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    // 192 'f' characters whose first eight are replaced by '0'. The brightness check below expects
    // this to leave the area's top row out.
    IniSetString(g_configPath, "camera1", "motionarea", std::string(24 * 8, 'f').replace(0, 8, "00000000"));
    m_dlg->OnStartRecording();
    QTRY_VERIFY_WITH_TIMEOUT(m_dlg->PreviewCells()[0]->HasFrame() && m_dlg->PreviewCells()[1]->HasFrame(),
                             8000);
    // A reference picture of the cell before the options dialog opens.
    const QImage plain = m_dlg->PreviewCells()[0]->grab().toImage();

    bool shownWhileUp = false;
    // Starts as true and shownWhileUp starts as false, so both checks fail if the callback never
    // runs.
    bool otherShown = true;
    QImage shaded;
    ModalDriver driver;
    // The callback receives the options dialog while it is up. It samples both cells there, then
    // closes the dialog so that trigger() can return.
    driver.Expect([&](QWidget* modal) {
        shownWhileUp = m_dlg->PreviewCells()[0]->ShowsDetectionArea();
        otherShown = m_dlg->PreviewCells()[1]->ShowsDetectionArea();
        shaded = m_dlg->PreviewCells()[0]->grab().toImage();
        modal->close();
    });
    m_dlg->Action(CTorvaneDlg::ID_SET_OPTIONS)->trigger();
    QVERIFY(driver.AllAnswered());
    QVERIFY(shownWhileUp);
    QVERIFY(!otherShown);
    // The top row of the area is left out: darker than the live picture there.
    const QRect picture = m_dlg->PreviewCells()[0]->PictureRect();
    // A strip one-thirtieth of the picture's height, e.g. 8 px of a 240 px picture, which stays
    // inside the area's top row.
    const QRect top(picture.left(), picture.top(), picture.width(), picture.height() / 30);
    auto brightness = [](const QImage& image, const QRect& rect) {
        qint64 sum = 0;
        for (int y = rect.top(); y <= rect.bottom(); ++y)
            for (int x = rect.left(); x <= rect.right(); ++x)
                sum += qGray(image.pixel(x, y));
        // qMax(1, ...) avoids a division by zero for an empty rectangle.
        return sum / qMax(1, rect.width() * rect.height());
    };
    // The shaded strip must be more than 20 grey levels darker than the same strip in the plain
    // picture.
    QVERIFY2(brightness(shaded, top) < brightness(plain, top) - 20,
             qPrintable(QStringLiteral("%1 %2").arg(brightness(shaded, top)).arg(brightness(plain, top))));
    // Once the dialog has closed, the cell no longer shows the area.
    QVERIFY(!m_dlg->PreviewCells()[0]->ShowsDetectionArea());
    Stop();
}

void TestRecordingRun::motionIsShownInTheCellAndTheStatusBar()
{
    // The synthetic camera's bar sweeps across: motion all the time. The
    // second camera has detection switched off.
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    // Setting motion to 0 in the camera's config section switches detection off for camera 2.
    IniSetInt(g_configPath, "camera2", "motion", 0);
    m_dlg->OnStartRecording();
    auto* moving = m_dlg->PreviewCells()[0];
    auto* off = m_dlg->PreviewCells()[1];
    QTRY_VERIFY_WITH_TIMEOUT(moving->Motion(), 8000);
    QVERIFY(!off->Motion());
    // The online count, two spaces, then the moving camera's number and an hh:mm:ss time.
    const QRegularExpression status(QStringLiteral("^在线 2/2  动态: 摄像头 1 \\d\\d:\\d\\d:\\d\\d$"));
    QVERIFY2(status.match(m_dlg->StatusText(2)).hasMatch(), qPrintable(m_dlg->StatusText(2)));
    // The red border is drawn around the cell.
    const QImage shot = moving->grab().toImage();
    // x = 1 at half height lies on the red border drawn around a cell with motion.
    const QColor edge = shot.pixelColor(1, shot.height() / 2);
    QVERIFY2(edge.red() > 200 && edge.green() < 40 && edge.blue() < 40, qPrintable(edge.name()));
    Stop();
    // Events are written by the index worker, so it must be idle before the event table is
    // queried.
    QVERIFY(m_dlg->Service().Index().WaitIdle(std::chrono::seconds(30)));
    // The event still running when the run stopped is indexed, in a file of its camera.
    const QByteArray events =
        QueryText(g_programDir + "video.db", "SELECT camera||','||filename FROM event;");
    // Every event belongs to camera 1, names a "#1.avi" file, and no "2," appears anywhere.
    QVERIFY2(events.startsWith("1,") && events.contains("#1.avi") && !events.contains("2,"),
             events.constData());
}

void TestRecordingRun::unwritableFolderIsSaidOnceAndNothingIndexed()
{
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    const std::string folder = g_programDir + "locked/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    IniSetString(g_configPath, "main", "savepath", folder);
    // Returns a function that restores write access, or an empty function when the folder cannot
    // be made unwritable.
    std::function<void()> unlock = MakeFolderUnwritable(folder);
    if (!unlock)
        QSKIP("cannot make a folder unwritable here");

    m_dlg->OnStartRecording();
    QMessageBox* box = nullptr;
    // The assignment inside the polled condition keeps the box once it is found and visible.
    QTRY_VERIFY((box = m_dlg->findChild<QMessageBox*>()) != nullptr && box->isVisible());
    QVERIFY(box->text().contains(QString::fromStdString(folder)));
    QCOMPARE(m_dlg->StatusText(0), QStringLiteral("录像文件夹无法写入"));
    // Four seconds of retries must still leave exactly one message box.
    QTest::qWait(4000); // the cameras keep trying: still one message
    QCOMPARE(m_dlg->findChildren<QMessageBox*>().size(), qsizetype(1));
    Stop();
    unlock();
    // Neither the index nor the folder may hold anything from the failed run.
    QVERIFY(IndexRows(g_programDir + "video.db").empty());
    QVERIFY(QDir(QString::fromStdString(folder)).entryList(QDir::Files).isEmpty());
}

// Each row gives a camera count, the row and col settings (both empty means none are written) and
// the grid expected.
void TestRecordingRun::gridFromSettings_data()
{
    QTest::addColumn<int>("cameras");
    QTest::addColumn<QString>("row"); // empty: not set
    QTest::addColumn<QString>("col");
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("cols");
    // Without a setting, the grid is the smallest square that holds the cameras: 3 gives 2x2, 5
    // gives 3x3, and 2 gives 2x2 as in startRecordStop.
    QTest::newRow("3, no setting") << 3 << ""
                                   << "" << 2 << 2;
    QTest::newRow("5, no setting") << 5 << ""
                                   << "" << 3 << 3;
    // A setting that holds all cameras is kept even when it is not square.
    QTest::newRow("3 in 1x4 kept") << 3 << "1"
                                   << "4" << 1 << 4;
    // Settings that are too small, zero or negative are replaced by the default square.
    QTest::newRow("3 in 2x1 too small") << 3 << "2"
                                        << "1" << 2 << 2;
    QTest::newRow("1 with zero col") << 1 << "3"
                                     << "0" << 1 << 1;
    QTest::newRow("2 with negative grid") << 2 << "-2"
                                          << "-2" << 2 << 2;
}

void TestRecordingRun::gridFromSettings()
{
    QFETCH(int, cameras);
    QFETCH(QString, row);
    QFETCH(QString, col);
    QFETCH(int, rows);
    QFETCH(int, cols);
    QStringList sources;
    for (int i = 0; i < cameras; ++i)
        sources << "pattern";
    setenv("TORVANE_SOURCES", sources.join(';').toUtf8().constData(), 1);
    if (!row.isEmpty()) {
        IniSetString(g_configPath, "main", "row", row.toStdString());
        IniSetString(g_configPath, "main", "col", col.toStdString());
    }
    m_dlg->OnStartRecording();
    QCOMPARE(m_dlg->GridRows(), rows);
    QCOMPARE(m_dlg->GridCols(), cols);
    // The grid actually used is written back to config.
    QCOMPARE(IniGetInt(g_configPath, "main", "row", -1), rows);
    QCOMPARE(IniGetInt(g_configPath, "main", "col", -1), cols);
    QCOMPARE(m_dlg->StatusText(1),
             QStringLiteral("视频设备：%1个 排列布局：%2行%3列").arg(cameras).arg(rows).arg(cols));
    const int panelWidth = m_dlg->m_preview->width();
    // Cells of equal width with 4 px gaps fill the panel, and a cell is at least 1 px wide. For
    // example, a panel of 796 with 2 columns gives (800 / 2) - 4 = 396.
    QCOMPARE(m_dlg->CellSize().width(), std::max(1, (panelWidth + 4) / cols - 4));
    // Row by row, cols to a row.
    for (int i = 0; i < cameras; ++i)
        QCOMPARE(m_dlg->PreviewCells()[i]->pos(), QPoint(i % cols * (m_dlg->CellSize().width() + 4),
                                                         i / cols * (m_dlg->CellSize().height() + 4)));
    Stop();
}

QTEST_MAIN(TestRecordingRun)
#include "TestRecordingRun.moc"
