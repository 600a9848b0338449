/*
 * Builds the options dialog by hand in dialog units, loads its values from config.ini and writes
 * them back on OK. CreateControls places the widgets. OnInitDialog reads the grid, recording and
 * web settings, plus one CameraMotion per listed device into m_motion. ShowMotionOf switches the
 * motion controls between cameras, first saving the shown camera's values through KeepShownMotion,
 * and emits areaShown so the owner can draw the area on the live picture. OnClickedOk validates
 * through UpdateData and the web group, then stores the settings and the autostart entry, writing
 * per-camera keys only where they differ.
 */
#include "options/COptionsDlg.h"

#include "app/IniFile.h"
#include "app/Product.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "capture/CCameraDS.h"
#include "capture/DeviceList.h"
#include "controls/CPathDialog.h"
#include "index/CVideoDb.h"
#include "index/VideoIndex.h"
#include "layout/AnchorMath.h"
#include "motion/MotionSettings.h"
#include "options/AutoStart.h"
#include "options/CDetectionAreaEdit.h"
#include "options/DialogInteger.h"
#include "options/WebAccessGroup.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>

namespace {

// Base units of the template's font, for converting its dialog units.
struct BaseUnits
{
    // x comes through DialogBaseUnitX from the width of the alphabet string; y is the font's line
    // height.
    int x;
    int y;
};

QRect FromDialogUnits(const BaseUnits& base, int x, int y, int width, int height)
{
    return QRect(DialogUnitsToPixelsX(x, base.x), DialogUnitsToPixelsY(y, base.y),
                 DialogUnitsToPixelsX(width, base.x), DialogUnitsToPixelsY(height, base.y));
}

// The 32 x 32 picture beside the grid boxes: a small camera.
QPixmap CameraPicture()
{
    // The picture is drawn in code on a transparent field: a blue rounded body, a trapezoid to its
    // right, a light lens circle and a small red dot at the top left.
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(40, 60, 90), 1.5));
    painter.setBrush(QColor(90, 130, 190));
    painter.drawRoundedRect(QRectF(3, 9, 19, 15), 3, 3);
    painter.drawPolygon(QPolygonF({QPointF(22, 14), QPointF(29, 10), QPointF(29, 23), QPointF(22, 19)}));
    painter.setBrush(QColor(220, 235, 255));
    painter.drawEllipse(QPointF(12.5, 16.5), 4, 4);
    painter.setBrush(QColor(220, 40, 40));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(7, 6), 2.5, 2.5);
    return pixmap;
}

} // namespace

COptionsDlg::COptionsDlg(QWidget* parent)
    : QDialog(parent), m_configPath(g_configPath.empty() ? GetProgramDir() + "config.ini" : g_configPath)
{
    CreateControls();
    OnInitDialog();
}

void COptionsDlg::CreateControls()
{
    setWindowTitle(QStringLiteral("选项设置"));
    // The template's 8-point shell font is too small for Chinese on Linux desktops; 9 points,
    // with every position scaled by the same font's base units.
    QFont font = QApplication::font();
    font.setPointSize(9);
    setFont(font);
    const QFontMetrics metrics(font);
    const BaseUnits base{DialogBaseUnitX(metrics.horizontalAdvance(
                             QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"))),
                         metrics.height()};
    // place sets the widget's object name and converts the template rectangle through this font's
    // base units.
    const auto place = [&](QWidget* widget, const char* name, int x, int y, int width, int height) {
        widget->setObjectName(QString::fromLatin1(name));
        widget->setGeometry(FromDialogUnits(base, x, y, width, height));
    };
    // Two rows below the time label (file length, days kept) make the recording
    // group and the dialog 36 units taller and move the buttons down as much.
    // The detection area below the motion settings adds 96 units, the web
    // access group below it 70 more.
    setFixedSize(FromDialogUnits(base, 0, 0, 257, 434).size());

    // Group boxes first so the controls inside them are above them.
    place(new QGroupBox(QStringLiteral("监控预览窗布局"), this), "gridGroup", 7, 7, 243, 63);
    place(new QGroupBox(QStringLiteral("录像设置"), this), "recordingGroup", 7, 78, 243, 110);
    place(new QGroupBox(QStringLiteral("动态检测"), this), "motionGroup", 7, 194, 243, 142);
    // The web group is kept in m_web because Load, Validate and Store all go through it.
    m_web = new WebAccessGroup(this);
    place(m_web, "webGroup", 7, 342, 243, 64);

    auto* ok = new QPushButton(QStringLiteral("确定"), this);
    place(ok, "ok", 77, 413, 50, 14);
    // OK is the default button, so Enter in a line edit runs OnClickedOk with all its checks.
    ok->setDefault(true);
    connect(ok, &QPushButton::clicked, this, &COptionsDlg::OnClickedOk);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    place(cancel, "cancel", 130, 413, 50, 14);
    connect(cancel, &QPushButton::clicked, this, &COptionsDlg::reject);

    m_promptLabel = new QLabel(this);
    place(m_promptLabel, "prompt", 15, 20, 156, 8);
    m_rowsEdit = new QLineEdit(this);
    place(m_rowsEdit, "rows", 34, 32, 48, 14);
    place(new QLabel(QStringLiteral("行："), this), "rowsLabel", 15, 35, 17, 8);
    m_colsEdit = new QLineEdit(this);
    place(m_colsEdit, "cols", 113, 32, 48, 14);
    place(new QLabel(QStringLiteral("列："), this), "colsLabel", 96, 35, 17, 8);

    place(new QLabel(QStringLiteral("录像保存目录："), this), "savePathLabel", 17, 97, 57, 8);
    m_savePathEdit = new QLineEdit(this);
    place(m_savePathEdit, "savePath", 72, 94, 129, 14);
    auto* browse = new QPushButton(QStringLiteral("..."), this);
    place(browse, "browse", 205, 94, 17, 14);
    // This button is not auto-default, so Enter pressed after using it still goes to OK.
    browse->setAutoDefault(false);
    connect(browse, &QPushButton::clicked, this, &COptionsDlg::OnBrowse);

    // A static picture takes its bitmap's size, not the template's.
    auto* picture = new QLabel(this);
    place(picture, "picture", 179, 29, 21, 20);
    picture->setPixmap(CameraPicture());
    // The resize after place replaces the template's 21 by 20 units with the bitmap's 32 by 32
    // pixels and keeps the template's position.
    picture->resize(32, 32);
    place(new QLabel(QStringLiteral("只有一个摄像头时使用默认的1*1布局即可!"), this), "hint", 15, 50, 152, 8);

    m_autoStartCheck = new QCheckBox(QStringLiteral("开机自动进行监控录像"), this);
    place(m_autoStartCheck, "autoStart", 17, 115, 96, 10);
    m_timeLabelCheck = new QCheckBox(QStringLiteral("录像的时候显示时间标签"), this);
    place(m_timeLabelCheck, "timeLabel", 17, 131, 104, 10);

    place(new QLabel(QStringLiteral("每段录像时长(分钟)："), this), "segmentLabel", 17, 150, 92, 8);
    m_segmentEdit = new QLineEdit(this);
    place(m_segmentEdit, "segmentMinutes", 112, 147, 48, 14);
    place(new QLabel(QStringLiteral("录像保留天数(0=不限)："), this), "keepDaysLabel", 17, 168, 92, 8);
    m_keepDaysEdit = new QLineEdit(this);
    place(m_keepDaysEdit, "keepDays", 112, 165, 48, 14);

    // Motion detection, camera by camera.
    place(new QLabel(QStringLiteral("摄像头："), this), "motionCameraLabel", 17, 208, 32, 8);
    m_motionCamera = new QComboBox(this);
    place(m_motionCamera, "motionCamera", 52, 205, 98, 14);
    // How the camera chosen above is recorded.
    place(new QLabel(QStringLiteral("录像画质："), this), "qualityLabel", 154, 208, 40, 8);
    m_qualityBox = new QComboBox(this);
    place(m_qualityBox, "quality", 194, 205, 50, 14);
    // Item data 0, 1 and 2 is the value that CameraMotion.quality holds. ShowMotionOf selects by
    // findData, so a stored value outside these selects no item.
    m_qualityBox->addItem(QStringLiteral("标准"), 0);
    m_qualityBox->addItem(QStringLiteral("高清"), 1);
    m_qualityBox->addItem(QStringLiteral("原始"), 2);
    m_motionCheck = new QCheckBox(QStringLiteral("启用动态检测"), this);
    place(m_motionCheck, "motionEnabled", 17, 224, 80, 10);
    place(new QLabel(QStringLiteral("灵敏度："), this), "sensitivityLabel", 112, 225, 32, 8);
    m_sensitivityBox = new QComboBox(this);
    place(m_sensitivityBox, "sensitivity", 146, 222, 60, 14);
    place(new QLabel(QStringLiteral("最小目标："), this), "minObjectLabel", 17, 243, 40, 8);
    m_minObjectBox = new QSpinBox(this);
    // When ShowMotionOf calls setValue, a stored value outside this range is clamped, and
    // KeepShownMotion saves the clamped value.
    m_minObjectBox->setRange(Settings::kMinObject.min, Settings::kMinObject.max);
    m_minObjectBox->setSuffix(QStringLiteral(" ‰"));
    m_minObjectBox->setToolTip(QStringLiteral("小于画面这一千分比的移动物体不算动态"));
    place(m_minObjectBox, "minObject", 60, 240, 50, 14);
    // A network camera's second, smaller stream, on which motion is detected.
    place(new QLabel(QStringLiteral("检测码流："), this), "detectStreamLabel", 114, 243, 36, 8);
    m_detectEdit = new QLineEdit(this);
    m_detectEdit->setPlaceholderText(QStringLiteral("rtsp://..."));
    m_detectEdit->setToolTip(QStringLiteral("网络摄像头的第二路（较小的）码流，动态检测用它代替录像码流"));
    place(m_detectEdit, "detectStream", 150, 240, 94, 14);
    m_areaEdit = new CDetectionAreaEdit(this);
    // Each edit in the grid sends areaShown again for the camera on show, so the owner's live cell
    // follows the drawing.
    connect(m_areaEdit, &CDetectionAreaEdit::areaChanged, this,
            [this] { emit areaShown(m_motionShown, m_areaEdit->Area()); });
    place(m_areaEdit, "motionArea", 17, 258, 136, 72);
    auto* areaHint = new QLabel(QStringLiteral("检测区域：点击或拖动格子，阴影格子不检测"), this);
    areaHint->setWordWrap(true);
    place(areaHint, "motionAreaHint", 158, 258, 86, 26);
    auto* watchAll = new QPushButton(QStringLiteral("全部检测"), this);
    place(watchAll, "motionAreaAll", 158, 292, 50, 14);
    watchAll->setAutoDefault(false);
    // A default DetectionArea replaces the grid's area; KeepShownMotion picks it up when the
    // camera changes or OK is pressed.
    connect(watchAll, &QPushButton::clicked, this, [this] {
        DetectionArea area;
        m_areaEdit->SetArea(area);
    });
    // Changing the camera saves the previous camera's controls into m_motion before the new camera
    // is shown.
    connect(m_motionCamera, qOverload<int>(&QComboBox::currentIndexChanged), this,
            [this](int index) { ShowMotionOf(index); });

    // Tab order as in the template, the two new boxes last.
    QWidget* order[] = {ok,
                        cancel,
                        m_rowsEdit,
                        m_colsEdit,
                        m_savePathEdit,
                        browse,
                        m_autoStartCheck,
                        m_timeLabelCheck,
                        m_segmentEdit,
                        m_keepDaysEdit,
                        m_motionCamera,
                        m_qualityBox,
                        m_motionCheck,
                        m_sensitivityBox,
                        m_minObjectBox,
                        m_detectEdit,
                        m_areaEdit,
                        watchAll};
    // Each widget is chained to the next one, so Tab follows the order of the array.
    for (size_t i = 1; i < std::size(order); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

bool COptionsDlg::OnInitDialog()
{
    // The prompt's count comes from CCameraDS::DeviceCount, while the motion list below comes from
    // ListDevices; the two are taken separately.
    const int devices = CCameraDS::DeviceCount();
    m_prompt = QString::asprintf("检测到您有%d个视频设备，请设置行列数：", devices);
    const Settings settings(m_configPath);
    m_rows = settings.Get(Settings::kRow);
    m_cols = settings.Get(Settings::kCol);
    // Zero rows or columns counts as unset and gives the smallest square for the device count; for
    // example, 5 devices give 3 by 3, and no devices give 1 by 1.
    if (m_rows == 0 || m_cols == 0) {
        const int side =
            devices == 0 ? 1 : static_cast<int>(std::ceil(std::sqrt(static_cast<float>(devices))));
        m_rows = side;
        m_cols = side;
    }
    m_savePath = QString::fromStdString(settings.Get(Settings::kSavePath));
    m_autoStart = settings.Get(Settings::kAuto);
    m_timeLabel = settings.Get(Settings::kTimeLabel);
    m_segmentMinutes = settings.Get(Settings::kSegmentMinutes);
    m_keepDays = settings.Get(Settings::kKeepDays);
    // UpdateData(false) copies the members just read into the controls.
    UpdateData(false);
    m_web->Load(settings);

    m_motion.clear();
    const std::vector<DeviceEntry> list = ListDevices();
    for (size_t i = 0; i < list.size(); ++i) {
        CameraMotion motion;
        // The shown name is the device name plus its 1-based position, such as name + " #2" for
        // the second device, while settings are read by the 0-based index.
        motion.name = list[i].Name() + " #" + std::to_string(i + 1);
        motion.detection = settings.Get(Settings::kMotion, int(i));
        motion.sensitivity = settings.Get(Settings::kSensitivity, int(i));
        motion.minObjectPermille = settings.Get(Settings::kMinObject, int(i));
        motion.area = DetectionArea::FromText(settings.Get(Settings::kMotionArea, int(i)));
        motion.quality = settings.Get(Settings::kQuality, int(i));
        motion.detect = settings.Get(Settings::kDetectStream, int(i));
        // Only a URL source that is not a V4L2 device counts as a network camera, and only such a
        // camera gets its detection-stream box enabled and saved.
        motion.network = !list[i].isV4l2 && list[i].source.kind == SourceSpec::Kind::Url;
        m_motion.push_back(motion);
    }
    {
        // Signals are blocked while the list is refilled, so clear and addItem do not reach
        // ShowMotionOf, and through it KeepShownMotion, before m_motionShown is reset.
        const QSignalBlocker quiet(m_motionCamera);
        m_motionCamera->clear();
        for (const CameraMotion& motion : m_motion)
            m_motionCamera->addItem(QString::fromStdString(motion.name));
    }
    // A value of -1 makes the first ShowMotionOf save nothing, because no camera's values are in
    // the controls yet.
    m_motionShown = -1;
    m_motionCamera->setEnabled(!m_motion.empty());
    m_motionCheck->setEnabled(!m_motion.empty());
    m_sensitivityBox->setEnabled(!m_motion.empty());
    m_minObjectBox->setEnabled(!m_motion.empty());
    m_areaEdit->setEnabled(!m_motion.empty());
    m_qualityBox->setEnabled(!m_motion.empty());
    // The box stays disabled until a network camera is shown; ShowMotionOf enables it camera by
    // camera.
    m_detectEdit->setEnabled(false);
    ShowMotionOf(m_motion.empty() ? -1 : 0);
    return true;
}

void COptionsDlg::KeepShownMotion()
{
    // When nothing is shown (-1) or the index is past the list, the controls belong to no camera,
    // so nothing is saved.
    if (m_motionShown < 0 || size_t(m_motionShown) >= m_motion.size())
        return;
    CameraMotion& motion = m_motion[size_t(m_motionShown)];
    // Detection is stored as 1 or 0; sensitivity and quality come from the selected item's data.
    motion.detection = m_motionCheck->isChecked() ? 1 : 0;
    motion.sensitivity = m_sensitivityBox->currentData().toInt();
    motion.minObjectPermille = m_minObjectBox->value();
    motion.area = m_areaEdit->Area();
    motion.quality = m_qualityBox->currentData().toInt();
    // A non-network camera keeps the detect text it was loaded with, since its box is disabled and
    // only showed that text.
    if (motion.network)
        motion.detect = m_detectEdit->text().trimmed().toStdString();
}

void COptionsDlg::AnnounceShownArea()
{
    // Lets the owner draw the shown camera's area once it has connected to areaShown: the first
    // ShowMotionOf ran inside the constructor, before any connection existed.
    if (m_motionShown >= 0)
        emit areaShown(m_motionShown, m_areaEdit->Area());
}

void COptionsDlg::SetCameraPicture(int deviceIndex, const QImage& picture)
{
    if (deviceIndex < 0)
        return;
    // Pictures are held by device index and the list grows as needed; for example, a picture for
    // index 3 on an empty list makes four entries, the first three of them null.
    if (m_pictures.size() <= size_t(deviceIndex))
        m_pictures.resize(size_t(deviceIndex) + 1);
    m_pictures[size_t(deviceIndex)] = picture;
    // Only the shown camera's grid is redrawn; the other cameras get their picture when
    // ShowMotionOf selects them.
    if (deviceIndex == m_motionShown)
        m_areaEdit->SetPicture(picture);
}

namespace {

// The newest snapshot camera deviceIndex took, from the recordings index; null
// when there is none (or no index).
QImage NewestSnapshot(int deviceIndex)
{
    CVideoDb index;
    // When the index is missing or will not open, the result is a null image, and the grid then
    // shows the grey field.
    if (!index.OpenReadOnly(VideoIndexPath()))
        return QImage();
    std::string newest;
    MarkQuery query;
    // Camera numbers in the index are 1-based, while device indices here are 0-based.
    query.camera = deviceIndex + 1;
    // Each row visited overwrites newest, so the last row the query yields is the one loaded.
    index.ForEachSnapshot(query, [&newest](const MarkRow& row) { newest = row.fileName; });
    return newest.empty() ? QImage() : QImage(QString::fromStdString(newest));
}

} // namespace

void COptionsDlg::ShowMotionOf(int deviceIndex)
{
    // The controls still hold the previous camera's values, so they are saved before m_motionShown
    // moves.
    KeepShownMotion();
    m_motionShown = deviceIndex;
    // The sensitivity list is rebuilt for each camera because a custom value adds an item of its
    // own; it is cleared even when no camera will be shown.
    m_sensitivityBox->clear();
    if (deviceIndex < 0 || size_t(deviceIndex) >= m_motion.size())
        return;
    const CameraMotion& motion = m_motion[size_t(deviceIndex)];
    m_motionCheck->setChecked(motion.detection == 1);
    m_qualityBox->setCurrentIndex(m_qualityBox->findData(motion.quality));
    m_detectEdit->setText(QString::fromStdString(motion.detect));
    m_detectEdit->setEnabled(motion.network);
    for (SensitivityLevel level : {SensitivityLevel::Low, SensitivityLevel::Medium, SensitivityLevel::High})
        m_sensitivityBox->addItem(QString::fromUtf8(LevelName(level)), LevelSensitivity(level));
    // For example, a hand-set value of 37 that matches no level adds an item showing 37 with data
    // 37, so that item is selected and saved back unchanged.
    if (!LevelOf(motion.sensitivity)) // a number set by hand in config.ini stays as it is
        m_sensitivityBox->addItem(QStringLiteral("自定义 %1").arg(motion.sensitivity), motion.sensitivity);
    m_sensitivityBox->setCurrentIndex(m_sensitivityBox->findData(motion.sensitivity));
    m_minObjectBox->setValue(motion.minObjectPermille);
    m_areaEdit->SetArea(motion.area);
    // The signal is emitted here because SetArea itself does not emit areaChanged.
    emit areaShown(deviceIndex, motion.area);
    // A live picture passed in from the main window comes first; otherwise the newest stored
    // snapshot is shown, or the grey field when there is none.
    if (size_t(deviceIndex) < m_pictures.size() && !m_pictures[size_t(deviceIndex)].isNull())
        m_areaEdit->SetPicture(m_pictures[size_t(deviceIndex)]);
    else
        m_areaEdit->SetPicture(NewestSnapshot(deviceIndex));
}

void COptionsDlg::ShowMessage(QMessageBox::Icon icon, const QString& text)
{
    // The caption is the product title; the box is modal and returns once it is dismissed.
    QMessageBox box(icon, QString::fromUtf8(kProductTitle), text, QMessageBox::Ok, this);
    box.exec();
}

// The framework's data exchange and its range check: a prompt, the focus on the
// box, and the member untouched.
bool COptionsDlg::ReadIntegerBox(QLineEdit* box, int& value, int min, int max)
{
    int typed = 0;
    QString prompt;
    // Text that ParseDialogInteger rejects gets the plain-integer prompt, and a parsed value
    // outside min..max gets the range prompt; for example, 0 with a range of 1 to 60.
    if (!ParseDialogInteger(box->text().toStdString(), typed)) {
        prompt = QStringLiteral("Please enter an integer.");
    } else if (typed < min || typed > max) {
        prompt = QStringLiteral("Please enter an integer between %1 and %2.").arg(min).arg(max);
    } else {
        value = typed;
        return true;
    }
    ShowMessage(QMessageBox::Warning, prompt);
    // Focus and selection go to the box with the bad value so the user can retype at once, while
    // value keeps what it held.
    box->setFocus();
    box->selectAll();
    return false;
}

bool COptionsDlg::UpdateData(bool saveAndValidate)
{
    // With false, members are copied into the controls; with true, controls are read into members,
    // stopping at the first integer box that fails.
    if (!saveAndValidate) {
        m_rowsEdit->setText(QString::number(m_rows));
        m_colsEdit->setText(QString::number(m_cols));
        m_savePathEdit->setText(m_savePath);
        m_promptLabel->setText(m_prompt);
        // The capture loop draws the label only for exactly 1; the box agrees with it.
        m_autoStartCheck->setChecked(m_autoStart == 1);
        m_timeLabelCheck->setChecked(m_timeLabel == 1);
        m_segmentEdit->setText(QString::number(m_segmentMinutes));
        m_keepDaysEdit->setText(QString::number(m_keepDays));
        return true;
    }
    // Rows and columns use ReadIntegerBox's default bounds. A failure here leaves the path, the
    // check boxes and the later boxes unread.
    if (!ReadIntegerBox(m_rowsEdit, m_rows) || !ReadIntegerBox(m_colsEdit, m_cols)) {
        return false;
    }
    m_savePath = m_savePathEdit->text();
    m_prompt = m_promptLabel->text();
    m_autoStart = m_autoStartCheck->isChecked() ? 1 : 0;
    m_timeLabel = m_timeLabelCheck->isChecked() ? 1 : 0;
    const IntKey& segment = Settings::kSegmentMinutes;
    const IntKey& keepDays = Settings::kKeepDays;
    // Segment length and days kept are checked against their settings' own bounds; when the
    // segment box fails, the days box is not read.
    return ReadIntegerBox(m_segmentEdit, m_segmentMinutes, segment.min, segment.max) &&
           ReadIntegerBox(m_keepDaysEdit, m_keepDays, keepDays.min, keepDays.max);
}

void COptionsDlg::OnClickedOk()
{
    if (!UpdateData(true)) {
        return; // the prompt was shown; nothing is stored and the dialog stays open
    }
    QString webProblem;
    // The web settings are checked before anything is stored, so a rejected web setting leaves
    // config.ini untouched.
    if (!m_web->Validate(webProblem)) {
        ShowMessage(QMessageBox::Warning, webProblem);
        return;
    }
    const Settings settings(m_configPath);
    m_web->Store(settings);
    settings.Set(Settings::kRow, m_rows);
    settings.Set(Settings::kCol, m_cols);
    // A save folder that does not exist is replaced by the default folder and stored; OnBrowse
    // stores a folder chosen in its picker itself.
    if (!PathExists(m_savePath.toStdString())) {
        m_savePath = QString::fromStdString(GetDefaultSaveFolder());
        settings.Set(Settings::kSavePath, m_savePath.toStdString());
    }
    settings.Set(Settings::kAuto, m_autoStart);
    settings.Set(Settings::kTimeLabel, m_timeLabel);
    settings.Set(Settings::kSegmentMinutes, m_segmentMinutes);
    settings.Set(Settings::kKeepDays, m_keepDays);
    // Saves the shown camera's controls, which would otherwise be kept only on the next change of
    // camera.
    KeepShownMotion();
    for (size_t i = 0; i < m_motion.size(); ++i) {
        // Only what changed: untouched cameras keep their defaults unwritten.
        if (settings.Get(Settings::kMotion, int(i)) != m_motion[i].detection)
            settings.Set(Settings::kMotion, int(i), m_motion[i].detection);
        if (settings.Get(Settings::kSensitivity, int(i)) != m_motion[i].sensitivity)
            settings.Set(Settings::kSensitivity, int(i), m_motion[i].sensitivity);
        if (settings.Get(Settings::kMinObject, int(i)) != m_motion[i].minObjectPermille)
            settings.Set(Settings::kMinObject, int(i), m_motion[i].minObjectPermille);
        // The area is compared as text, the same form in which it is stored.
        const std::string area = m_motion[i].area.ToText();
        if (settings.Get(Settings::kMotionArea, int(i)) != area)
            settings.Set(Settings::kMotionArea, int(i), area);
        if (settings.Get(Settings::kQuality, int(i)) != m_motion[i].quality)
            settings.Set(Settings::kQuality, int(i), m_motion[i].quality);
        if (settings.Get(Settings::kDetectStream, int(i)) != m_motion[i].detect)
            settings.Set(Settings::kDetectStream, int(i), m_motion[i].detect);
    }

    // A logon entry that silently failed would look like success: say so.
    const std::string entry = AutoStartEntryPath(kAutoStartName);
    if (m_autoStart == 1) {
        const std::string programDir = g_programDir.empty() ? GetProgramDir() : g_programDir; // ends in '/'
        if (!CreateAutoStartTask(kAutoStartName, GetProgramPath(), kAutoStartArgument, programDir)) {
            ShowMessage(QMessageBox::Warning,
                        QStringLiteral("无法写入开机自动启动项：\n\n%"
                                       "1\n\n开机时将不会自动进行监控录像。请检查该文件夹是否可写。")
                            .arg(QString::fromStdString(entry)));
        }
    } else if (!DeleteAutoStartTask(kAutoStartName)) {
        ShowMessage(
            QMessageBox::Warning,
            QStringLiteral("无法删除开机自动启动项：\n\n%1\n\n开机时仍会自动进行监控录像。请手动删除该文件。")
                .arg(QString::fromStdString(entry)));
    }

    // This notice follows every successful save; the dialog then closes as Accepted, which the
    // main window answers by restarting web access.
    ShowMessage(QMessageBox::Information, QStringLiteral("选项配置将在下次开始录像时生效!"));
    accept();
}

void COptionsDlg::OnBrowse()
{
    CPathDialog picker(QString::fromUtf8(kProductTitle), QStringLiteral("请选择你要保存录像的目录"),
                       m_savePath, this);
    // A DoModal result of 1 means a folder was picked; any other result leaves the path alone.
    if (picker.DoModal() != 1) {
        return;
    }
    m_savePath = picker.GetSelectedPath();
    // The path is kept ending in '/'; for example, videos becomes videos/.
    if (!m_savePath.endsWith('/')) {
        m_savePath += '/';
    }
    // The folder is stored at once, before OK, and stays stored even if the dialog is later
    // cancelled.
    Settings(m_configPath).Set(Settings::kSavePath, m_savePath.toStdString());
    UpdateData(false); // also discards rows, columns and boxes changed since the dialog opened
}
