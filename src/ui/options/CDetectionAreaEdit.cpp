/*
 * Lets the user switch motion-detection cells on and off over a camera picture. A press picks the
 * paint value as the opposite of the pressed cell, moves paint every cell along the drag, and
 * release ends the drag. Each real change emits areaChanged. paintEvent draws the picture or a
 * grey field, shades the unwatched cells and draws the grid lines.
 */
#include "options/CDetectionAreaEdit.h"

#include <QMouseEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

CDetectionAreaEdit::CDetectionAreaEdit(QWidget* parent) : QWidget(parent)
{
    setCursor(Qt::CrossCursor);
    setToolTip(QStringLiteral("点击或拖动以选择检测区域（阴影部分不检测）"));
}

void CDetectionAreaEdit::SetPicture(const QImage& picture)
{
    m_picture = picture;
    update();
}

void CDetectionAreaEdit::SetArea(const DetectionArea& area)
{
    m_area = area;
    update();
}

bool CDetectionAreaEdit::CellAt(QPointF point, int& column, int& row) const
{
    if (width() <= 0 || height() <= 0)
        return false;
    // Coordinates scale to the grid by proportion; for example, with 10 columns, x = 75 in a
    // 300-pixel-wide widget gives 750 / 300 = 2.5, truncated to column 2.
    column = int(point.x() * DetectionArea::kColumns / width());
    row = int(point.y() * DetectionArea::kRows / height());
    return column >= 0 && column < DetectionArea::kColumns && row >= 0 && row < DetectionArea::kRows;
}

void CDetectionAreaEdit::Paint(QPointF point)
{
    int column = 0, row = 0;
    // A cell that already holds the paint value is skipped, so areaChanged fires only on a real
    // change and a drag that crosses a cell twice paints it once.
    if (!CellAt(point, column, row) || m_area.Watched(column, row) == m_paintWatched)
        return;
    m_area.SetWatched(column, row, m_paintWatched);
    update();
    emit areaChanged();
}

void CDetectionAreaEdit::mousePressEvent(QMouseEvent* event)
{
    int column = 0, row = 0;
    if (event->button() != Qt::LeftButton || !CellAt(event->position(), column, row))
        return;
    m_painting = true;
    // Every cell touched during this drag gets this one value, so a drag that starts on a watched
    // cell can only unwatch cells.
    m_paintWatched = !m_area.Watched(column, row);
    m_lastPoint = event->position();
    Paint(m_lastPoint);
}

void CDetectionAreaEdit::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_painting)
        return;
    // A quick drag reports points far apart: every cell between them is painted.
    const QPointF to = event->position();
    const QPointF step = to - m_lastPoint;
    const double cellSide =
        std::min(double(width()) / DetectionArea::kColumns, double(height()) / DetectionArea::kRows);
    // Steps are at most half a cell side apart so that no cell on the line is jumped over; for
    // example, a 50-pixel move with 20-pixel cells takes ceil(50 / 10) = 5 steps. The loop starts
    // at i = 1 because the previous point has already been painted.
    const int steps =
        std::max(1, int(std::ceil(std::max(std::abs(step.x()), std::abs(step.y())) / (cellSide / 2))));
    for (int i = 1; i <= steps; ++i)
        Paint(m_lastPoint + step * (double(i) / steps));
    m_lastPoint = to;
}

void CDetectionAreaEdit::mouseReleaseEvent(QMouseEvent*)
{
    m_painting = false;
}

void CDetectionAreaEdit::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect whole = rect();
    if (m_picture.isNull())
        painter.fillRect(whole, QColor(96, 96, 96));
    else
        painter.drawImage(whole, m_picture);
    const double cellWidth = double(width()) / DetectionArea::kColumns;
    const double cellHeight = double(height()) / DetectionArea::kRows;
    const QColor shade(0, 0, 0, 150);
    for (int row = 0; row < DetectionArea::kRows; ++row)
        for (int column = 0; column < DetectionArea::kColumns; ++column)
            if (!m_area.Watched(column, row))
                painter.fillRect(QRectF(column * cellWidth, row * cellHeight, cellWidth, cellHeight), shade);
    painter.setPen(QColor(255, 255, 255, 60));
    for (int column = 1; column < DetectionArea::kColumns; ++column)
        painter.drawLine(QPointF(column * cellWidth, 0), QPointF(column * cellWidth, height()));
    for (int row = 1; row < DetectionArea::kRows; ++row)
        painter.drawLine(QPointF(0, row * cellHeight), QPointF(width(), row * cellHeight));
}
