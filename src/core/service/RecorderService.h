#pragma once

#include "capture/DeviceList.h"
#include "index/IndexWorker.h"
#include "recording/IRecordingIndex.h"
#include "recording/PictureBoard.h"
#include "recording/RecordingSession.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

// What happened to the recording folder while recording.
enum class FolderEvent
{
    Gone,         // removed (a cleanup tool, someone in a file manager)
    Replaced,     // another folder now has its name
    Recreated,    // made again: every camera goes on in a new file there
    CannotCreate, // could not be made again; tried again every second
};

// The recorder without a window: the recordings index and its worker, the
// recording run with one thread per camera, the once-a-second rule (free
// space, the recording folder still there), and the cameras of the run. The
// desktop window, an unattended `Torvane task` and any later interface are
// clients: they issue commands here and listen to the signals, which are all
// emitted on the thread the service lives on.
class RecorderWebBackend;
class WebAccess;

class RecorderService : public QObject
{
    Q_OBJECT

  public:
    struct Options
    {
        IndexWorker::Options index;                  // tests: their own video.db
        IDriveProbe* probe = nullptr;                // null: the system's drives
        std::chrono::milliseconds checkPeriod{1000}; // the free-space and folder rule
        // Seams for tests, handed to every run.
        ChannelTiming timing;
        ChannelClock* clock = nullptr;
        SourceOpenerFn openSource;
    };

    // One camera of the current (or last) run.
    struct Camera
    {
        int number = 0; // device index + 1, as in the file names
        std::string name;
    };

    explicit RecorderService(QObject* parent = nullptr);
    explicit RecorderService(Options options, QObject* parent = nullptr);
    ~RecorderService() override; // Shutdown

    // Opens the index and checks earlier runs' files, in the background, and
    // starts web access when the settings ask for it.
    void Start();
    // The [web] settings changed (the options dialog): web access follows them.
    void RestartWebAccess();
    bool IsWebAccessRunning() const;

    // A run of these devices (0-based indices in the device list, in the
    // order given), with the recording folder, label, segment length and
    // motion settings as the settings hold them now. False while a run is
    // going or ending, or with no device.
    bool StartRecording(const std::vector<int>& devices);
    // Every device of the list.
    bool StartRecordingAll();
    // Asks the run to end; runEnded follows when its files are finished.
    void StopRecording();
    // A JPEG of every camera's next frame; false when no run is going.
    bool RequestSnapshot();
    // Ends a running run and waits for its files (events are dispatched
    // meanwhile), stops the rule and writes what the index has queued.
    void Shutdown();
    // The program is ending: the free-space rule stops before the run does,
    // so that no file the stop finishes is deleted on the way out (Shutdown
    // does this first; a window that stops the run as it closes calls it
    // before).
    void EndRecycling();

    bool IsRecording() const;
    const std::vector<Camera>& Cameras() const { return m_cameras; }
    int LiveCameraCount() const;
    const std::string& RecordFolder() const { return m_recordFolder; }
    bool IsIndexFailing() const { return m_indexFailing; }

    RecordingSession& Session() { return *m_session; }
    IndexWorker& Index() { return *m_index; }

  signals:
    void runStarted();
    void runEnded();
    void cameraStateChanged(int slot, CameraState state, qint64 sinceMs);
    void writeProblem(int slot, WriteProblem problem, const QString& detail);
    void fileStarted(int slot, const QString& path);
    void fileFinished(int slot, const QString& path, RecordingEnd end);
    void snapshotSaved(int slot, const QString& path, bool saved);
    void motionChanged(int slot, bool active, qint64 startMs);
    void motionEvent(int slot, qint64 startMs, qint64 endMs);
    void folderEvent(FolderEvent event, const QString& folder);
    // The index cannot be written (its rows wait), or writes again.
    void indexStatusChanged(bool failing, const QString& detail);

  private:
    void OnTick();
    void CheckFolder();
    void RememberFolder();
    void OnIndexStatus(const IndexStatus& status); // worker thread
    void StartWebAccess();

    Options m_options;
    std::unique_ptr<IDriveProbe> m_systemProbe;
    IDriveProbe* m_probe = nullptr;
    // Outlive the index and the run, which use them.
    PictureBoard m_pictures;         // the newest pictures, for viewers outside the window
    OpenRecordings m_openRecordings; // the files being written: the writers list them, the index spares them
    std::unique_ptr<IndexWorker> m_index;
    std::unique_ptr<IRecordingIndex> m_indexSink;
    std::unique_ptr<RecordingSession> m_session;
    std::unique_ptr<RecorderWebBackend> m_webBackend;
    std::unique_ptr<WebAccess> m_web;
    QTimer m_tick;
    bool m_recyclePending = false;
    bool m_started = false;
    bool m_shutDown = false;
    bool m_recyclingEnded = false;
    bool m_indexFailing = false;
    std::string m_recordFolder;
    std::vector<Camera> m_cameras;
    // The recording folder as the run found it: a folder of the same name
    // on another inode is another folder.
    bool m_folderKnown = false;
    bool m_folderMissing = false;
    dev_t m_folderDevice = 0;
    ino_t m_folderInode = 0;
};

Q_DECLARE_METATYPE(FolderEvent)
