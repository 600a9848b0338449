/*
 * Draws one camera's live preview. ShowPreview wraps the shared pixel buffer in a QImage without
 * copying it and repaints only the picture's rectangle. SetState, SetMotion and ShowDetectionArea
 * change what is drawn over the picture and repaint the whole cell. paintEvent gives the margins
 * around the centred picture the style's background, then draws the frame and stacks on it, in
 * order: dimming for a lost camera, shading for unwatched detection cells, the caption box, the
 * red motion border and the lost-state text. PictureSize and PictureRect supply the one geometry
 * that both the partial repaint and the drawing use.
 */
#include "recording/CPreviewCell.h"

#include "recording/CAviWriter.h"

#include <QDateTime>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>

CPreviewCell::CPreviewCell(const QString& caption, QWidget* parent) : QWidget(parent), m_caption(caption)
{
    // Every pixel is painted here: Qt need not clear the cell under the
    // picture 25 times a second first.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
}

QRect CPreviewCell::PictureRect() const
{
    const QSize shown = PictureSize();
    // Centres the scaled size: a 4:3 size in a 500x300 cell becomes 400x300, placed at (50, 0).
    return QRect(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
}

QSize CPreviewCell::PictureSize() const
{
    // The recording's picture is 4:3 (other shapes are letterboxed into it).
    QSize size(CAviWriter::kWidth, CAviWriter::kHeight);
    // KeepAspectRatio picks the largest size of that shape that fits inside the cell.
    size.scale(width(), height(), Qt::KeepAspectRatio);
    // A cell with zero width or height gives a null size, so PictureRect is empty and paintEvent
    // draws no picture.
    return size.isEmpty() ? QSize() : size;
}

void CPreviewCell::ShowPreview(std::shared_ptr<const PreviewImage> picture)
{
    // A null or zero-sized picture is dropped, and the previous frame stays on screen.
    if (!picture || picture->width < 1 || picture->height < 1)
        return;
    m_picture = std::move(picture);
    // A view of the channel's pixels, no copy; m_picture keeps them alive.
    m_frame = QImage(m_picture->pixels.data(), m_picture->width, m_picture->height, m_picture->bytesPerLine,
                     QImage::Format_RGB32);
    // Only the picture area is exposed, because the margins and the caption position do not change
    // between frames.
    update(PictureRect());
}

void CPreviewCell::SetState(CameraState state, qint64 sinceMs)
{
    m_state = state;
    m_sinceMs = sinceMs;
    if (state == CameraState::Lost)
        m_motion = false; // nothing moves on a camera that shows nothing
    // The whole cell is repainted, because the border and the state text cover all of rect(), not
    // only the picture.
    update();
}

void CPreviewCell::SetMotion(bool active)
{
    m_motion = active;
    update();
}

QString CPreviewCell::StateText() const
{
    if (m_state != CameraState::Lost)
        return {};
    // m_sinceMs is read as milliseconds since the epoch and shown as local wall-clock time.
    const QString since = QDateTime::fromMSecsSinceEpoch(m_sinceMs).toString(QStringLiteral("HH:mm:ss"));
    return QStringLiteral("信号中断\n%1").arg(since);
}

void CPreviewCell::DrawCaption(QPainter& painter, const QRect& area) const
{
    if (m_caption.isEmpty())
        return;
    constexpr int kInset = 3;
    const QSize text = painter.fontMetrics().size(Qt::TextSingleLine, m_caption);
    // The box is the text size plus 8 by 2 pixels, inset 3 pixels and clipped to the picture:
    // 60x14 text on a picture at (50,0) gives a 68x16 box at (53,3).
    const QRect box = QRect(area.topLeft() + QPoint(kInset, kInset), text + QSize(8, 2)).intersected(area);
    painter.fillRect(box, QColor(0, 0, 0, 140));
    // save/restore keeps the white pen from reaching the drawing that follows.
    painter.save();
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter, m_caption);
    painter.restore();
}

void CPreviewCell::ShowDetectionArea(const std::optional<DetectionArea>& area)
{
    m_area = area;
    update();
}

void CPreviewCell::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // The cell's own background (the skin's, else the palette's) where no
    // picture is.
    auto paintBackground = [this, &painter](const QRegion& where) {
        QStyleOption option;
        option.initFrom(this);
        painter.save();
        painter.setClipRegion(where);
        style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
        painter.restore();
    };
    // Before the first frame, the caption is drawn word-wrapped from the cell's top-left over a
    // plain background.
    if (m_frame.isNull()) {
        painter.fillRect(event->rect(), palette().brush(backgroundRole()));
        paintBackground(event->region());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, m_caption);
    } else {
        const QRect target = PictureRect();
        if (target.isEmpty())
            return;
        // Only the exposed parts outside the picture need a background. The opaque-paint attribute
        // means nothing else clears them.
        const QRegion margins = event->region() - target;
        if (!margins.isEmpty()) {
            painter.save();
            painter.setClipRegion(margins);
            painter.fillRect(rect(), palette().brush(backgroundRole()));
            painter.restore();
            paintBackground(margins);
        }
        // The channel scales to the cell already; only while a resize is on its
        // way does the picture arrive at another size.
        if (m_frame.size() == target.size())
            painter.drawImage(target.topLeft(), m_frame);
        else
            painter.drawImage(target, m_frame);
        // The last frame stays visible under a dark veil while the camera is lost.
        if (m_state == CameraState::Lost)
            painter.fillRect(target, QColor(0, 0, 0, 150));
        if (m_area) {
            // The grid over the picture as the detector sees it: cells left
            // out are shaded.
            for (int row = 0; row < DetectionArea::kRows; ++row)
                for (int column = 0; column < DetectionArea::kColumns; ++column)
                    if (!m_area->Watched(column, row)) {
                        // Each edge is computed from the running product and divided once, so the
                        // cells tile the picture with no rounding drift. A 100-pixel width in 3
                        // columns would give edges at 0, 33, 66 and 100.
                        const int left = target.left() + column * target.width() / DetectionArea::kColumns;
                        const int top = target.top() + row * target.height() / DetectionArea::kRows;
                        const int right =
                            target.left() + (column + 1) * target.width() / DetectionArea::kColumns;
                        const int bottom = target.top() + (row + 1) * target.height() / DetectionArea::kRows;
                        // QRect built from two points includes both corners, so subtracting 1
                        // makes neighbouring shaded cells meet without overlapping.
                        painter.fillRect(QRect(QPoint(left, top), QPoint(right - 1, bottom - 1)),
                                         QColor(0, 0, 0, 140));
                    }
        }
        // The caption is drawn after the shading so that it stays readable on top.
        DrawCaption(painter, target);
    }
    // The motion border is drawn on the whole cell, with or without a frame.
    if (m_motion) {
        constexpr int kBorder = 3;
        painter.setPen(QPen(QColor(230, 0, 0), kBorder));
        painter.setBrush(Qt::NoBrush);
        // A 3-pixel pen straddles its path, so the rectangle is inset by 1 on the top and left and
        // by 2 on the bottom and right, which keeps the whole line inside the widget.
        painter.drawRect(rect().adjusted(kBorder / 2, kBorder / 2, -(kBorder + 1) / 2, -(kBorder + 1) / 2));
    }
    // The state text is drawn last, centred on the whole cell, bold and 1.3 times the font size.
    const QString text = StateText();
    if (!text.isEmpty()) {
        QFont font = painter.font();
        font.setBold(true);
        font.setPointSizeF(font.pointSizeF() * 1.3);
        painter.setFont(font);
        painter.setPen(QColor(255, 80, 80));
        painter.drawText(rect(), Qt::AlignCenter, text);
    }
}
