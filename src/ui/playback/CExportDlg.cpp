/*
 * Builds the export dialog: a camera combo whose item data is the camera number, two masked time
 * fields and a file field with a browse button. The times and file name come from the caller's
 * Defaults callbacks and are refilled by ApplyDefaults on each camera change, until the user edits
 * a time (m_timesTyped) or picks a file (m_pathChosen); neither flag is ever cleared. Times travel
 * as kTimeFormat text and are read back by ParseTime, so FromMs and ToMs follow what the fields
 * show.
 */
#include "playback/CExportDlg.h"

#include <QComboBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Local time, since fromMSecsSinceEpoch gives a local QDateTime; the format drops the
// milliseconds.
QString TimeText(int64_t ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QString::fromLatin1(CExportDlg::kTimeFormat));
}

// Reads the text with the same format; -1 for anything the format does not accept, such as a
// partly filled mask or a day that does not exist.
int64_t ParseTime(const QString& text)
{
    const QDateTime time = QDateTime::fromString(text, QString::fromLatin1(CExportDlg::kTimeFormat));
    return time.isValid() ? time.toMSecsSinceEpoch() : -1;
}

QLineEdit* NewTimeField(QWidget* parent)
{
    auto* field = new QLineEdit(parent);
    // Digits only, in place: typing overwrites, the separators stay.
    field->setInputMask(QStringLiteral("9999-99-99 99:99:99;_"));
    // Wide enough for a full time in the field's font, plus 16 pixels.
    field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QStringLiteral("0000-00-00 00:00:00")) +
                           16);
    return field;
}

} // namespace

// The camera whose number equals camera becomes current; if none matches, the first entry stays
// current, because addItem makes the first item of an empty combo current.
CExportDlg::CExportDlg(const std::vector<std::pair<int, QString>>& cameras, int camera, Defaults defaults,
                       QWidget* parent)
    : QDialog(parent), m_defaults(std::move(defaults))
{
    setWindowTitle(QStringLiteral("导出片段"));
    m_camera = new QComboBox(this);
    for (const auto& [number, caption] : cameras) {
        m_camera->addItem(caption, number);
        if (number == camera)
            m_camera->setCurrentIndex(m_camera->count() - 1);
    }
    m_from = NewTimeField(this);
    m_to = NewTimeField(this);
    m_path = new QLineEdit(this);
    auto* browse = new QPushButton(QStringLiteral("浏览…"), this);
    connect(browse, &QPushButton::clicked, this, &CExportDlg::Browse);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);
    // Called by hand here, because the currentIndexChanged connection below is made only after the
    // combo is filled, so filling it did not call ApplyDefaults.
    ApplyDefaults();

    // What the user types is theirs; a new camera then changes nothing else.
    for (QLineEdit* time : {m_from, m_to})
        connect(time, &QLineEdit::textEdited, this, [this] { m_timesTyped = true; });
    // textEdited fires only for the user's own edits, not for setText, so the defaults written by
    // ApplyDefaults never set these flags.
    connect(m_path, &QLineEdit::textEdited, this, [this] { m_pathChosen = true; });
    connect(m_camera, &QComboBox::currentIndexChanged, this, &CExportDlg::ApplyDefaults);
    // The default name carries the start: it follows a start typed.
    connect(m_from, &QLineEdit::textChanged, this, [this] {
        // Connected after ApplyDefaults, so it fires only for later changes; when a camera change
        // rewrites the start, this sets the path and ApplyDefaults then sets the same path again.
        if (!m_pathChosen && m_defaults.path && FromMs() >= 0)
            m_path->setText(m_defaults.path(Camera(), FromMs()));
    });

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("摄像头："), m_camera);
    form->addRow(QStringLiteral("开始时间："), m_from);
    form->addRow(QStringLiteral("结束时间："), m_to);
    form->addRow(QStringLiteral("保存到："), pathRow);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("导出"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    connect(buttons, &QDialogButtonBox::accepted, this, &CExportDlg::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &CExportDlg::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    // 520 pixels wide, at the layout's own height.
    resize(520, sizeHint().height());
}

// With an empty combo Camera() has no number to give, so nothing is filled. The path is set after
// the times, so it uses the start just written, and only when that start parses.
void CExportDlg::ApplyDefaults()
{
    if (m_camera->count() == 0)
        return;
    if (!m_timesTyped && m_defaults.range) {
        const auto [from, to] = m_defaults.range(Camera());
        m_from->setText(TimeText(from));
        m_to->setText(TimeText(to));
    }
    if (!m_pathChosen && m_defaults.path && FromMs() >= 0)
        m_path->setText(m_defaults.path(Camera(), FromMs()));
}

int CExportDlg::Camera() const
{
    return m_camera->currentData().toInt();
}

int64_t CExportDlg::FromMs() const
{
    return ParseTime(m_from->text());
}

int64_t CExportDlg::ToMs() const
{
    return ParseTime(m_to->text());
}

QString CExportDlg::Path() const
{
    return m_path->text().trimmed();
}

void CExportDlg::Browse()
{
    // The filter offered follows the current file's suffix: MP4 for .mp4 in any letter case, AVI
    // for anything else, an empty path included.
    const bool mp4 = QFileInfo(Path()).suffix().compare(QLatin1String("mp4"), Qt::CaseInsensitive) == 0;
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出片段"), Path(),
                                                        mp4 ? QStringLiteral("MP4 视频 (*.mp4)")
                                                            : QStringLiteral("AVI 视频 (*.avi)"));
    // A cancelled file dialog returns an empty name and leaves the field and m_pathChosen as they
    // were.
    if (!chosen.isEmpty()) {
        m_path->setText(chosen);
        m_pathChosen = true;
    }
}

// The checks run in order and only the first failure is reported; the field at fault gets focus,
// except in the no-camera case, which has none. An end equal to the start is rejected too. Only
// when all pass does QDialog::accept close the dialog as Accepted.
void CExportDlg::accept()
{
    QString problem;
    QLineEdit* wrong = nullptr;
    if (m_camera->count() == 0) {
        problem = QStringLiteral("没有可以导出的摄像头。");
    } else if (FromMs() < 0) {
        problem =
            QStringLiteral("开始时间“%1”不是有效的时间，请按 年-月-日 时:分:秒 填写。").arg(m_from->text());
        wrong = m_from;
    } else if (ToMs() < 0) {
        problem =
            QStringLiteral("结束时间“%1”不是有效的时间，请按 年-月-日 时:分:秒 填写。").arg(m_to->text());
        wrong = m_to;
    } else if (ToMs() <= FromMs()) {
        problem = QStringLiteral("结束时间 %1 不晚于开始时间 %2：请把结束时间改到开始时间之后。")
                      .arg(m_to->text(), m_from->text());
        wrong = m_to;
    } else if (Path().isEmpty()) {
        problem = QStringLiteral("请选择保存导出片段的文件。");
        wrong = m_path;
    }
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), problem);
        if (wrong)
            wrong->setFocus();
        return;
    }
    QDialog::accept();
}
