// What the status bar says after "拍取照片": every camera's answer counted,
// cameras that never answer given up on after a while.
#include "main/SnapshotTally.h"

#include <QSignalSpy>
#include <QtTest>

class TestSnapshotTally : public QObject
{
    Q_OBJECT

  private slots:
    void saidOnceEveryCameraAnswered_data();
    void saidOnceEveryCameraAnswered();
    void camerasThatNeverAnswerAreGivenUpOn();
};

void TestSnapshotTally::saidOnceEveryCameraAnswered_data()
{
    QTest::addColumn<int>("cameras");
    QTest::addColumn<QList<int>>("answers"); // per answer: slot * 2 + saved
    QTest::addColumn<QString>("said");
    // The answers 1, 3, 5, 7 decode to slots 0 to 3, each saved.
    QTest::newRow("four saved") << 4 << QList<int>{1, 3, 5, 7} << QStringLiteral("已保存 4 张照片");
    QTest::newRow("one failed") << 3 << QList<int>{1, 2, 5}
                                << QStringLiteral("已保存 2 张照片，1 张保存失败");
    QTest::newRow("none saved") << 1 << QList<int>{0} << QStringLiteral("没有保存照片，1 张保存失败");
    // Slot 0 is saved twice, then slot 1: the repeat must not close the tally of two cameras.
    QTest::newRow("an answer twice counts once")
        << 2 << QList<int>{1, 1, 3} << QStringLiteral("已保存 2 张照片");
}

void TestSnapshotTally::saidOnceEveryCameraAnswered()
{
    QFETCH(int, cameras);
    QFETCH(QList<int>, answers);
    QFETCH(QString, said);
    SnapshotTally tally;
    QSignalSpy finished(&tally, &SnapshotTally::finished);
    tally.Begin(cameras);
    for (int i = 0; i < answers.size(); ++i) {
        // Finished must stay silent until the last answer; in the duplicate row the second Add
        // would otherwise already end it.
        QCOMPARE(finished.count(), 0);
        // For example, 5 gives slot 2, saved; 2 gives slot 1, not saved.
        tally.Add(answers[i] / 2, answers[i] % 2 == 1);
    }
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), said);
    QVERIFY(!tally.IsOpen());
    tally.Add(5, true); // late: nothing more said
    QCOMPARE(finished.count(), 1);
}

void TestSnapshotTally::camerasThatNeverAnswerAreGivenUpOn()
{
    SnapshotTally tally;
    // The wait is short so the give-up happens well within QTRY_COMPARE's timeout.
    tally.SetWaitMs(50);
    QSignalSpy finished(&tally, &SnapshotTally::finished);
    tally.Begin(3);
    tally.Add(0, true);
    // Slots 1 and 2 never answer, so the tally ends on its timer and counts them as cameras
    // without a picture.
    QTRY_COMPARE(finished.count(), 1);
    QCOMPARE(finished.at(0).at(0).toString(), QStringLiteral("已保存 1 张照片，2 个摄像头没有画面"));

    // A new request while one is open: the open one is said first.
    tally.SetWaitMs(60000);
    tally.Begin(2);
    tally.Add(1, true);
    // Begin while the previous tally is open reports it at once, before returning, and opens a new
    // one.
    tally.Begin(2);
    QCOMPARE(finished.count(), 2);
    QCOMPARE(finished.at(1).at(0).toString(), QStringLiteral("已保存 1 张照片，1 个摄像头没有画面"));
    QVERIFY(tally.IsOpen());
}

QTEST_GUILESS_MAIN(TestSnapshotTally)
#include "TestSnapshotTally.moc"
