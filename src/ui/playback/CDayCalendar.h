#pragma once

#include <QCalendarWidget>
#include <QDate>

#include <set>

// The month calendar of the playback window: days with recordings are marked
// (bold, with a bar under the number).
class CDayCalendar : public QCalendarWidget
{
    Q_OBJECT

  public:
    explicit CDayCalendar(QWidget* parent = nullptr);

    void SetRecordedDays(std::set<QDate> days);
    bool IsMarked(const QDate& day) const { return m_days.count(day) > 0; }

  protected:
    void paintCell(QPainter* painter, const QRect& rect, QDate date) const override;

  private:
    std::set<QDate> m_days;
};
