#pragma once

#include "motion/MotionSettings.h"

#include <QImage>
#include <QWidget>

// The cells of a camera's picture that are watched for motion, painted over
// the picture: a click on a cell, or a drag across cells, sets them all to the
// opposite of the first cell's state. Unwatched cells are shaded.
class CDetectionAreaEdit : public QWidget
{
    Q_OBJECT

  public:
    explicit CDetectionAreaEdit(QWidget* parent = nullptr);

    // The camera's picture under the grid; a null image shows a grey field.
    void SetPicture(const QImage& picture);
    void SetArea(const DetectionArea& area);
    const DetectionArea& Area() const { return m_area; }

  signals:
    void areaChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    // The cell under a point of the widget, or false outside the grid.
    bool CellAt(QPointF point, int& column, int& row) const;
    void Paint(QPointF point);

    QImage m_picture;
    DetectionArea m_area;
    bool m_painting = false;
    bool m_paintWatched = false;
    QPointF m_lastPoint;
};
