#pragma once

#include <QDialog>

#include <cstdint>
#include <utility>
#include <vector>

class QComboBox;
class QDateTimeEdit;
class QLineEdit;

// "导出片段": which camera, from when to when, and where to. The defaults
// come from the playback window (its selected camera and moment).
class CExportDlg : public QDialog
{
    Q_OBJECT

  public:
    // cameras: number and caption of each camera that may be exported.
    CExportDlg(const std::vector<std::pair<int, QString>>& cameras, int camera, int64_t fromMs, int64_t toMs,
               const QString& path, QWidget* parent = nullptr);

    int Camera() const;
    int64_t FromMs() const;
    int64_t ToMs() const;
    QString Path() const;

    QComboBox* m_camera = nullptr;
    QDateTimeEdit* m_from = nullptr;
    QDateTimeEdit* m_to = nullptr;
    QLineEdit* m_path = nullptr;

  public slots:
    void accept() override;

  private:
    void Browse();
};
