#pragma once

#include <QDialog>

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

class QComboBox;
class QLineEdit;

// "导出片段": which camera, from when to when, and where to. The defaults
// come from the playback window and follow the camera chosen, until the user
// types a time or a file name of their own.
//
// The times are typed as "yyyy-MM-dd HH:mm:ss" over a fixed mask: a digit
// typed replaces the digit under the cursor, so "43" typed over the minutes
// gives 43 minutes, whatever was there.
class CExportDlg : public QDialog
{
    Q_OBJECT

  public:
    struct Defaults
    {
        // The stretch offered for a camera (Unix ms).
        std::function<std::pair<int64_t, int64_t>(int camera)> range;
        // The file offered for a camera's clip from fromMs.
        std::function<QString(int camera, int64_t fromMs)> path;
    };

    static constexpr const char* kTimeFormat = "yyyy-MM-dd HH:mm:ss";

    // cameras: number and caption of each camera that may be exported.
    CExportDlg(const std::vector<std::pair<int, QString>>& cameras, int camera, Defaults defaults,
               QWidget* parent = nullptr);

    int Camera() const;
    // The times typed; -1 when a field does not hold a valid time.
    int64_t FromMs() const;
    int64_t ToMs() const;
    QString Path() const;

    QComboBox* m_camera = nullptr;
    QLineEdit* m_from = nullptr;
    QLineEdit* m_to = nullptr;
    QLineEdit* m_path = nullptr;

  public slots:
    void accept() override;

  private:
    void ApplyDefaults();
    void Browse();

    Defaults m_defaults;
    bool m_timesTyped = false;
    bool m_pathChosen = false;
};
