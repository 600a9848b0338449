// The day's timeline: where a moment is drawn and which moment a click
// means, zooming from the day down to a minute, seeking by click and drag,
// and the view following the clock.
#include "playback/CTimelineWidget.h"

#include <QSignalSpy>
#include <QtTest>

namespace {

// Local midnight of a fixed date, in ms since the epoch. Every time in the row below is an offset
// from it, so 3600000 is one hour into the day.
const int64_t kDayStart = QDate(2024, 3, 9).startOfDay().toMSecsSinceEpoch();

// One notch is 120 units of vertical angle delta. The tests treat positive notches as zooming in
// and negative ones as zooming out. sendEvent delivers the event synchronously, so the view has
// already changed when this returns.
void Wheel(QWidget* widget, QPoint at, int notches)
{
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(widget, &event);
}

} // namespace

class TestCTimelineWidget : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void momentsAndPlaces();
    void wheelZoomsAroundThePointerDownToAMinute();
    void clickAndDragSeek();
    void viewFollowsTheClock();

  private:
    // QtTest calls init before each test function, so every test starts from a fresh widget
    // showing the whole day.
    std::unique_ptr<CTimelineWidget> m_timeline;
};

void TestCTimelineWidget::init()
{
    m_timeline = std::make_unique<CTimelineWidget>();
    m_timeline->resize(1024, 120);
    CTimelineWidget::Row row;
    row.camera = 1;
    row.label = "#1";
    // One camera row: a recording from 1:00 to 2:00, a snapshot at 5000000 ms (1:23:20) and an
    // event from 4000000 to 4100000 ms.
    row.recordings = {{kDayStart + 3600000, kDayStart + 7200000}};
    row.snapshots = {kDayStart + 5000000};
    row.events = {{kDayStart + 4000000, kDayStart + 4100000}};
    m_timeline->SetDay(kDayStart, {row});
    m_timeline->show();
    // Waits until the widget is exposed, so that BarArea and the synthetic mouse events act on a
    // laid-out, visible widget.
    QVERIFY(QTest::qWaitForWindowExposed(m_timeline.get()));
}

void TestCTimelineWidget::momentsAndPlaces()
{
    const QRect bars = m_timeline->BarArea();
    QCOMPARE(m_timeline->ViewSpanMs(), CTimelineWidget::kDayMs);
    QCOMPARE(m_timeline->MsAt(bars.left()), kDayStart);
    // QRect::right is left + width - 1, so right() + 1 is one past the last pixel and maps to the
    // end of the day.
    QCOMPARE(m_timeline->MsAt(bars.right() + 1), kDayStart + CTimelineWidget::kDayMs);
    QCOMPARE(m_timeline->MsAt(bars.left() - 30), kDayStart); // the labels' column clamps
    const int64_t noon = kDayStart + 12 * 3600000;
    // The round trip may be off by one pixel's worth of time. For example, bars 1000 px wide allow
    // 86,400,000 / 1000 = 86,400 ms.
    QVERIFY(std::abs(m_timeline->MsAt(m_timeline->XOf(noon)) - noon) <=
            CTimelineWidget::kDayMs / bars.width());
}

void TestCTimelineWidget::wheelZoomsAroundThePointerDownToAMinute()
{
    const QRect bars = m_timeline->BarArea();
    // A quarter of the way across, so a zoom that kept the centre fixed instead of the pointer
    // would fail the anchor checks.
    const QPoint at(bars.left() + bars.width() / 4, bars.center().y());
    const int64_t anchor = m_timeline->MsAt(at.x());
    Wheel(m_timeline.get(), at, 3);
    // Three notches must narrow the span to below about half a day.
    QVERIFY(m_timeline->ViewSpanMs() < CTimelineWidget::kDayMs / 1.9);
    // The time under the pointer may drift by less than one pixel's span plus 2 ms of rounding.
    QVERIFY(std::abs(m_timeline->MsAt(at.x()) - anchor) < m_timeline->ViewSpanMs() / bars.width() + 2);
    for (int i = 0; i < 20; ++i)
        Wheel(m_timeline.get(), at, 3);
    // After 20 more rounds of three notches, the span stops at kNarrowestMs.
    QCOMPARE(m_timeline->ViewSpanMs(), CTimelineWidget::kNarrowestMs); // one minute across
    QVERIFY(std::abs(m_timeline->MsAt(at.x()) - anchor) < 1000);
    for (int i = 0; i < 30; ++i)
        Wheel(m_timeline.get(), at, -3);
    QCOMPARE(m_timeline->ViewSpanMs(), CTimelineWidget::kDayMs);
    // Zooming fully out restores the exact day: the span is clamped and the start snaps back to
    // midnight.
    QCOMPARE(m_timeline->ViewStartMs(), kDayStart);
}

void TestCTimelineWidget::clickAndDragSeek()
{
    QSignalSpy seeks(m_timeline.get(), &CTimelineWidget::seekRequested);
    const QRect bars = m_timeline->BarArea();
    const QPoint from(bars.left() + 100, bars.center().y());
    const QPoint to(bars.left() + 300, bars.center().y());
    QTest::mousePress(m_timeline.get(), Qt::LeftButton, Qt::NoModifier, from);
    QTest::mouseMove(m_timeline.get(), to);
    QTest::mouseRelease(m_timeline.get(), Qt::LeftButton, Qt::NoModifier, to);
    // At least two seeks are expected, one from the press and one from the move; the release may
    // add another.
    QVERIFY(seeks.size() >= 2);
    QCOMPARE(seeks.first().at(0).toLongLong(), m_timeline->MsAt(from.x()));
    QCOMPARE(seeks.last().at(0).toLongLong(), m_timeline->MsAt(to.x()));
    // The labels' column is no place to seek.
    seeks.clear();
    // x = 5 lies left of BarArea, in the column where MsAt clamps.
    QTest::mouseClick(m_timeline.get(), Qt::LeftButton, Qt::NoModifier, QPoint(5, bars.center().y()));
    QVERIFY(seeks.isEmpty());
}

void TestCTimelineWidget::viewFollowsTheClock()
{
    // A 10-minute view from 1:00 to 1:10.
    m_timeline->SetView(kDayStart + 3600000, 600000);
    m_timeline->SetCursor(kDayStart + 3900000);
    QCOMPARE(m_timeline->ViewStartMs(), kDayStart + 3600000); // in view: stays
    // 4300000 ms is 1:11:40, past the view's end. The view must scroll to include it while keeping
    // its 10-minute span.
    m_timeline->SetCursor(kDayStart + 4300000);
    QVERIFY(m_timeline->ViewStartMs() <= kDayStart + 4300000);
    QVERIFY(m_timeline->ViewStartMs() + m_timeline->ViewSpanMs() > kDayStart + 4300000);
    QCOMPARE(m_timeline->ViewSpanMs(), int64_t(600000));
    // The cursor at the day's last ms pins the view's end to midnight, not beyond.
    m_timeline->SetCursor(kDayStart + CTimelineWidget::kDayMs - 1); // never past the day
    QCOMPARE(m_timeline->ViewStartMs() + m_timeline->ViewSpanMs(), kDayStart + CTimelineWidget::kDayMs);
}

QTEST_MAIN(TestCTimelineWidget)
#include "TestCTimelineWidget.moc"
