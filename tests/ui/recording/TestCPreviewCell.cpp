#include "recording/CPreviewCell.h"

#include <QDateTime>
#include <QTest>

namespace {

// A preview picture as a camera makes it: left half red, right half blue.
std::shared_ptr<PreviewImage> HalfRedHalfBlue(int width, int height)
{
    auto picture = std::make_shared<PreviewImage>();
    picture->width = width;
    picture->height = height;
    picture->bytesPerLine = width * 4;
    picture->pixels.resize(size_t(picture->bytesPerLine) * size_t(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = picture->pixels.data() + size_t(y) * size_t(picture->bytesPerLine) + size_t(x) * 4;
            const bool red = x < width / 2;
            p[0] = red ? 0 : 255; // B
            p[1] = 0;
            p[2] = red ? 255 : 0; // R
            p[3] = 255;
        }
    return picture;
}

} // namespace

class TestCPreviewCell : public QObject
{
    Q_OBJECT

  private slots:
    void captionUntilFirstPicture();
    void pictureKeepsItsAspectRatioCentred();
    void lostCameraIsDimmedWithTheTimeItWasLost();
    void captionStaysInTheCornerOverThePicture();
};

void TestCPreviewCell::captionUntilFirstPicture()
{
    QWidget panel;
    CPreviewCell cell("Camera #3", &panel);
    QCOMPARE(cell.parentWidget(), &panel);
    QCOMPARE(cell.Caption(), QString("Camera #3"));
    QVERIFY(!cell.HasFrame());
    cell.ShowPreview(HalfRedHalfBlue(8, 6));
    QVERIFY(cell.HasFrame());
}

// A 4:3 picture in a wide cell is drawn at 4:3 in its middle, never stretched.
void TestCPreviewCell::pictureKeepsItsAspectRatioCentred()
{
    QWidget panel;
    panel.resize(300, 200);
    CPreviewCell cell("Camera #1", &panel);
    cell.setGeometry(0, 0, 200, 90);
    QCOMPARE(cell.PictureSize(), QSize(120, 90));
    cell.ShowPreview(HalfRedHalfBlue(120, 90)); // the camera's own scaling; the buffer is not copied

    const QImage shot = cell.grab().toImage();
    // The picture spans x = 40 .. 159: red then blue, and nothing of it outside.
    QCOMPARE(shot.pixelColor(45, 45), QColor(Qt::red));
    QCOMPARE(shot.pixelColor(150, 45), QColor(Qt::blue));
    QCOMPARE(shot.pixelColor(45, 2), QColor(Qt::red)); // full height
    QVERIFY(shot.pixelColor(20, 45) != QColor(Qt::red));
    QVERIFY(shot.pixelColor(180, 45) != QColor(Qt::blue));

    // A picture still at the old size while a resize is on its way fits too.
    cell.setGeometry(0, 0, 80, 60);
    const QImage small = cell.grab().toImage();
    QCOMPARE(small.pixelColor(10, 30), QColor(Qt::red));
    QCOMPARE(small.pixelColor(70, 30), QColor(Qt::blue));
}

void TestCPreviewCell::lostCameraIsDimmedWithTheTimeItWasLost()
{
    QWidget panel;
    CPreviewCell cell("Camera #2", &panel);
    cell.setGeometry(0, 0, 160, 120);
    cell.ShowPreview(HalfRedHalfBlue(160, 120));
    cell.SetState(CameraState::Live, 0);
    QVERIFY(cell.StateText().isEmpty());
    const QColor live = cell.grab().toImage().pixelColor(10, 110);
    QCOMPARE(live, QColor(Qt::red));

    const QDateTime lostAt = QDateTime::currentDateTime().addSecs(-75);
    cell.SetState(CameraState::Lost, lostAt.toMSecsSinceEpoch());
    QCOMPARE(cell.StateText(), QStringLiteral("信号中断\n") + lostAt.toString("HH:mm:ss"));
    const QColor dimmed = cell.grab().toImage().pixelColor(10, 110);
    QVERIFY2(dimmed.red() < 160 && dimmed.red() > 30, qPrintable(dimmed.name())); // its last picture, dimmed

    cell.SetState(CameraState::Live, 0);
    QVERIFY(cell.StateText().isEmpty());
    QCOMPARE(cell.grab().toImage().pixelColor(10, 110), QColor(Qt::red));
}

// Which camera a live cell shows stays written on it: "#n 名称" in the top-left
// corner of the picture, where a cell without a caption is all picture.
void TestCPreviewCell::captionStaysInTheCornerOverThePicture()
{
    QWidget panel;
    const auto cornerPixels = [&panel](const QString& caption) {
        CPreviewCell cell(caption, &panel);
        cell.setGeometry(0, 0, 160, 120);
        cell.ShowPreview(HalfRedHalfBlue(160, 120));
        const QImage shot = cell.grab().toImage();
        int dark = 0, light = 0;
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 72; ++x) {
                const QColor c = shot.pixelColor(x, y);
                dark += c.red() < 160 && c.green() < 100;
                light += c.green() > 150;
            }
        return std::pair<int, int>{dark, light};
    };
    const auto [darkWith, lightWith] = cornerPixels(QStringLiteral("#3 Test pattern"));
    QVERIFY2(darkWith > 200, qPrintable(QString::number(darkWith)));  // the box
    QVERIFY2(lightWith > 20, qPrintable(QString::number(lightWith))); // the letters
    const auto [darkWithout, lightWithout] = cornerPixels(QString());
    QCOMPARE(darkWithout, 0);
    QCOMPARE(lightWithout, 0);
}

QTEST_MAIN(TestCPreviewCell)
#include "TestCPreviewCell.moc"
