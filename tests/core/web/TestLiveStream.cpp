// Live streams without a socket: what each viewer is sent and when, and one
// encoding shared by the viewers of a camera at one size.
#include "FakeWebBackend.h"

#include "web/LivePictures.h"
#include "web/LiveStream.h"
#include "web/MjpegStream.h"

#include <QThread>
#include <QtTest>

class TestLiveStream : public QObject
{
    Q_OBJECT

  private slots:
    void sendsEachPictureOnceAndRepeatsWhenStill();
    void viewersOfOneSizeShareTheEncoding();
    void endsWithTheSession();
};

void TestLiveStream::sendsEachPictureOnceAndRepeatsWhenStill()
{
    FakeWebBackend backend;
    backend.SetCameras({{1, "a", CameraLink::Lost, false}}); // a lost camera keeps its last picture
    LivePictures pictures(backend);
    int64_t now = 0;
    LiveStream stream(pictures, 1, 0, 0, {}, [&now] { return now; });
    std::string piece;
    QCOMPARE(stream.Next(piece), WebStream::Fill::Data);
    QVERIFY(piece.rfind(std::string("--") + kMjpegBoundary + "\r\nContent-Type: image/jpeg\r\n", 0) == 0);
    const std::string first = piece;
    // Nothing new: the viewer waits, until the last picture is repeated.
    QThread::msleep(100);
    QCOMPARE(stream.Next(piece), WebStream::Fill::Wait);
    now += LiveStream::kRepeatMs;
    QCOMPARE(stream.Next(piece), WebStream::Fill::Data);
    QCOMPARE(piece, first);
    QCOMPARE(stream.Next(piece), WebStream::Fill::Wait);
    QCOMPARE(stream.PicturesSent(), int64_t(2));
    // An unknown camera has nothing to send.
    LiveStream unknown(pictures, 7, 0, 0, {}, [&now] { return now; });
    QCOMPARE(unknown.Next(piece), WebStream::Fill::Wait);
}

void TestLiveStream::viewersOfOneSizeShareTheEncoding()
{
    FakeWebBackend backend;
    backend.SetCameras({{1, "a", CameraLink::Lost, false}});
    LivePictures pictures(backend);
    auto clock = [] { return int64_t(0); };
    // 300 and 320 pixels wide round to the same box; 160 does not.
    LiveStream a(pictures, 1, 300, 230, {}, clock);
    LiveStream b(pictures, 1, 320, 240, {}, clock);
    LiveStream small(pictures, 1, 160, 120, {}, clock);
    std::string pa, pb, ps;
    QCOMPARE(a.Next(pa), WebStream::Fill::Data);
    QCOMPARE(b.Next(pb), WebStream::Fill::Data);
    QCOMPARE(pictures.Encoded(), int64_t(1));
    QCOMPARE(pa, pb);
    QCOMPARE(small.Next(ps), WebStream::Fill::Data);
    QCOMPARE(pictures.Encoded(), int64_t(2));
    QVERIFY(ps.size() < pa.size());
}

void TestLiveStream::endsWithTheSession()
{
    FakeWebBackend backend;
    LivePictures pictures(backend);
    bool allowed = true;
    LiveStream stream(
        pictures, 1, 0, 0, [&allowed] { return allowed; }, [] { return int64_t(0); });
    std::string piece;
    QCOMPARE(stream.Next(piece), WebStream::Fill::Data);
    allowed = false;
    QThread::msleep(50); // a new picture is there, but the session is over
    QCOMPARE(stream.Next(piece), WebStream::Fill::End);
}

QTEST_GUILESS_MAIN(TestLiveStream)
#include "TestLiveStream.moc"
