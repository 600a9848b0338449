/*
 * Draws one day of several cameras: a scale of times of day across the top, then one band per row
 * with its recordings as blue spans, its events as a low orange strip and its snapshots as short
 * dark ticks, plus a red cursor line. The part of the day in view is m_viewStartMs and
 * m_viewSpanMs, which SetView keeps inside the day, and MsAt and XOf map between that part and the
 * bar area right of the labels. The wheel zooms through ZoomAt; a left press, each drag move and
 * the release emit seekRequested, and during a drag SetCursor leaves the view where it is.
 */
#include "playback/CTimelineWidget.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kLabelWidth = 64;
constexpr int kScaleHeight = 18;
constexpr int kRowHeight = 22;
constexpr double kZoomPerNotch = 1.25;

const QColor kRecording(0x3a, 0x7b, 0xd5);
const QColor kEvent(0xf0, 0x8c, 0x1e);
const QColor kSnapshot(0x1b, 0x2a, 0x3a);
const QColor kCursor(0xd9, 0x3b, 0x30);
const QColor kRowBack(0xee, 0xf1, 0xf5);

// Tick spacing that gives labels at least minPx apart.
int64_t TickMs(int64_t spanMs, int width, int minPx)
{
    // The first step whose labels land at least minPx apart wins; e.g. a whole day (86,400,000 ms)
    // over 800 px gives one hour about 33 px and two hours about 67 px, so with minPx 60 the step
    // is two hours.
    static const int64_t steps[] = {1000,   5000,    10000,   30000,   60000,    300000,
                                    600000, 1800000, 3600000, 7200000, 10800000, 21600000};
    for (int64_t step : steps)
        if (width > 0 && double(step) / double(spanMs) * width >= minPx)
            return step;
    // When even six hours is too close, or width is not positive, the widest step is used.
    return steps[std::size(steps) - 1];
}

} // namespace

CTimelineWidget::CTimelineWidget(QWidget* parent) : QWidget(parent)
{
    setObjectName("timeline");
    setMouseTracking(false);
    setFocusPolicy(Qt::NoFocus);
}

QSize CTimelineWidget::sizeHint() const
{
    return QSize(800, kScaleHeight + std::max<int>(1, int(m_rows.size())) * kRowHeight + 4);
}

QSize CTimelineWidget::minimumSizeHint() const
{
    return QSize(300, kScaleHeight + kRowHeight + 4);
}

int CTimelineWidget::RowHeight() const
{
    if (m_rows.empty())
        return kRowHeight;
    // Rows share the height below the scale, each between 8 px and twice kRowHeight; e.g. 3 rows
    // in a 200 px high widget get (200 - 18 - 2) / 3 = 60, capped at 44.
    return std::max(8, std::min(kRowHeight * 2, (height() - kScaleHeight - 2) / int(m_rows.size())));
}

QRect CTimelineWidget::BarArea() const
{
    // At least 1 px each way, so MsAt and XOf can divide by the width even when the widget is
    // narrower than the label column.
    return QRect(kLabelWidth, kScaleHeight, std::max(1, width() - kLabelWidth - 4),
                 std::max(1, height() - kScaleHeight - 2));
}

void CTimelineWidget::SetDay(int64_t dayStartMs, std::vector<Row> rows)
{
    m_dayStartMs = dayStartMs;
    // A new day always starts with the whole day in view.
    m_viewStartMs = dayStartMs;
    m_viewSpanMs = kDayMs;
    SetRows(std::move(rows));
}

void CTimelineWidget::SetRows(std::vector<Row> rows)
{
    m_rows = std::move(rows);
    updateGeometry();
    update();
}

void CTimelineWidget::SetView(int64_t startMs, int64_t spanMs)
{
    // The span is clamped first so the start can then be clamped to keep the whole span inside the
    // day; e.g. a one-hour view asked to start at 23:30 starts at 23:00.
    m_viewSpanMs = std::clamp<int64_t>(spanMs, kNarrowestMs, kDayMs);
    m_viewStartMs = std::clamp<int64_t>(startMs, m_dayStartMs, m_dayStartMs + kDayMs - m_viewSpanMs);
    update();
}

void CTimelineWidget::SetCursor(int64_t ms)
{
    if (ms == m_cursorMs)
        return;
    // Only a view narrower than the day scrolls; the new view puts the cursor a tenth of its span
    // from the left edge, e.g. one minute in for a ten-minute view, with SetView pulling it back
    // near the day's end.
    m_cursorMs = ms;
    // Playing out of view: the view moves on by a page, as far as the day goes.
    if (!m_dragging && m_viewSpanMs < kDayMs && (ms < m_viewStartMs || ms >= m_viewStartMs + m_viewSpanMs))
        SetView(ms - m_viewSpanMs / 10, m_viewSpanMs);
    update();
}

int64_t CTimelineWidget::MsAt(int x) const
{
    const QRect bars = BarArea();
    // An x outside the bars is clamped to the nearest edge, so a drag past either end seeks to the
    // view's first or last moment.
    const double fraction = std::clamp(double(x - bars.left()) / double(bars.width()), 0.0, 1.0);
    return m_viewStartMs + int64_t(std::llround(fraction * double(m_viewSpanMs)));
}

int CTimelineWidget::XOf(int64_t ms) const
{
    const QRect bars = BarArea();
    // Unclamped: moments outside the view give x outside the bars, and paintEvent clamps where it
    // needs to.
    return bars.left() + int(std::floor(double(ms - m_viewStartMs) / double(m_viewSpanMs) * bars.width()));
}

void CTimelineWidget::ZoomAt(int x, double factor)
{
    // The anchor keeps its fraction across the view; e.g. a whole day with the pointer at noon
    // (0.5) zoomed by 2 becomes 12 hours from 06:00, unless SetView's clamping at the day's edges
    // shifts it.
    const int64_t anchor = MsAt(x);
    const double fraction = double(anchor - m_viewStartMs) / double(m_viewSpanMs);
    const int64_t span = std::clamp<int64_t>(int64_t(double(m_viewSpanMs) / factor), kNarrowestMs, kDayMs);
    SetView(anchor - int64_t(fraction * double(span)), span);
}

void CTimelineWidget::wheelEvent(QWheelEvent* event)
{
    // angleDelta counts 120 to a standard notch, so a touchpad's smaller deltas give fractional
    // notches; wheeling away (positive) zooms in by 1.25 per notch, towards zooms out.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches != 0)
        ZoomAt(int(event->position().x()), std::pow(kZoomPerNotch, notches));
    event->accept();
}

void CTimelineWidget::mousePressEvent(QMouseEvent* event)
{
    // Presses on the label column neither seek nor start a drag.
    if (event->button() != Qt::LeftButton || event->position().x() < kLabelWidth)
        return;
    m_dragging = true;
    emit seekRequested(MsAt(int(event->position().x())));
}

void CTimelineWidget::mouseMoveEvent(QMouseEvent* event)
{
    if (m_dragging)
        emit seekRequested(MsAt(int(event->position().x())));
}

void CTimelineWidget::mouseReleaseEvent(QMouseEvent* event)
{
    // The release seeks once more and ends the drag, so SetCursor may scroll the view again.
    if (m_dragging && event->button() == Qt::LeftButton) {
        m_dragging = false;
        emit seekRequested(MsAt(int(event->position().x())));
    }
}

void CTimelineWidget::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    const QRect bars = BarArea();
    const int64_t viewEnd = m_viewStartMs + m_viewSpanMs;
    // Span edges are clamped to the bar area, cutting off spans that reach past the view.
    const auto xOf = [&](int64_t ms) { return std::clamp(XOf(ms), bars.left(), bars.right() + 1); };

    // Scale: ticks and times of day.
    const int64_t tick = TickMs(m_viewSpanMs, bars.width(), 60);
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetrics metrics(font());
    // The first tick is the first multiple of the step from the day's start at or after the view
    // start; e.g. a view from 00:07 with five-minute ticks begins at 00:10.
    for (int64_t t = (m_viewStartMs - m_dayStartMs + tick - 1) / tick * tick + m_dayStartMs; t <= viewEnd;
         t += tick) {
        const int x = XOf(t);
        p.drawLine(x, kScaleHeight - 5, x, kScaleHeight - 1);
        const QString text = QDateTime::fromMSecsSinceEpoch(t).toString(tick < 60000 ? "HH:mm:ss" : "HH:mm");
        const int w = metrics.horizontalAdvance(text);
        // A label that would spill past the bars' left or the widget's right is skipped; its tick
        // mark stays.
        if (x - w / 2 >= bars.left() - 2 && x + w / 2 <= width())
            p.drawText(x - w / 2, kScaleHeight - 6, text);
    }

    const int rowHeight = RowHeight();
    for (size_t i = 0; i < m_rows.size(); ++i) {
        const Row& row = m_rows[i];
        const int top = kScaleHeight + int(i) * rowHeight;
        const QRect band(bars.left(), top + 1, bars.width(), rowHeight - 2);
        p.setPen(palette().color(QPalette::WindowText));
        p.drawText(QRect(2, top, kLabelWidth - 4, rowHeight), Qt::AlignVCenter | Qt::AlignLeft, row.label);
        p.fillRect(band, kRowBack);
        for (const auto& [from, to] : row.recordings) {
            if (to <= m_viewStartMs || from >= viewEnd)
                continue;
            const int left = xOf(from);
            p.fillRect(QRect(left, band.top(), std::max(1, xOf(to) - left), band.height()), kRecording);
        }
        const int eventHeight = std::max(3, band.height() / 3);
        for (const auto& [from, to] : row.events) {
            if (to < m_viewStartMs || from >= viewEnd)
                continue;
            const int left = xOf(from);
            // Events are at least 2 px wide, so even a zero-length one stays visible.
            p.fillRect(QRect(left, band.bottom() - eventHeight + 1, std::max(2, xOf(to) - left), eventHeight),
                       kEvent);
        }
        p.setPen(QPen(kSnapshot, 2));
        for (int64_t at : row.snapshots) {
            if (at < m_viewStartMs || at >= viewEnd)
                continue;
            const int x = XOf(at);
            p.drawLine(x, band.top(), x, band.top() + band.height() / 2);
        }
    }
    if (m_cursorMs >= m_viewStartMs && m_cursorMs < viewEnd) {
        const int x = XOf(m_cursorMs);
        p.setPen(QPen(kCursor, 2));
        p.drawLine(x, kScaleHeight - 4, x, kScaleHeight + int(m_rows.size()) * rowHeight);
    }
}
