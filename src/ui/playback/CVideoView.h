#pragma once

#include "playback/CameraPlayer.h"
#include "recording/FrameConverter.h"
#include "recording/TimeLabel.h"

#include <QImage>
#include <QWidget>

// One camera of the playback view: its recorded picture at its own aspect
// ratio, its caption, and what it shows instead when there is no picture
// ("无录像", a missing file, ...). A click selects it (the camera that
// "保存图片" and "导出片段" take).
class CVideoView : public QWidget
{
    Q_OBJECT

  public:
    explicit CVideoView(QWidget* parent = nullptr);

    void SetCamera(int camera, const QString& caption);
    int Camera() const { return m_camera; }
    void SetSelected(bool selected);
    bool IsSelected() const { return m_selected; }

    // The picture and state to show; the picture is converted only when it changes.
    void Show(const CameraPlayer::View& view);
    CameraShows Shows() const { return m_shows; }
    // The picture shown (YUV, with the recorded time drawn in when the
    // recording has no label of its own), for saving; null without one.
    SharedFrame Frame() const { return m_shows == CameraShows::Picture ? m_frame : nullptr; }
    int64_t PictureMs() const { return m_pictureMs; }
    const QImage& Image() const { return m_image; }
    // The text over the picture, empty while a picture shows.
    QString StateText() const;

  signals:
    void clicked(int camera);

  protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

  private:
    int m_camera = 0;
    QString m_caption;
    bool m_selected = false;
    CameraShows m_shows = CameraShows::NoRecording;
    SharedFrame m_decoded; // as the player gave it
    SharedFrame m_frame;   // as shown: with the recorded time drawn in when the recording has none
    bool m_labelled = false;
    int64_t m_pictureMs = 0;
    QString m_path;
    QImage m_image;
    PictureScaler m_scaler;
    TimeLabel m_label;
};
