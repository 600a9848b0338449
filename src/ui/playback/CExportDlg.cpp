#include "playback/CExportDlg.h"

#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

namespace {

const char* const kTimeFormat = "yyyy-MM-dd HH:mm:ss";

} // namespace

CExportDlg::CExportDlg(const std::vector<std::pair<int, QString>>& cameras, int camera, int64_t fromMs,
                       int64_t toMs, const QString& path, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("导出片段"));
    m_camera = new QComboBox(this);
    for (const auto& [number, caption] : cameras) {
        m_camera->addItem(caption, number);
        if (number == camera)
            m_camera->setCurrentIndex(m_camera->count() - 1);
    }
    m_from = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(fromMs), this);
    m_to = new QDateTimeEdit(QDateTime::fromMSecsSinceEpoch(toMs), this);
    for (QDateTimeEdit* edit : {m_from, m_to}) {
        edit->setDisplayFormat(QString::fromLatin1(kTimeFormat));
        edit->setCalendarPopup(true);
    }
    m_path = new QLineEdit(path, this);
    auto* browse = new QPushButton(QStringLiteral("浏览…"), this);
    connect(browse, &QPushButton::clicked, this, &CExportDlg::Browse);
    auto* pathRow = new QHBoxLayout;
    pathRow->addWidget(m_path, 1);
    pathRow->addWidget(browse);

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
    resize(460, sizeHint().height());
}

int CExportDlg::Camera() const
{
    return m_camera->currentData().toInt();
}

int64_t CExportDlg::FromMs() const
{
    return m_from->dateTime().toMSecsSinceEpoch();
}

int64_t CExportDlg::ToMs() const
{
    return m_to->dateTime().toMSecsSinceEpoch();
}

QString CExportDlg::Path() const
{
    return m_path->text().trimmed();
}

void CExportDlg::Browse()
{
    const QString chosen = QFileDialog::getSaveFileName(this, QStringLiteral("导出片段"), Path(),
                                                        QStringLiteral("AVI 视频 (*.avi)"));
    if (!chosen.isEmpty())
        m_path->setText(chosen);
}

void CExportDlg::accept()
{
    QString problem;
    if (m_camera->count() == 0)
        problem = QStringLiteral("没有可以导出的摄像头。");
    else if (ToMs() <= FromMs())
        problem = QStringLiteral("结束时间必须晚于开始时间。");
    else if (Path().isEmpty())
        problem = QStringLiteral("请选择保存导出片段的文件。");
    if (!problem.isEmpty()) {
        QMessageBox::warning(this, windowTitle(), problem);
        return;
    }
    QDialog::accept();
}
