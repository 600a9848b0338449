// Draws Torvane's icons with QPainter and writes them as PNG files:
//   torvane_make_icons <output folder>
// The toolbar icons are 32 x 32, the window icon 48 x 48; app/ holds the
// application icon in the icon theme's sizes.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <functional>

namespace {

const QColor kInk(0x2b, 0x3a, 0x4a);
const QColor kRed(0xd9, 0x3b, 0x30);
const QColor kBlue(0x2f, 0x7d, 0xd1);
const QColor kGreen(0x2e, 0x9d, 0x5b);
const QColor kAmber(0xf0, 0xa8, 0x30);

bool Save(const QString& folder, const QString& name, int size, const std::function<void(QPainter&)>& draw)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Every drawing function works in a 32 x 32 unit space that this scale maps onto the image, so
    // size 48 gives a factor of 1.5 and a point at (16, 16) lands at (24, 24).
    p.scale(size / 32.0, size / 32.0);
    draw(p);
    // Painting is ended before the image is saved, so everything drawn is in the image when it is
    // written.
    p.end();
    return image.save(QDir(folder).filePath(name), "PNG");
}

// A camera body with a lens, the common motif.
void Camera(QPainter& p, const QColor& body)
{
    // Leaves the pen and brush set to ink, so each caller sets its own before drawing more.
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(3, 9, 22, 15), 3, 3);
    QPainterPath snout;
    snout.moveTo(25, 13);
    snout.lineTo(30, 10);
    snout.lineTo(30, 23);
    snout.lineTo(25, 20);
    snout.closeSubpath();
    p.drawPath(snout);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(14, 16.5), 4.5, 4.5);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(14, 16.5), 2, 2);
}

void Start(QPainter& p)
{
    Camera(p, QColor(0xe8, 0xee, 0xf5));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    // The red dot sits above the body's top left corner, overlapping its edge by one unit.
    p.drawEllipse(QPointF(7, 6), 4, 4);
}

void Stop(QPainter& p)
{
    Camera(p, QColor(0xe8, 0xee, 0xf5));
    p.setPen(QPen(Qt::white, 1));
    p.setBrush(kInk);
    // The white outline separates the ink square from the camera body it overlaps.
    p.drawRoundedRect(QRectF(2, 1.5, 9, 9), 1.5, 1.5);
}

void Snapshot(QPainter& p)
{
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(0x55, 0x60, 0x70));
    p.drawRoundedRect(QRectF(2, 9, 28, 19), 3, 3);
    p.drawRect(QRectF(10, 5, 12, 4));
    p.setBrush(QColor(0xcf, 0xe3, 0xf7));
    p.drawEllipse(QPointF(16, 18.5), 6.5, 6.5);
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(16, 18.5), 3.5, 3.5);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    p.drawRect(QRectF(24, 11, 4, 2.5));
}

void Options(QPainter& p)
{
    QPainterPath gear;
    const QPointF c(16, 16);
    // Eight teeth, 45 degrees apart, each reaching from 6 to 14 units from the centre, so their
    // inner ends lie within the ring of radius 10 and unite with it into one outline.
    for (int i = 0; i < 8; ++i) {
        QTransform t;
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        QPainterPath tooth;
        tooth.addRoundedRect(QRectF(-3, -14, 6, 8), 1.2, 1.2);
        gear = gear.united(t.map(tooth));
    }
    QPainterPath ring;
    ring.addEllipse(c, 10, 10);
    gear = gear.united(ring);
    QPainterPath hole;
    hole.addEllipse(c, 4, 4);
    // The hole is cut only after all the unions, so no tooth or the ring fills it again.
    gear = gear.subtracted(hole);
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(0x8a, 0x98, 0xa8));
    p.drawPath(gear);
}

void Update(QPainter& p)
{
    p.setPen(QPen(kGreen, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Angles are in sixteenths of a degree: the arc starts at 100 degrees and runs 250 degrees
    // anticlockwise, leaving a gap near the top where the arrow head goes.
    p.drawArc(QRectF(5, 5, 22, 22), 100 * 16, 250 * 16);
    QPainterPath head;
    head.moveTo(13, 1.5);
    head.lineTo(21, 5.5);
    head.lineTo(13, 10.5);
    head.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kGreen);
    p.drawPath(head);
    p.setBrush(kBlue);
    // The blue bar and the triangle below it form a downward arrow inside the green circling
    // arrow.
    p.drawRoundedRect(QRectF(14.5, 12, 3, 9), 1, 1);
    QPainterPath down;
    down.moveTo(11, 19);
    down.lineTo(21, 19);
    down.lineTo(16, 25);
    down.closeSubpath();
    p.drawPath(down);
}

void Help(QPainter& p)
{
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(kBlue);
    p.drawEllipse(QPointF(16, 16), 14, 14);
    p.setPen(QPen(Qt::white, 3.2, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    QPainterPath q;
    q.moveTo(11.5, 12);
    q.cubicTo(11.5, 6.5, 20.5, 6.5, 20.5, 12);
    q.cubicTo(20.5, 15.5, 16, 15.5, 16, 19);
    p.drawPath(q);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(16, 24), 2, 2);
}

// A screen with a play triangle and a clock hand turning back: recorded video.
void Playback(QPainter& p)
{
    p.setPen(QPen(kInk, 1.2));
    p.setBrush(QColor(0x2b, 0x3a, 0x4a));
    p.drawRoundedRect(QRectF(2, 4, 28, 21), 3, 3);
    p.setBrush(QColor(0xcf, 0xe3, 0xf7));
    p.drawRect(QRectF(5, 7, 22, 15));
    p.setPen(Qt::NoPen);
    p.setBrush(kBlue);
    QPainterPath play;
    play.moveTo(13, 10);
    play.lineTo(21, 14.5);
    play.lineTo(13, 19);
    play.closeSubpath();
    p.drawPath(play);
    p.setBrush(kInk);
    p.drawRect(QRectF(12, 25, 8, 3));
    p.drawRoundedRect(QRectF(8, 27.5, 16, 2.5), 1, 1);
    // The turning-back arrow over the corner.
    p.setPen(QPen(kAmber, 2.4, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    // Starts at 200 degrees and spans 250, so the gap falls at the corner where the amber head is
    // drawn.
    p.drawArc(QRectF(20, 0.5, 10.5, 10.5), 200 * 16, 250 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(kAmber);
    QPainterPath head;
    head.moveTo(19, 2.5);
    head.lineTo(23.5, 6);
    head.lineTo(18.5, 7.5);
    head.closeSubpath();
    p.drawPath(head);
}

void AppIcon(QPainter& p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x1f, 0x4e, 0x79));
    p.drawRoundedRect(QRectF(0.5, 0.5, 31, 31), 6, 6);
    // Moves the camera two units down so it sits centred on the tile rather than against its top.
    p.translate(0, 2);
    Camera(p, QColor(0xe8, 0xee, 0xf5));
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    p.drawEllipse(QPointF(6.5, 5), 2.5, 2.5);
}

} // namespace

int main(int argc, char* argv[])
{
    QGuiApplication app(argc, argv);
    // The application object takes Qt's own options out of argv and lowers argc, so the count is
    // checked only after it exists.
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // A failure to make the folder is not checked here; it shows up as failed saves.
    QDir().mkpath(folder);
    // The && chain stops at the first failed save, so later icons in this list are not written.
    const bool ok = Save(folder, "start.png", 32, Start) && Save(folder, "stop.png", 32, Stop) &&
                    Save(folder, "snapshot.png", 32, Snapshot) && Save(folder, "options.png", 32, Options) &&
                    Save(folder, "update.png", 32, Update) && Save(folder, "help.png", 32, Help) &&
                    Save(folder, "playback.png", 32, Playback) &&
                    Save(folder, "torvane.png", 48, AppIcon);
    // The application icon in the sizes of the desktop's icon theme (installed into hicolor).
    QDir().mkpath(QDir(folder).filePath("app"));
    bool sizesOk = true;
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        // Once one size fails, sizesOk stays false and the remaining sizes are skipped.
        sizesOk = sizesOk && Save(folder, QString("app/torvane-%1.png").arg(size), size, AppIcon);
    }
    // Exit code 1 means some icon was not written; 2 is kept for a wrong argument count.
    return ok && sizesOk ? 0 : 1;
}
