#pragma once

#include "motion/MotionSettings.h"
#include "recording/CameraChannel.h"

#include <QImage>
#include <QPainter>
#include <QWidget>

#include <memory>
#include <optional>

// One camera's preview cell: its caption ("#n 名称", the camera's number and
// name as the playback window shows them), alone until the first picture,
// then in the picture's top-left corner over the newest picture, which is
// drawn at its own aspect ratio, centred. A lost
// camera shows its last picture dimmed, with "信号中断" and the time it was lost;
// one that sees motion has a red border.
class CPreviewCell : public QWidget
{
    Q_OBJECT

  public:
    CPreviewCell(const QString& caption, QWidget* parent);

    QString Caption() const { return m_caption; }
    bool HasFrame() const { return !m_frame.isNull(); }
    CameraState State() const { return m_state; }
    // The text drawn over a lost camera's picture; empty while it is live.
    QString StateText() const;

    // Size at which a picture of aspect 4:3 fills the cell without stretching.
    QSize PictureSize() const;
    // Where the picture is drawn: PictureSize() centred.
    QRect PictureRect() const;

    void ShowPreview(std::shared_ptr<const PreviewImage> picture);
    void SetState(CameraState state, qint64 sinceMs);
    // A red border while the camera sees motion.
    void SetMotion(bool active);
    bool Motion() const { return m_motion; }
    // The newest picture shown, or a null image.
    QImage CurrentPicture() const { return m_frame.copy(); }
    // The cells left out of motion detection, shaded over the picture while
    // the options dialog edits them; nullopt: none shown.
    void ShowDetectionArea(const std::optional<DetectionArea>& area);
    bool ShowsDetectionArea() const { return m_area.has_value(); }

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The caption on a dark box, legible on any picture.
    void DrawCaption(QPainter& painter, const QRect& area) const;

    QString m_caption;
    std::shared_ptr<const PreviewImage> m_picture; // keeps m_frame's pixels alive
    QImage m_frame;
    CameraState m_state = CameraState::Connecting;
    qint64 m_sinceMs = 0;
    bool m_motion = false;
    std::optional<DetectionArea> m_area;
};
