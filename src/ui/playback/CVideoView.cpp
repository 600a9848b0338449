/*
 * Holds one camera's latest picture and state from the player and paints them. Show keeps the
 * player's frame in m_decoded and converts to a QImage only when that frame or its labelling
 * changes; a picture reported without the time burnt in gets the recorded time drawn into m_frame
 * by WithRecordedTime first. paintEvent draws the image fitted to the widget, the caption on a
 * plate, any state text and, when selected, a blue frame.
 */
#include "playback/CVideoView.h"

#include "playback/RecordedTime.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <QFileInfo>
#include <QMouseEvent>
#include <QPainter>

CVideoView::CVideoView(QWidget* parent) : QWidget(parent)
{
    // paintEvent fills the whole widget black before anything else, so Qt need not erase it.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(160, 120);
}

void CVideoView::SetCamera(int camera, const QString& caption)
{
    // Only a different camera drops the picture, so the old camera's picture is never held up
    // while the new one loads; the same camera again changes just the caption.
    if (camera != m_camera) {
        m_frame.reset();
        m_decoded.reset();
        m_image = QImage();
        m_shows = CameraShows::Loading;
    }
    m_camera = camera;
    m_caption = caption;
    update();
}

void CVideoView::SetSelected(bool selected)
{
    m_selected = selected;
    update();
}

void CVideoView::Show(const CameraPlayer::View& view)
{
    // A recording without a label of its own gets the recorded time drawn
    // in, so that a saved picture has it too. A picture first held up while
    // loading is labelled once it is known to be the one shown.
    const bool label = view.shows == CameraShows::Picture && !view.timeBurntIn;
    // A frame converted unlabelled while loading and later reported as a picture needing the time
    // is the same frame pointer, so relabel forces it to be converted again.
    const bool relabel = view.shows == CameraShows::Picture && label != m_labelled;
    const bool changed = view.shows != m_shows || (view.frame && (view.frame != m_decoded || relabel));
    m_shows = view.shows;
    m_path = QString::fromStdString(view.path);
    // Other states keep the last picture's moment.
    if (view.shows == CameraShows::Picture)
        m_pictureMs = view.pictureMs;
    // While loading, the picture before stays up.
    if (view.frame && (view.frame != m_decoded || relabel)) {
        m_decoded = view.frame;
        m_labelled = label;
        m_frame = label ? WithRecordedTime(view.frame, view.pictureMs, m_label) : view.frame;
        const AVFrame* f = m_frame.get();
        QImage image(f->width, f->height, QImage::Format_RGB32);
        // Only a successful conversion replaces m_image.
        if (m_scaler.ToBgra(f, f->width, f->height, image.bits(), int(image.bytesPerLine())))
            m_image = image;
    }
    if (changed)
        update();
}

QString CVideoView::StateText() const
{
    switch (m_shows) {
    case CameraShows::Picture:
        return {};
    case CameraShows::NoRecording:
        return QStringLiteral("无录像");
    case CameraShows::Missing:
        return QStringLiteral("录像文件缺失\n%1").arg(QFileInfo(m_path).fileName());
    case CameraShows::Unreadable:
        return QStringLiteral("录像文件无法读取\n%1").arg(QFileInfo(m_path).fileName());
    case CameraShows::Loading:
        // During loading a held picture shows without text over it.
        return m_image.isNull() ? QStringLiteral("正在载入…") : QString();
    }
    return {};
}

void CVideoView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        emit clicked(m_camera);
}

void CVideoView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const bool picture =
        m_shows == CameraShows::Picture || (m_shows == CameraShows::Loading && !m_image.isNull());
    if (picture && !m_image.isNull()) {
        QSize shown = m_image.size();
        // Scaled to fit with its aspect ratio and centred, leaving black bars.
        shown.scale(size(), Qt::KeepAspectRatio);
        const QRect target(QPoint((width() - shown.width()) / 2, (height() - shown.height()) / 2), shown);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(target, m_image);
    }
    // The caption on a dark plate, readable over any picture.
    const QRect caption = painter.fontMetrics().boundingRect(m_caption).adjusted(-4, -2, 4, 2);
    // The plate is moved to (6, 4); the caption drawn from (10, 6) sits 4 px and 2 px inside it.
    painter.fillRect(caption.translated(6 - caption.left(), 4 - caption.top()), QColor(0, 0, 0, 160));
    painter.setPen(Qt::white);
    painter.drawText(rect().adjusted(10, 6, -6, -4), Qt::AlignLeft | Qt::AlignTop, m_caption);
    const QString text = StateText();
    if (!text.isEmpty()) {
        painter.setPen(QColor(0xc8, 0xd0, 0xd8));
        painter.drawText(rect(), Qt::AlignCenter, text);
    }
    if (m_selected) {
        painter.setPen(QPen(QColor(0x3a, 0x7b, 0xd5), 3));
        painter.drawRect(rect().adjusted(1, 1, -2, -2));
    }
}
