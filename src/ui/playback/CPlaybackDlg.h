#pragma once

#include "playback/ClipExporter.h"
#include "playback/PlaybackGroup.h"
#include "playback/RecordingCatalog.h"

#include <QDate>
#include <QFutureWatcher>
#include <QTimer>
#include <QWidget>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CDayCalendar;
class CExportDlg;
class CTimelineWidget;
class CVideoView;
class QCheckBox;
class QComboBox;
class QGridLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

// "录像回放": finds and plays what the cameras recorded, from the recordings
// index. A camera list (tick up to four to watch them side by side), a
// calendar marking the days with recordings, the day's timeline per camera,
// the list of motion events, and the players' controls. Not modal; several
// may be open, also while recording goes on (the index is re-read every few
// seconds).
class CPlaybackDlg : public QWidget
{
    Q_OBJECT

  public:
    static constexpr int kTickMs = 15;
    static constexpr int kRefreshMs = 5000;
    static constexpr int64_t kJumpMs = 10000;

    // dbPath: the recordings index; empty: the program's video.db.
    explicit CPlaybackDlg(QWidget* parent = nullptr, const std::string& dbPath = {});
    ~CPlaybackDlg() override;

    // Reads the index again: cameras, marked days, the day's rows and files.
    void Refresh();
    // Shows a day: its timeline, its events, and its first recording.
    void SelectDay(const QDate& day);
    QDate Day() const { return m_day; }
    // The cameras watched (at most four, in list order).
    void SetShownCameras(const std::vector<int>& cameras);
    std::vector<int> ShownCameras() const;
    void SelectCamera(int camera);
    int SelectedCamera() const { return m_selectedCamera; }

    void SeekTo(int64_t ms);
    void TogglePlay();
    void StepForward();
    void StepBackward();
    void JumpBy(int64_t ms);
    void Faster();
    void Slower();
    void GoToDayStart();
    void GoToDayEnd();
    // The start of the day's latest recording (the last stretch the cameras
    // watched recorded without a break), where every camera that recorded
    // then shows a picture.
    void GoToLatestRecording();
    void SetEventsOnly(bool on);

    // "保存图片": the selected camera's picture as a JPEG file. False (and the
    // user told why) when there is none or it cannot be written.
    bool SavePicture(const QString& path);
    // "导出片段" without its dialog: starts the export on a worker thread (the
    // window goes on playing; the export button cancels) and, when it is
    // done, tells the user the outcome and emits exportFinished. False when
    // an export is running already.
    bool StartExport(int camera, int64_t fromMs, int64_t toMs, const QString& path);
    bool IsExporting() const { return m_export != nullptr; }
    const ExportResult& LastExport() const { return m_lastExport; }
    // The export dialog's default stretch for a camera: from the moment shown
    // (or the nearest recording) for a minute, within what was recorded.
    std::pair<int64_t, int64_t> DefaultExportRange(int camera) const;
    // The export dialog "导出片段" opens, filled with those defaults for the
    // selected camera.
    std::unique_ptr<CExportDlg> MakeExportDialog();

    // Presents the moment the clock is at (called by the tick timer).
    void Tick();

    PlaybackGroup& Group() { return m_group; }
    const std::vector<CVideoView*>& Views() const { return m_views; }
    QString StatusText() const;
    QString TimeText() const;

    CDayCalendar* m_calendar = nullptr;
    CTimelineWidget* m_timeline = nullptr;
    QListWidget* m_cameraList = nullptr;
    QListWidget* m_eventList = nullptr;
    QComboBox* m_eventCamera = nullptr; // the cameras whose events are listed
    QCheckBox* m_eventsOnly = nullptr;
    QCheckBox* m_personOnly = nullptr; // the list (and the events played) only those with a person
    QPushButton* m_playButton = nullptr;
    QComboBox* m_speed = nullptr;
    QPushButton* m_saveButton = nullptr;
    QPushButton* m_exportButton = nullptr;

  signals:
    void exportFinished();
    // A snapshot of a picture was saved ("保存图片"); the main window shows the word too.
    void pictureSaved(const QString& path);

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void BuildLayout();
    void BindKeys();
    void FillCameraList(const std::vector<int>& cameras);
    QString Caption(int camera) const;
    void OnCameraItemChanged(QListWidgetItem* item);
    void ApplyShownCameras();
    void ReloadDay(bool keepView);
    void UpdateMarkedDays();
    void UpdateEvents();
    void FillEventCameras(const std::vector<int>& shown);
    // The day's recorded stretch across the timeline.
    void ZoomToRecordings();
    // ms moved on to the latest start of the cameras watched that begin
    // recording just after ms, so that none of them starts on "无录像".
    int64_t AlignedStart(int64_t ms) const;
    std::vector<RecordingFile> FilesOf(int camera);
    void ShowStatus(const QString& text);
    void UpdatePlayButton();
    void ShowSpeed();
    void EnsureTicking();
    void OnSavePicture();
    void OnExport();
    void FinishExport(const QString& path);
    int64_t DayStartMs() const;

    std::string m_dbPath;
    RecordingCatalog m_catalog;
    PlaybackGroup m_group;
    std::vector<std::string> m_deviceNames; // by device index, when the program started
    std::vector<int> m_cameras;             // in the list, ascending
    QDate m_day;
    int m_selectedCamera = 0;
    std::vector<TimeMark> m_events; // of the day, of the cameras watched and listed
    bool m_fillingList = false;
    QFutureWatcher<ExportResult>* m_export = nullptr; // the export running, if any
    ExportResult m_lastExport;

    QGridLayout* m_grid = nullptr;
    std::vector<CVideoView*> m_views;
    QLabel* m_time = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_tick;
    QTimer m_refresh;
    int64_t m_lastPositionMs = -1;
};
