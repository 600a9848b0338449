#pragma once

#include "motion/MotionSettings.h"

#include <QDialog>
#include <QImage>
#include <QMessageBox>
#include <QString>

#include <climits>
#include <string>
#include <vector>

class CDetectionAreaEdit;
class QCheckBox;
class QComboBox;
class QSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class WebAccessGroup;

// The options dialog: preview grid, recording folder, start at logon, the time
// label, the length of each recording file and how long recordings are kept. It reads config.ini when
// constructed and writes it itself; nothing it stores affects a run in progress.
class COptionsDlg : public QDialog
{
    Q_OBJECT

  public:
    enum ControlId
    {
        IDC_ROWS = 1007,
        IDC_COLS = 1008,
        IDC_SAVEPATH = 1010,
        IDC_BROWSE = 1011,
        IDC_PICTURE = 1013,
        IDC_AUTOSTART = 1014,
        IDC_TIMELABEL = 1015,
        IDC_PROMPT = 1017,
        IDC_SEGMENT = 1018,
        IDC_KEEPDAYS = 1019,
    };

    // Builds the controls and loads them from config.ini (OnInitDialog).
    explicit COptionsDlg(QWidget* parent = nullptr);

    // Task name of the logon entry and the argument that makes a start record at once.
    static constexpr const char* kAutoStartName = "Torvane";
    static constexpr const char* kAutoStartArgument = "task";

    std::string m_configPath;
    QString m_prompt;
    int m_rows = 0;
    int m_cols = 0;
    QString m_savePath;
    int m_autoStart = 0;
    int m_timeLabel = 0;
    int m_segmentMinutes = 0;
    int m_keepDays = 0;
    // Motion detection of each listed camera, by device index, as shown.
    struct CameraMotion
    {
        std::string name; // "Name #n"
        int detection = 1;
        int sensitivity = 50;
        int minObjectPermille = MotionSettings::kDefaultObjectPermille;
        DetectionArea area;
        int quality = 0;      // how it is recorded (Settings::kQuality)
        std::string detect;   // second stream for detection (Settings::kDetectStream)
        bool network = false; // a network camera: the only kind with a second stream
    };
    std::vector<CameraMotion> m_motion;

    // The picture of camera deviceIndex to paint its detection area over. A
    // camera without one shows its newest snapshot from the recordings index.
    void SetCameraPicture(int deviceIndex, const QImage& picture);
    // Says areaShown for the camera shown now (a listener connected late).
    void AnnounceShownArea();

  signals:
    // The detection area shown for camera deviceIndex, as painted so far
    // (the window draws it over that camera's live cell meanwhile).
    void areaShown(int deviceIndex, const DetectionArea& area);

  protected:
    bool OnInitDialog();
    // Members -> controls, or (saveAndValidate) controls -> members in binding
    // order, stopping at a box that holds no integer, after the prompt.
    bool UpdateData(bool saveAndValidate);

  private:
    void OnClickedOk();
    void OnBrowse();
    void CreateControls();
    // The motion controls show camera deviceIndex (after keeping what they showed).
    void ShowMotionOf(int deviceIndex);
    void KeepShownMotion();
    bool ReadIntegerBox(QLineEdit* box, int& value, int min = INT_MIN, int max = INT_MAX);
    void ShowMessage(QMessageBox::Icon icon, const QString& text);

    QLabel* m_promptLabel = nullptr;
    QLineEdit* m_rowsEdit = nullptr;
    QLineEdit* m_colsEdit = nullptr;
    QLineEdit* m_savePathEdit = nullptr;
    QCheckBox* m_autoStartCheck = nullptr;
    QCheckBox* m_timeLabelCheck = nullptr;
    QLineEdit* m_segmentEdit = nullptr;
    QLineEdit* m_keepDaysEdit = nullptr;
    QComboBox* m_motionCamera = nullptr;
    QCheckBox* m_motionCheck = nullptr;
    QComboBox* m_sensitivityBox = nullptr;
    QSpinBox* m_minObjectBox = nullptr;
    CDetectionAreaEdit* m_areaEdit = nullptr;
    std::vector<QImage> m_pictures; // by device index; null: none handed in
    int m_motionShown = -1;         // device index whose settings the controls show
    WebAccessGroup* m_web = nullptr;
    QComboBox* m_qualityBox = nullptr; // 录像画质 of the camera shown
    QLineEdit* m_detectEdit = nullptr; // its 检测码流
};
