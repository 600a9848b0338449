#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <utility>
#include <vector>

// One day of every camera, a row each: where recordings exist, where
// snapshots were taken and where motion events were. The wheel zooms around
// the pointer, from the whole day down to one minute across the width; a
// click or a drag on the rows seeks.
class CTimelineWidget : public QWidget
{
    Q_OBJECT

  public:
    static constexpr int64_t kDayMs = 24 * 3600 * 1000;
    static constexpr int64_t kNarrowestMs = 60 * 1000;

    struct Row
    {
        int camera = 0;
        QString label;
        std::vector<std::pair<int64_t, int64_t>> recordings; // Unix ms
        std::vector<int64_t> snapshots;
        std::vector<std::pair<int64_t, int64_t>> events;
    };

    explicit CTimelineWidget(QWidget* parent = nullptr);

    // The day shown (its local midnight) and its rows; the whole day in view.
    void SetDay(int64_t dayStartMs, std::vector<Row> rows);
    // The rows again (refreshed while recording goes on); the view stays.
    void SetRows(std::vector<Row> rows);
    const std::vector<Row>& Rows() const { return m_rows; }
    // The clock's moment; the view follows it when it leaves the view.
    void SetCursor(int64_t ms);
    int64_t Cursor() const { return m_cursorMs; }

    // The part of the day across the width.
    int64_t ViewStartMs() const { return m_viewStartMs; }
    int64_t ViewSpanMs() const { return m_viewSpanMs; }
    void SetView(int64_t startMs, int64_t spanMs);
    // Zooms by factor (> 1: closer) keeping the moment under x in place.
    void ZoomAt(int x, double factor);

    // The moment at x within the rows' area, and back.
    int64_t MsAt(int x) const;
    int XOf(int64_t ms) const;
    QRect BarArea() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  signals:
    void seekRequested(qint64 ms);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int RowHeight() const;

    int64_t m_dayStartMs = 0;
    std::vector<Row> m_rows;
    int64_t m_cursorMs = -1;
    int64_t m_viewStartMs = 0;
    int64_t m_viewSpanMs = kDayMs;
    bool m_dragging = false;
};
