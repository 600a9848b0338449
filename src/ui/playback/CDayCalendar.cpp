#include "playback/CDayCalendar.h"

#include <QPainter>
#include <QTextCharFormat>

CDayCalendar::CDayCalendar(QWidget* parent) : QCalendarWidget(parent)
{
    setObjectName("calendar");
    setGridVisible(false);
    setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
    setHorizontalHeaderFormat(QCalendarWidget::SingleLetterDayNames);
    // Chinese day names, the week from Sunday as the header shows it. The
    // date selected at construction stays on the cell of the grid it was
    // selected on: selected again, it moves to the new grid.
    setLocale(QLocale(QLocale::Chinese, QLocale::China));
    setFirstDayOfWeek(Qt::Sunday);
    const QDate today = selectedDate();
    setSelectedDate(today.addDays(1));
    setSelectedDate(today);
}

void CDayCalendar::SetRecordedDays(std::set<QDate> days)
{
    m_days = std::move(days);
    setDateTextFormat(QDate(), QTextCharFormat()); // forget the marks of before
    QTextCharFormat marked;
    marked.setFontWeight(QFont::Bold);
    marked.setForeground(QColor(0x1f, 0x4e, 0x79));
    for (const QDate& day : m_days)
        setDateTextFormat(day, marked);
    updateCells();
}

void CDayCalendar::paintCell(QPainter* painter, const QRect& rect, QDate date) const
{
    QCalendarWidget::paintCell(painter, rect, date);
    if (!IsMarked(date))
        return;
    const int barWidth = std::max(6, rect.width() / 3);
    painter->fillRect(QRect(rect.center().x() - barWidth / 2, rect.bottom() - 3, barWidth, 2),
                      QColor(0x3a, 0x7b, 0xd5));
}
