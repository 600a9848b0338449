// The playback window on a day of stamped synthetic recordings: what it finds
// (cameras, days, timeline, events), what it shows, its keys, and keeping
// pictures and clips, with the messages for what goes wrong.
#include "FrameStampDecoder.h"
#include "ModalDriver.h"
#include "Mp4Files.h"
#include "RecordingChecks.h"
#include "StampedCamera.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/ProgramPaths.h"
#include "controls/CButtonST.h"
#include "main/CToolBarDlg.h"
#include "main/CTorvaneDlg.h"
#include "media/AviIndex.h"
#include "media/Mp4Index.h"
#include "playback/CDayCalendar.h"
#include "playback/CExportDlg.h"
#include "playback/CPlaybackDlg.h"
#include "playback/CTimelineWidget.h"
#include "playback/CVideoView.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QTextCharFormat>
#include <QtTest>

#include <opencv2/imgcodecs.hpp>

namespace {

const QDate kDay(2024, 3, 9);
const int64_t kTen = QDateTime(kDay, QTime(10, 0)).toMSecsSinceEpoch(); // 10:00:00 that day
// A busier day in a second index: short recordings, cameras a few ms apart.
const QDate kBusyDay(2024, 3, 12);
const int64_t kNine = QDateTime(kBusyDay, QTime(9, 0)).toMSecsSinceEpoch();
const int64_t kEleven = QDateTime(kBusyDay, QTime(11, 0)).toMSecsSinceEpoch();
// A day recorded in MP4, in a third index.
const QDate kMp4Day(2024, 3, 15);
const int64_t kMp4Ten = QDateTime(kMp4Day, QTime(10, 0)).toMSecsSinceEpoch();
// Camera 1's MP4 rate; frame n is captured llround(n * 1000 / 30) ms after 10:00, for example
// frame 181 at 6033 ms.
constexpr double kMp4Fps = 30;

// The number of camera 1's frame captured at or before ms on the MP4 day.
int64_t Mp4FrameAt(int64_t ms)
{
    // Starts one past the estimated frame count and steps down while frame n's rounded capture
    // offset is later than ms. For an offset of 100: n = 3 + 1 = 4, llround(133.3) = 133 > 100
    // gives 3, and llround(100) = 100 stops there, so frame 3.
    int64_t n = int64_t((ms - kMp4Ten) * kMp4Fps / 1000) + 1;
    while (std::llround(double(n) * 1000.0 / kMp4Fps) > ms - kMp4Ten)
        --n;
    return n;
}

// Returns -1 when there is no frame or it cannot be converted, which keeps "no picture" apart from
// a count of 0 label pixels.
int LabelPixels(const SharedFrame& frame)
{
    cv::Mat bgr;
    PictureScaler scaler;
    return frame && scaler.ToBgr(frame.get(), bgr) ? BottomLabelPixels(bgr) : -1;
}

// Returns the frame number stamped into the picture the view currently holds, or -1 when no stamp
// decodes.
int64_t NumberShown(const CVideoView* view)
{
    int64_t number = -1, captureMs = 0;
    return PictureStamp(view->Frame().get(), number, captureMs) ? number : -1;
}

} // namespace

// The three indexes are built once in initTestCase. init opens a fresh window on video.db for each
// slot, cleanup destroys it, and slots that need the busy or MP4 day replace it.
class TestCPlaybackDlg : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();
    void opensOnTheNewestDayWithRecordings();
    void keys();
    void timelineClickSeeks();
    void noRecordingAndMissingFile();
    void atMostFourCameras();
    void savePicture();
    void exportClip();
    void motionEvents();
    void openedFromTheMainWindow();
    void opensAtTheLatestRecordingZoomedIn();
    void eventListOrderMergeFilterAndSelection();
    void exportDialogDefaultsTypingAndChecks();
    void mp4Day();

  private:
    void RecordInto(CVideoDb& db);
    void RecordMp4Day(CVideoDb& db);
    void RecordBusyDay(CVideoDb& db);
    std::unique_ptr<CPlaybackDlg> OpenBusyDay();
    CVideoView* ViewOf(int camera) const;
    void WaitShown();

    // Holds every index and recording for the whole case; it is released in cleanupTestCase.
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<CPlaybackDlg> m_window;
};

// Five cameras on 9 March 2024 from 10:00 (the first two attached now):
//   1: 10:00:00-10:00:20 in 10 s files, and 4 s two days before;
//   2: 10:00:05-10:00:25, a snapshot at 10:00:07;
//   3: 10:00:00-10:00:10, and 10:00:30-10:00:40 whose file is gone;
//   4, 5: 10:00:00-10:00:02.
// Motion events: camera 1 10:00:03-05, camera 2 10:00:12-14.
void TestCPlaybackDlg::initTestCase()
{
    // Set for the whole case and removed again in cleanupTestCase.
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    m_dir = std::make_unique<TempDir>();
    // Config paths point into the temporary folder for every window built in the case.
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
    // Each index is filled and closed before any window opens it.
    CVideoDb db;
    QVERIFY(db.Open(m_dir->file("video.db")));
    RecordInto(db);
    QVERIFY(db.Close());
    CVideoDb busy;
    QVERIFY(busy.Open(m_dir->file("busy.db")));
    RecordBusyDay(busy);
    QVERIFY(busy.Close());
    CVideoDb mp4;
    QVERIFY(mp4.Open(m_dir->file("mp4.db")));
    RecordMp4Day(mp4);
    QVERIFY(mp4.Close());
}

// 15 March 2024 in MP4: camera 1 by the recorder's H.264 writer at 30 fps,
// 10:00:00-10:00:20 in 10 s files; camera 2 a camera's own stream stored as
// it came (no label of its own), 10:00:00-10:00:10 at 25 fps.
void TestCPlaybackDlg::RecordMp4Day(CVideoDb& db)
{
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    const std::string folder = m_dir->file("mp4/");
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    StampedCamera one(folder, 1, kMp4Ten, kMp4Fps, &db);
    one.SetContainer(Container::Mp4);
    // 20 s in 10 s segments gives camera 1 two files, with the seam at 10:00:10.
    QVERIFY(one.RecordSegments(kMp4Ten + 20000, 10000));
    StampedCamera two(folder, 2, kMp4Ten, 25, &db);
    two.SetContainer(Container::Mp4);
    QVERIFY(two.RecordUntil(kMp4Ten + 10000));
    // The file is ended first so Files() lists it and its path can be rewritten.
    QVERIFY(two.EndFile());
    const std::string path = two.Files().front().path;
    // Rewritten through CopyIntoMp4 with kCameraStreamHandler, then renamed over the original so
    // the index still names the same path.
    QVERIFY(CopyIntoMp4(path, path + ".copy.mp4", kCameraStreamHandler));
    QVERIFY(std::rename((path + ".copy.mp4").c_str(), path.c_str()) == 0);
}

// 12 March 2024, three recordings of cameras 1-3 whose files start 0, 25 and
// 22 ms apart (as a real run's do): 09:00:00-09:00:30 (camera 4 too, for
// 2 s), 10:00:00-10:00:20, and 11:00:00-11:01:00 in 30 s files.
// Events: cameras 3, 2, 1 at the same seconds (0, 3, 7 ms in), once a minute from 09:10
// (sixteen times each); camera 4 dropping out and back every 10 s from
// 09:30:00 for three minutes, an event at each return.
void TestCPlaybackDlg::RecordBusyDay(CVideoDb& db)
{
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    const std::string folder = m_dir->file("busy/");
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    // Start offsets in ms for cameras 1-3, indexed by camera - 1.
    const int64_t offsets[] = {0, 25, 22};
    // Each tuple is start, length and segment size: 09:00 for 30 s in one file, 10:00 for 20 s,
    // and 11:00 for 60 s in two 30 s files.
    for (const auto& [start, length, segment] :
         {std::tuple{kNine, 30000, 30000}, std::tuple{kNine + 3600000, 20000, 20000},
          std::tuple{kEleven, 60000, 30000}}) {
        for (int camera = 1; camera <= 3; ++camera) {
            StampedCamera cam(folder, camera, start + offsets[camera - 1], 25, &db);
            QVERIFY(cam.RecordSegments(start + length, segment));
        }
    }
    {
        StampedCamera four(folder, 4, kNine, 25, &db);
        QVERIFY(four.RecordUntil(kNine + 2000));
    }
    // Start is 09:10 plus i minutes plus a per-camera offset: camera 3 gets 0 ms, camera 2 gets 3
    // and camera 1 gets 6 + 1 = 7. All end at 09:10:01 plus i minutes; for i = 1 camera 2 starts
    // at 09:11:00.003.
    for (int i = 0; i < 16; ++i)
        for (int camera : {3, 2, 1}) // their clocks 0, 3 and 7 ms apart
            QVERIFY(db.AddEvent(camera, kNine + 600000 + i * 60000 + (3 - camera) * 3 + (camera == 1),
                                kNine + 601000 + i * 60000, ""));
    // Eighteen 1.5 s events 10 s apart from 09:30:00: the last starts 09:32:50 and ends
    // 09:32:51.5, which the merged row shows as 09:32:51.
    for (int i = 0; i < 18; ++i)
        QVERIFY(db.AddEvent(4, kNine + 1800000 + i * 10000, kNine + 1801500 + i * 10000, ""));
}

std::unique_ptr<CPlaybackDlg> TestCPlaybackDlg::OpenBusyDay()
{
    // The window has no parent, and delete-on-close is turned off so only the returned unique_ptr
    // frees it.
    auto window = std::make_unique<CPlaybackDlg>(nullptr, m_dir->file("busy.db"));
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->show();
    // QVERIFY returns from the enclosing function on failure, which needs a void function, hence
    // the lambda.
    [&] { QVERIFY(QTest::qWaitForWindowExposed(window.get())); }();
    return window;
}

void TestCPlaybackDlg::RecordInto(CVideoDb& db)
{
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    const std::string folder = m_dir->file("rec/");
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    {
        // Two days and two hours before 10:00, that is 08:00 on 7 March for 4 s, so an earlier day
        // also has recordings.
        StampedCamera earlier(folder, 1, kTen - 2 * 86400000 - 7200000, 25, &db);
        QVERIFY(earlier.RecordUntil(kTen - 2 * 86400000 - 7200000 + 4000));
    }
    StampedCamera one(folder, 1, kTen, 25, &db);
    QVERIFY(one.RecordSegments(kTen + 20000, 10000));
    StampedCamera two(folder, 2, kTen + 5000, 25, &db);
    QVERIFY(two.RecordUntil(kTen + 25000));
    StampedCamera three(folder, 3, kTen, 25, &db);
    three.Skip(250, 750);
    QVERIFY(three.RecordUntil(kTen + 10000));
    QVERIFY(three.EndFile());
    QVERIFY(three.RecordUntil(kTen + 40000));
    QVERIFY(three.EndFile());
    // Deleting camera 3's last file leaves an index entry without a file, which the window shows
    // as a timeline gap and a missing-file state.
    QVERIFY(std::remove(three.Files().back().path.c_str()) == 0);
    for (int camera : {4, 5}) {
        StampedCamera short_(folder, camera, kTen, 25, &db);
        QVERIFY(short_.RecordUntil(kTen + 2000));
    }
    // Only the index entry is added; it puts a snapshot mark on camera 2's row at 10:00:07.
    QVERIFY(db.AddSnapshot(2, kTen + 7000, folder + "[20240309100007]#2.jpg"));
    QVERIFY(db.AddEvent(1, kTen + 3000, kTen + 5000, one.Files()[0].path));
    QVERIFY(db.AddEvent(2, kTen + 12000, kTen + 14000, two.Files()[0].path, true)); // a person was seen
}

void TestCPlaybackDlg::init()
{
    // Delete-on-close is off so that closing the window never frees what m_window owns.
    m_window = std::make_unique<CPlaybackDlg>(nullptr, m_dir->file("video.db"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void TestCPlaybackDlg::cleanup()
{
    m_window.reset();
}

void TestCPlaybackDlg::cleanupTestCase()
{
    m_dir.reset();
    unsetenv("TORVANE_SOURCES");
}

CVideoView* TestCPlaybackDlg::ViewOf(int camera) const
{
    // Returns null when the camera has no view, for example when it is not among those shown.
    for (CVideoView* view : m_window->Views())
        if (view->Camera() == camera)
            return view;
    return nullptr;
}

// Until every camera shows what it has for the moment.
void TestCPlaybackDlg::WaitShown()
{
    // A playing group passes at once rather than waiting out the 10 s; the two extra ticks give
    // the last pictures time to reach the views.
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->Group().NeedsTicks() || m_window->Group().IsPlaying(), 10000);
    QTest::qWait(2 * CPlaybackDlg::kTickMs);
}

void TestCPlaybackDlg::opensOnTheNewestDayWithRecordings()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("录像回放"));
    // Opens on 9 March, the newest day in the index. 9 and 7 March are bold in the calendar; 8
    // March, with nothing recorded, is not.
    QCOMPARE(m_window->Day(), kDay);
    QCOMPARE(m_window->m_calendar->selectedDate(), kDay);
    for (const QDate& day : {kDay, kDay.addDays(-2)})
        QCOMPARE(m_window->m_calendar->dateTextFormat(day).fontWeight(), int(QFont::Bold));
    QVERIFY(m_window->m_calendar->dateTextFormat(kDay.addDays(-1)).fontWeight() != int(QFont::Bold));

    QStringList cameras;
    for (int row = 0; row < m_window->m_cameraList->count(); ++row)
        cameras << m_window->m_cameraList->item(row)->text();
    // Cameras 1 and 2 are listed with a name and the others by number only; only the first four
    // are shown.
    QCOMPARE(cameras, (QStringList{"#1 Test pattern", "#2 Test pattern", "#3", "#4", "#5"}));
    QCOMPARE(m_window->ShownCameras(), (std::vector<int>{1, 2, 3, 4}));

    const auto& rows = m_window->m_timeline->Rows();
    QCOMPARE(rows.size(), size_t(5));
    // Camera 1's two 10 s files are two recordings on 9 March's row.
    QCOMPARE(rows[0].recordings.size(), size_t(2));
    QCOMPARE(rows[0].recordings.front().first, kTen);
    QCOMPARE(rows[1].snapshots, std::vector<int64_t>{kTen + 7000});
    QCOMPARE(rows[1].events.size(), size_t(1));
    QCOMPARE(rows[2].recordings.size(), size_t(1)); // the missing file is a gap

    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kTen);
    QCOMPARE(m_window->TimeText(), QStringLiteral("2024-03-09 10:00:00.000"));
    QCOMPARE(m_window->Views().size(), size_t(4));
    // At 10:00:00 cameras 1 and 3 show frame 0, and camera 2, which starts at 10:00:05, shows no
    // recording.
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(0));
    QCOMPARE(NumberShown(ViewOf(3)), int64_t(0));
    QCOMPARE(int(ViewOf(2)->Shows()), int(CameraShows::NoRecording));
    QCOMPARE(ViewOf(2)->StateText(), QStringLiteral("无录像"));
    QVERIFY(m_window->StatusText().isEmpty());
}

void TestCPlaybackDlg::keys()
{
    WaitShown();
    QWidget* w = m_window.get();
    m_window->SeekTo(kTen + 6000);
    WaitShown();
    // At 25 fps a frame lasts 40 ms, so 10:00:06 is frame 6000 / 40 = 150.
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(150));
    QTest::keyClick(w, Qt::Key_Right);
    WaitShown();
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(151));
    // Right steps camera 1 to frame 151 at 6040 ms; camera 2, started 5000 ms later, shows (6040 -
    // 5000) / 40 = 26.
    QCOMPARE(NumberShown(ViewOf(2)), int64_t(26)); // the others follow the clock
    QTest::keyClick(w, Qt::Key_Left);
    QTest::keyClick(w, Qt::Key_Left);
    WaitShown();
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(149));
    QTest::keyClick(w, Qt::Key_Right, Qt::ShiftModifier);
    WaitShown();
    // Two Left presses land on frame 149 at 10:00:05.960. Shift steps 10 s from there, to 15960
    // ms, then back twice to -4040 ms.
    QCOMPARE(m_window->Group().PositionMs(), kTen + 5960 + 10000);
    QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(w, Qt::Key_Left, Qt::ShiftModifier);
    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kTen + 5960 - 10000);

    QTest::keyClick(w, Qt::Key_Plus);
    // Plus goes from 1× to 2×; three Minus presses from there end at ½×.
    QCOMPARE(m_window->Group().Speed(), 2.0);
    QCOMPARE(m_window->m_speed->currentText(), QStringLiteral("2×"));
    QTest::keyClick(w, Qt::Key_Minus);
    QTest::keyClick(w, Qt::Key_Minus);
    QTest::keyClick(w, Qt::Key_Minus);
    QCOMPARE(m_window->Group().Speed(), 0.5);
    QCOMPARE(m_window->m_speed->currentText(), QStringLiteral("½×"));
    // setCurrentIndex does not emit activated, which Qt sends only for user choices, so it is
    // emitted by hand; index 5 is 16×.
    m_window->m_speed->setCurrentIndex(5);
    emit m_window->m_speed->activated(5);
    QCOMPARE(m_window->Group().Speed(), 16.0);

    QTest::keyClick(w, Qt::Key_Space);
    QVERIFY(m_window->Group().IsPlaying());
    QCOMPARE(m_window->m_playButton->text(), QStringLiteral("暂停"));
    QTest::qWait(200);
    QTest::keyClick(w, Qt::Key_Space);
    QVERIFY(!m_window->Group().IsPlaying());
    QCOMPARE(m_window->m_playButton->text(), QStringLiteral("播放"));

    // The last picture of the day among the cameras watched, and the first.
    QTest::keyClick(w, Qt::Key_End);
    WaitShown();
    // End lands on camera 2's last picture, 40 ms before its recording ends at 10:00:25: frame
    // (20000 - 40) / 40 = 499.
    QCOMPARE(m_window->Group().PositionMs(), kTen + 25000 - 40);
    QCOMPARE(NumberShown(ViewOf(2)), int64_t(499));
    QTest::keyClick(w, Qt::Key_Home);
    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kTen);
}

void TestCPlaybackDlg::timelineClickSeeks()
{
    CTimelineWidget* timeline = m_window->m_timeline;
    // With a view a minute wide, the click at 10:00:12's x lands within 200 ms of it.
    timeline->SetView(kTen, 60000); // a minute across
    const int x = timeline->XOf(kTen + 12000);
    QTest::mouseClick(timeline, Qt::LeftButton, Qt::NoModifier, QPoint(x, timeline->BarArea().center().y()));
    WaitShown();
    const int64_t at = m_window->Group().PositionMs();
    // The position must be exactly the timeline's own ms for that x, and camera 2 must show the
    // frame captured then.
    QCOMPARE(at, timeline->MsAt(x));
    QVERIFY(std::abs(at - (kTen + 12000)) < 200);
    QCOMPARE(NumberShown(ViewOf(2)), (at - kTen - 5000) / 40);
    QCOMPARE(timeline->Cursor(), at);
}

void TestCPlaybackDlg::noRecordingAndMissingFile()
{
    // At 10:00:35 camera 3's recording has no file, and camera 1's ended at 10:00:20.
    m_window->SeekTo(kTen + 35000);
    WaitShown();
    QVERIFY(ViewOf(3)->StateText().startsWith(QStringLiteral("录像文件缺失")));
    QCOMPARE(int(ViewOf(1)->Shows()), int(CameraShows::NoRecording));

    // 8 March has no recordings: the status line says so, every view shows none and the timeline
    // rows are empty.
    m_window->SelectDay(kDay.addDays(-1));
    WaitShown();
    QCOMPARE(m_window->StatusText(), QStringLiteral("2024-03-08 没有录像"));
    for (CVideoView* view : m_window->Views())
        QCOMPARE(view->StateText(), QStringLiteral("无录像"));
    QVERIFY(m_window->m_timeline->Rows().at(0).recordings.empty());
}

void TestCPlaybackDlg::atMostFourCameras()
{
    QListWidget* list = m_window->m_cameraList;
    // With four cameras shown, checking a fifth is undone at once and explained in the status
    // line.
    list->item(4)->setCheckState(Qt::Checked);
    QCOMPARE(list->item(4)->checkState(), Qt::Unchecked);
    QCOMPARE(m_window->StatusText(), QStringLiteral("最多同时回放 4 个摄像头"));
    // Unchecking camera 1 first leaves room, and the play group follows the list.
    list->item(0)->setCheckState(Qt::Unchecked);
    list->item(4)->setCheckState(Qt::Checked);
    QCOMPARE(m_window->ShownCameras(), (std::vector<int>{2, 3, 4, 5}));
    QCOMPARE(m_window->Group().Cameras(), (std::vector<int>{2, 3, 4, 5}));
    // Cutting down to camera 2 alone leaves one view, and camera 2 becomes the selected camera.
    m_window->SetShownCameras({2});
    QCOMPARE(m_window->Views().size(), size_t(1));
    QCOMPARE(m_window->SelectedCamera(), 2);
}

void TestCPlaybackDlg::savePicture()
{
    // 10:00:02 on camera 1 is frame 2000 / 40 = 50, and the saved JPEG carries that stamp and its
    // exact capture time.
    m_window->SeekTo(kTen + 2000);
    WaitShown();
    m_window->SelectCamera(1);
    const std::string path = m_dir->file("picture.jpg");
    QVERIFY(m_window->SavePicture(QString::fromStdString(path)));
    const cv::Mat saved = cv::imread(path);
    int64_t number = -1, captureMs = 0;
    QVERIFY(DecodeFrameStamp(saved, number, captureMs));
    QCOMPARE(number, int64_t(50));
    QCOMPARE(captureMs, kTen + 2000);
    // Said, and still said after the index is read again (every 5 s).
    QCOMPARE(m_window->StatusText(), QStringLiteral("已保存 1 张照片：") + QString::fromStdString(path));
    m_window->Refresh();
    QVERIFY(m_window->StatusText().startsWith(QStringLiteral("已保存 1 张照片")));

    ModalDriver driver;
    m_window->SelectCamera(2); // nothing recorded at 10:00:02
    // The answer is armed before the call because the message box is modal and SavePicture waits
    // until it is closed.
    driver.AnswerMessage();
    QVERIFY(!m_window->SavePicture(QString::fromStdString(m_dir->file("none.jpg"))));
    QVERIFY(driver.AllAnswered());
    QCOMPARE(driver.messages.at(0).text, QStringLiteral("当前没有可保存的画面。"));
    m_window->SelectCamera(1);
    driver.AnswerMessage();
    // A folder that does not exist makes the write fail with a message.
    QVERIFY(!m_window->SavePicture(QString::fromStdString(m_dir->file("no/such/folder/x.jpg"))));
    QVERIFY(driver.messages.at(1).text.startsWith(QStringLiteral("保存图片失败")));
    QVERIFY(driver.unexpected.isEmpty());
}

void TestCPlaybackDlg::exportClip()
{
    ModalDriver driver;
    const QString out = QString::fromStdString(m_dir->file("clip.avi"));
    // Through its dialog: camera 1 from 10:00:02.5 to 10:00:04.
    m_window->SeekTo(kTen + 2500);
    WaitShown();
    m_window->SelectCamera(1);
    int dialogCamera = 0;
    int64_t dialogFrom = 0;
    driver.Expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<CExportDlg*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        dialogCamera = dialog->Camera();
        dialogFrom = dialog->FromMs();
        // The end is typed in the dialog's own time format.
        dialog->m_to->setText(QDateTime::fromMSecsSinceEpoch(kTen + 4000).toString(CExportDlg::kTimeFormat));
        dialog->m_path->setText(out);
        dialog->accept();
    });
    // Armed for the message that reports the finished export.
    driver.AnswerMessage();
    // The spy exists before the click; the export ends later with exportFinished, hence the QTRY
    // waits.
    QSignalSpy finished(m_window.get(), &CPlaybackDlg::exportFinished);
    m_window->m_exportButton->click();
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(driver.AllAnswered());
    QCOMPARE(dialogCamera, 1);
    QCOMPARE(dialogFrom, kTen + 2000); // whole seconds
    QVERIFY(driver.messages.at(0).text.startsWith(QStringLiteral("片段已导出：") + out));
    QVERIFY(driver.messages.at(0).text.contains(QStringLiteral("共 50 帧")));
    AviIndex clip;
    QCOMPARE(int(clip.Open(out.toStdString())), int(AviIndex::OpenResult::Opened));
    QCOMPARE(clip.SlotCount(), int64_t(50));
    // The clip's first chunk must be a key frame.
    QVERIFY(clip.Chunks().front().key);

    // Nothing recorded then; a file that cannot be written.
    driver.AnswerMessage();
    // Camera 2 has nothing before 10:00:05, so the export starts but finishes as NothingRecorded
    // with its message.
    QVERIFY(m_window->StartExport(2, kTen, kTen + 3000, QString::fromStdString(m_dir->file("none.avi"))));
    // Called straight after the previous start, StartExport returns false and adds no
    // exportFinished, so the count reaches 2 with camera 2's export alone.
    QVERIFY(!m_window->StartExport(1, kTen, kTen + 3000, QString::fromStdString(m_dir->file("two.avi"))));
    QTRY_COMPARE(finished.count(), 2);
    QCOMPARE(int(m_window->LastExport().status), int(ExportResult::Status::NothingRecorded));
    QCOMPARE(driver.messages.at(1).text,
             QStringLiteral("导出失败：所选时间段内没有录像（或录像文件已不在磁盘上）。"));
    driver.AnswerMessage();
    // A folder that does not exist ends the export as CannotWrite.
    QVERIFY(m_window->StartExport(1, kTen, kTen + 3000,
                                  QString::fromStdString(m_dir->file("no/such/folder/c.avi"))));
    QTRY_COMPARE(finished.count(), 3);
    QCOMPARE(int(m_window->LastExport().status), int(ExportResult::Status::CannotWrite));
    QVERIFY(driver.messages.at(2).text.startsWith(QStringLiteral("导出失败：无法写入文件")));
    QTRY_VERIFY(driver.AllAnswered());
    QVERIFY(driver.unexpected.isEmpty());
    // The export button shows its idle label again once the exports are done.
    QCOMPARE(m_window->m_exportButton->text(), QStringLiteral("导出片段"));
}

void TestCPlaybackDlg::motionEvents()
{
    QListWidget* events = m_window->m_eventList;
    QCOMPARE(events->count(), 2);
    // Rows show start, end and camera; camera 2's event, stored with its person flag, adds 有人.
    QCOMPARE(events->item(0)->text(), QStringLiteral("10:00:03 – 10:00:05  #1"));
    QCOMPARE(events->item(1)->text(), QStringLiteral("10:00:12 – 10:00:14  #2  有人"));
    // Only the events with a person, and all again.
    m_window->m_personOnly->setChecked(true);
    QCOMPARE(events->count(), 1);
    QCOMPARE(events->item(0)->text(), QStringLiteral("10:00:12 – 10:00:14  #2  有人"));
    m_window->m_personOnly->setChecked(false);
    QCOMPARE(events->count(), 2);
    const QRect second = events->visualItemRect(events->item(1));
    // A click on a row seeks to that event's start.
    QTest::mouseClick(events->viewport(), Qt::LeftButton, Qt::NoModifier, second.center());
    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kTen + 12000);

    // Only the events, one after the other, then stop.
    m_window->SeekTo(kTen);
    // At 4× with events-only checked, playback starts by itself. The cursor is sampled every 10 ms
    // for up to 20 s and must stay inside one of the two events. Playback then stops at the end of
    // the last event, 10:00:14.
    m_window->Group().SetSpeed(4);
    m_window->m_eventsOnly->setChecked(true);
    QVERIFY(m_window->Group().IsPlaying());
    QElapsedTimer waited;
    waited.start();
    while (m_window->Group().IsPlaying() && waited.elapsed() < 20000) {
        QTest::qWait(10);
        const int64_t at = m_window->m_timeline->Cursor(); // the moment presented
        QVERIFY2((at >= kTen + 3000 && at <= kTen + 5000) || (at >= kTen + 12000 && at <= kTen + 14000),
                 qPrintable(QString::number(at - kTen)));
    }
    QVERIFY(!m_window->Group().IsPlaying());
    QCOMPARE(m_window->Group().PositionMs(), kTen + 14000);
}

void TestCPlaybackDlg::openedFromTheMainWindow()
{
    // Both entries open a window of their own; several may be open.
    RecorderService service;
    CTorvaneDlg main(service);
    main.OnInitDialog(CTorvaneDlg::StartRequests::None);
    // The menu action and the toolbar button each make a new CPlaybackDlg child of the main
    // window, both opened on 9 March.
    main.Action(CTorvaneDlg::ID_OP_PLAYBACK)->trigger();
    main.m_toolBar->Button(CToolBarDlg::IDC_TB_PLAYBACK)->click();
    const QList<CPlaybackDlg*> windows = main.findChildren<CPlaybackDlg*>();
    QCOMPARE(windows.size(), 2);
    for (CPlaybackDlg* window : windows) {
        QVERIFY(window->isVisible());
        QVERIFY(window->isWindow());
        QCOMPARE(window->Day(), kDay);
    }
    // Closing one removes it from the children once the event loop has run.
    windows[0]->close();
    QTRY_COMPARE(main.findChildren<CPlaybackDlg*>().size(), 1);
}

// Opened on a day of several short recordings: the latest one, at the moment
// every camera of it has a picture, the timeline across what was recorded.
void TestCPlaybackDlg::opensAtTheLatestRecordingZoomedIn()
{
    m_window.reset();
    m_window = OpenBusyDay();
    QCOMPARE(m_window->Day(), kBusyDay);
    WaitShown();
    // The cameras start at 11:00:00.000, .025 and .022, so the first moment all three have a
    // picture is 11:00:00.025, where each shows frame 0.
    QCOMPARE(m_window->Group().PositionMs(), kEleven + 25);
    for (int camera : {1, 2, 3}) {
        QVERIFY(ViewOf(camera));
        QCOMPARE(int(ViewOf(camera)->Shows()), int(CameraShows::Picture));
        QCOMPARE(NumberShown(ViewOf(camera)), int64_t(0));
    }
    QCOMPARE(int(ViewOf(4)->Shows()), int(CameraShows::NoRecording)); // it did not record then

    // From the first recording to the last, with a little room either side.
    const CTimelineWidget* timeline = m_window->m_timeline;
    // The view starts less than 15 minutes before 09:00, ends after 11:01 and spans under 3 hours.
    QVERIFY(timeline->ViewStartMs() < kNine);
    QVERIFY(timeline->ViewStartMs() > kNine - 15 * 60000);
    QVERIFY(timeline->ViewStartMs() + timeline->ViewSpanMs() > kEleven + 60000);
    QVERIFY(timeline->ViewSpanMs() < 3 * 3600000);

    // Home: the day's first recording, again where all its cameras show a picture.
    QTest::keyClick(m_window.get(), Qt::Key_Home);
    WaitShown();
    // Home goes to 09:00:00.025 for the same reason; camera 4 recorded then too.
    QCOMPARE(m_window->Group().PositionMs(), kNine + 25);
    for (int camera : {1, 2, 3, 4})
        QCOMPARE(int(ViewOf(camera)->Shows()), int(CameraShows::Picture));
}

void TestCPlaybackDlg::eventListOrderMergeFilterAndSelection()
{
    m_window.reset();
    m_window = OpenBusyDay();
    QListWidget* events = m_window->m_eventList;
    QStringList expected;
    // Within each minute the rows go by camera 1, 2, 3, although camera 3's events start first and
    // camera 1's last.
    for (int i = 0; i < 16; ++i) {
        const QString from = QDateTime::fromMSecsSinceEpoch(kNine + 600000 + i * 60000).toString("HH:mm:ss");
        const QString to = QDateTime::fromMSecsSinceEpoch(kNine + 601000 + i * 60000).toString("HH:mm:ss");
        for (int camera : {1, 2, 3})
            expected << QStringLiteral("%1 – %2  #%3").arg(from, to).arg(camera);
    }
    expected << QStringLiteral("09:30:00 – 09:32:51  #4（18 次）"); // camera 4's returns, one row
    QStringList rows;
    for (int row = 0; row < events->count(); ++row)
        rows << events->item(row)->text();
    QCOMPARE(rows, expected);

    // A click jumps and the row stays marked, also when the list is read again.
    const QRect fifth = events->visualItemRect(events->item(4));
    QTest::mouseClick(events->viewport(), Qt::LeftButton, Qt::NoModifier, fifth.center());
    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kNine + 660003);
    // Reading the index again keeps the clicked row current and selected.
    m_window->Refresh();
    QCOMPARE(events->currentRow(), 4);
    QVERIFY(events->item(4)->isSelected());

    // One camera's events.
    QComboBox* filter = m_window->m_eventCamera;
    QCOMPARE(filter->count(), 5); // all, #1-#4
    // The filter's items carry the camera number as data. Camera 4 keeps its one merged row, and
    // camera 2 has its 16 rows.
    filter->setCurrentIndex(filter->findData(4));
    QCOMPARE(events->count(), 1);
    QCOMPARE(events->item(0)->text(), QStringLiteral("09:30:00 – 09:32:51  #4（18 次）"));
    filter->setCurrentIndex(filter->findData(2));
    QCOMPARE(events->count(), 16);
    // The filter choice survives Refresh; choosing all cameras again gives 48 + 1 = 49 rows.
    m_window->Refresh();
    QCOMPARE(filter->currentData().toInt(), 2);
    filter->setCurrentIndex(0);
    QCOMPARE(events->count(), 49);
}

// Camera 1 at 10:00:02.5: its recording runs to 10:00:20, camera 2's from
// 10:00:05 to 10:00:25.
void TestCPlaybackDlg::exportDialogDefaultsTypingAndChecks()
{
    m_window->SeekTo(kTen + 2500);
    WaitShown();
    m_window->SelectCamera(1);
    ModalDriver driver;
    QStringList seen;
    driver.Expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<CExportDlg*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        const auto text = [](int64_t ms) { return QDateTime::fromMSecsSinceEpoch(ms).toString("HH:mm:ss"); };
        // Defaults for camera 1 run from the whole second before the moment to the end of its
        // recording. The file name is built from the start and the camera.
        seen << text(dialog->FromMs()) + " " + text(dialog->ToMs()) + " " +
                    QFileInfo(dialog->Path()).fileName();
        // Switching to camera 2 moves the range to its recording, 10:00:05-10:00:25, and renames
        // the file.
        dialog->m_camera->setCurrentIndex(dialog->m_camera->findData(2));
        seen << text(dialog->FromMs()) + " " + text(dialog->ToMs()) + " " +
                    QFileInfo(dialog->Path()).fileName();

        // "43" typed with the cursor before the minutes of the start.
        dialog->m_from->setFocus();
        dialog->m_from->setCursorPosition(14);
        // The typed digits give a start of 10:43:05, and the file name follows it.
        QTest::keyClicks(dialog->m_from, "43");
        seen << text(dialog->FromMs()) + " " + QFileInfo(dialog->Path()).fileName();
        // Now after the end: refused, with the reason.
        driver.AnswerMessage();
        // Accepting with the end before the start shows the reason and leaves the dialog open;
        // reject then closes it.
        dialog->accept();
        seen << (dialog->isVisible() ? "still open" : "closed");
        dialog->reject();
    });
    m_window->m_exportButton->click();
    QTRY_VERIFY(driver.AllAnswered());
    QCOMPARE(seen, (QStringList{"10:00:02 10:00:20 [20240309100002]#1 片段.avi",
                                "10:00:05 10:00:25 [20240309100005]#2 片段.avi",
                                "10:43:05 [20240309104305]#2 片段.avi", "still open"}));
    QCOMPARE(driver.messages.size(), 1);
    QCOMPARE(driver.messages.at(0).text,
             QStringLiteral("结束时间 2024-03-09 10:00:25 不晚于开始时间 2024-03-09 "
                            "10:43:05：请把结束时间改到开始时间之后。"));
    QVERIFY(driver.unexpected.isEmpty());
}

// A day of MP4 recordings plays like one of AVI ones: frames at their own
// times stepped one by one, the clock across a file's end into the next, the
// recorded time drawn over a camera's own stream (and only there), a clip
// exported as MP4.
void TestCPlaybackDlg::mp4Day()
{
    // A window on mp4.db replaces the one init opened.
    m_window = std::make_unique<CPlaybackDlg>(nullptr, m_dir->file("mp4.db"));
    m_window->setAttribute(Qt::WA_DeleteOnClose, false);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QWidget* w = m_window.get();
    QCOMPARE(m_window->Day(), kMp4Day);
    WaitShown();
    QCOMPARE(m_window->Group().PositionMs(), kMp4Ten);
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(0));
    QCOMPARE(NumberShown(ViewOf(2)), int64_t(0));

    // Steps at 30 fps: each frame in turn, the clock at its capture time.
    m_window->SeekTo(kMp4Ten + 6000);
    WaitShown();
    // At 30 fps, 10:00:06 is frame 6000 * 30 / 1000 = 180.
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(180));
    for (int64_t n = 181; n <= 184; ++n) {
        QTest::keyClick(w, Qt::Key_Right);
        WaitShown();
        QCOMPARE(NumberShown(ViewOf(1)), n);
        // Each Right is one frame, and the clock stands at its rounded capture time: frame 181 at
        // llround(6033.3) = 6033 ms, where camera 2 at 25 fps shows 6033 / 40 = 150.
        QCOMPARE(m_window->Group().PositionMs(), kMp4Ten + std::llround(double(n) * 1000.0 / kMp4Fps));
        QCOMPARE(NumberShown(ViewOf(2)), (m_window->Group().PositionMs() - kMp4Ten) / 40);
    }
    QTest::keyClick(w, Qt::Key_Left);
    QTest::keyClick(w, Qt::Key_Left);
    WaitShown();
    // Two Left presses from 184 give 182.
    QCOMPARE(NumberShown(ViewOf(1)), int64_t(182));

    // The recorded time over camera 2's pictures, the second they show; none
    // drawn over camera 1's, whose recordings carry their own.
    m_window->SeekTo(kMp4Ten + 1000);
    WaitShown();
    // BottomLabelPixels counts over 150 where the time is drawn on camera 2, and none on camera 1.
    const int drawn = LabelPixels(ViewOf(2)->Frame());
    QVERIFY2(drawn > 150, qPrintable(QString::number(drawn)));
    QCOMPARE(LabelPixels(ViewOf(1)->Frame()), 0);
    cv::Mat first;
    PictureScaler scaler;
    QVERIFY(scaler.ToBgr(ViewOf(2)->Frame().get(), first));
    m_window->SeekTo(kMp4Ten + 2000);
    WaitShown();
    cv::Mat second;
    QVERIFY(scaler.ToBgr(ViewOf(2)->Frame().get(), second));
    // The bottom 30 rows across three quarters of the width. An L1 difference above 1000 between
    // 10:00:01 and 10:00:02 means the drawn text changed.
    const cv::Rect label(0, first.rows - 30, first.cols * 3 / 4, 30);
    QVERIFY2(cv::norm(first(label), second(label), cv::NORM_L1) > 1000,
             "the label did not change with the time");
    const std::string saved = m_dir->file("mp4 picture.jpg");
    m_window->SelectCamera(2);
    QVERIFY(m_window->SavePicture(QString::fromStdString(saved)));
    int64_t number = -1, captureMs = 0;
    const cv::Mat savedPicture = cv::imread(saved);
    QVERIFY(DecodeFrameStamp(savedPicture, number, captureMs));
    // At 10:00:02 camera 2 is on frame 2000 / 40 = 50, and the saved picture keeps the drawn
    // label.
    QCOMPARE(number, int64_t(50));
    QVERIFY(BottomLabelPixels(savedPicture) > 150);

    // Played at 4x from 10:00:09: the clock goes on into the second file,
    // and what shows is the frame recorded then.
    m_window->SeekTo(kMp4Ten + 9000);
    WaitShown();
    m_window->Group().SetSpeed(4);
    m_window->Group().Play();
    // Played at 4× until past 10:00:12, across camera 1's seam at 10:00:10.
    QTRY_VERIFY_WITH_TIMEOUT(m_window->Group().PositionMs() > kMp4Ten + 12000, 15000);
    m_window->Group().Pause();
    WaitShown();
    const int64_t at = m_window->Group().PositionMs();
    QVERIFY(at < kMp4Ten + 20000);
    // The frame shown is the one Mp4FrameAt gives for the paused time; camera 2's recording ended
    // at 10:00:10.
    QCOMPARE(NumberShown(ViewOf(1)), Mp4FrameAt(at));
    QCOMPARE(int(ViewOf(2)->Shows()), int(CameraShows::NoRecording));

    // A clip over the files' seam: MP4, as the recordings are.
    ModalDriver driver;
    m_window->SeekTo(kMp4Ten + 8000);
    WaitShown();
    m_window->SelectCamera(1);
    QString offered;
    driver.Expect([&](QWidget* modal) {
        auto* dialog = qobject_cast<CExportDlg*>(modal);
        if (!dialog) {
            modal->close();
            return;
        }
        offered = dialog->Path();
        dialog->m_to->setText(
            QDateTime::fromMSecsSinceEpoch(kMp4Ten + 12000).toString(CExportDlg::kTimeFormat));
        dialog->accept();
    });
    driver.AnswerMessage();
    QSignalSpy finished(m_window.get(), &CPlaybackDlg::exportFinished);
    m_window->m_exportButton->click();
    QTRY_COMPARE(finished.count(), 1);
    QTRY_VERIFY(driver.AllAnswered());
    // The offered name keeps the recordings' .mp4 extension.
    QCOMPARE(QFileInfo(offered).fileName(), QStringLiteral("[20240315100008]#1 片段.mp4"));
    const ExportResult& result = m_window->LastExport();
    QCOMPARE(int(result.status), int(ExportResult::Status::Written));
    // With a key frame every second, the clip starts exactly at 10:00:08.
    QCOMPARE(result.firstMs, kMp4Ten + 8000); // a key frame every second
    // Frame 240 is at 8000 ms, and Mp4FrameAt for 11999 ms is 359, so 359 - 240 + 1 = 120
    // pictures.
    QCOMPARE(result.pictures, Mp4FrameAt(kMp4Ten + 11999) - 240 + 1);
    const std::string clip = offered.toStdString();
    const VideoInfo info = ProbeVideo(clip);
    QCOMPARE(QString::fromStdString(info.codec), QStringLiteral("h264"));
    // The expected duration runs from the first capture to the last plus one frame period, and
    // must match within 0.03 s.
    const double seconds = double(result.lastMs - result.firstMs) / 1000.0 + 1.0 / kMp4Fps;
    QVERIFY2(std::abs(info.durationSec - seconds) < 0.03,
             qPrintable(QString("%1 s, expected %2 s").arg(info.durationSec).arg(seconds)));
    // Pasted into an AVI name, the clip still comes out as the MP4 it is.
    driver.AnswerMessage();
    // Given a .avi name, the export writes named.mp4 and leaves no .avi.
    QVERIFY(
        m_window->StartExport(1, kMp4Ten, kMp4Ten + 2000, QString::fromStdString(m_dir->file("named.avi"))));
    QTRY_COMPARE(finished.count(), 2);
    QTRY_VERIFY(driver.AllAnswered());
    QVERIFY(QFileInfo::exists(QString::fromStdString(m_dir->file("named.mp4"))));
    QVERIFY(!QFileInfo::exists(QString::fromStdString(m_dir->file("named.avi"))));
    QVERIFY(driver.unexpected.isEmpty());
}

QTEST_MAIN(TestCPlaybackDlg)
#include "TestCPlaybackDlg.moc"
