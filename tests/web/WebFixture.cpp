// The web server as the browser tests meet it: two cameras of a fake
// recorder (one live, one lost) and an index with a minute of real
// recordings of each, an event and a snapshot, from ten minutes ago. A
// snapshot asked for through the web is taken as the recorder takes it: a
// JPEG of every live camera's picture, listed in the index.
//
// With --service, the recorder service records two synthetic cameras (one
// falls silent) with web access on, the same index prepared beforehand.
//
//   torvane_web_fixture FOLDER PORT [--service]   (password in TORVANE_WEB_PASSWORD)
//
// Prints "listening PORT" once it serves, and stops at SIGTERM or SIGINT.
#include "FakeWebBackend.h"
#include "StampedRecording.h"
#include "WebOnLoopback.h"

#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "index/CVideoDb.h"
#include "index/IndexTypes.h"
#include "service/RecorderService.h"
#include "web/JpegEncoder.h"
#include "web/WebPassword.h"
#include "web/WebServer.h"
#include "web/WebSite.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <mutex>
#include <thread>

namespace {

constexpr int64_t kMinuteMs = 60 * 1000;

class SnapshotBackend : public FakeWebBackend
{
  public:
    explicit SnapshotBackend(std::string folder) : m_folder(std::move(folder)) {}

    bool TakeSnapshot() override
    {
        FakeWebBackend::TakeSnapshot();
        std::lock_guard<std::mutex> lock(m_mutex);
        CVideoDb db;
        if (!db.Open(m_folder + "video.db"))
            return false;
        bool taken = false;
        for (const WebCamera& camera : Cameras()) {
            const WebPicture picture = LatestPicture(camera.number);
            std::string jpeg;
            if (camera.link != CameraLink::Live || !picture.frame ||
                !m_encoder.Encode(picture.frame.get(), 0, 0, jpeg))
                continue;
            const int64_t nowMs = NowUnixMs();
            const std::string path =
                m_folder + "snapshot-" + std::to_string(camera.number) + "-" + std::to_string(nowMs) + ".jpg";
            std::ofstream(path, std::ios::binary) << jpeg;
            taken = db.AddSnapshot(camera.number, nowMs, path) || taken;
        }
        db.Close();
        return taken;
    }

  private:
    const std::string m_folder;
    std::mutex m_mutex;
    JpegEncoder m_encoder;
};

bool Record(CVideoDb& db, const std::string& folder, int camera, int64_t startMs)
{
    const std::string path =
        folder + QDateTime::fromMSecsSinceEpoch(startMs).toString("[yyyyMMddHHmmss]").toStdString() + "#" +
        std::to_string(camera) + ".avi";
    std::vector<int64_t> written;
    for (int64_t slot = 0; slot < 25 * 60; ++slot)
        written.push_back(slot);
    return WriteStampedAvi(path, written, WrittenAs::Complete) && db.AddRecording(path, camera, startMs) &&
           db.FinishRecording(path, startMs + kMinuteMs, int64_t(written.size()), 0, RecordingEnd::Clean) &&
           (camera != 1 || db.AddEvent(camera, startMs + 10'000, startMs + 15'000, path));
}

// The recordings, event and snapshot from ten minutes ago, in folder's video.db.
bool MakeIndex(const std::string& folder, int64_t startMs)
{
    CVideoDb db;
    if (!db.Open(folder + "video.db") || db.EnsureSchema() != CVideoDb::SchemaResult::Ready ||
        !Record(db, folder, 1, startMs) || !Record(db, folder, 2, startMs)) {
        std::cerr << "cannot make the recordings in " << folder << "\n";
        return false;
    }
    FakeWebBackend pictures;
    pictures.SetCameras({{1, "", CameraLink::Live, false}});
    std::string jpeg;
    JpegEncoder encoder;
    if (encoder.Encode(pictures.LatestPicture(1).frame.get(), 0, 0, jpeg)) {
        std::ofstream(folder + "snapshot.jpg", std::ios::binary) << jpeg;
        db.AddSnapshot(1, startMs + 20'000, folder + "snapshot.jpg");
    }
    db.Close();
    return true;
}

// Signals are taken by sigwait, never by a handler.
sigset_t BlockStopSignals()
{
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    return stop;
}

// The recorder service itself records two synthetic cameras (the second
// falls silent after a second, as an unplugged camera) with web access on,
// as "Torvane task" runs it.
int RunService(int argc, char* argv[], const std::string& folder, int port, int64_t startMs)
{
    const sigset_t stop = BlockStopSignals();
    QCoreApplication app(argc, argv);
    g_programDir = folder;
    g_configPath = folder + "config.ini";
    const std::string recordings = folder + "rec/";
    QDir().mkpath(QString::fromStdString(recordings));
    const Settings settings;
    settings.Set(Settings::kSavePath, recordings);
    EnableWebOnLoopback(port, std::getenv("TORVANE_WEB_PASSWORD"));
    // No motion events of its own beside the prepared one.
    settings.Set(Settings::kMotion, 0, 0);
    setenv("TORVANE_SOURCES", "pattern;pattern,stall=25", 1);
    setenv("TORVANE_NO_V4L2", "1", 1);
    if (!MakeIndex(folder, startMs))
        return 1;

    RecorderService::Options options;
    options.index.dbPath = folder + "video.db";
    RecorderService service(options);
    service.Start();
    if (!service.IsWebAccessRunning() || !service.StartRecordingAll()) {
        std::cerr << "the recorder or its web access did not start\n";
        return 1;
    }
    std::thread waiter([stop] {
        int signal = 0;
        sigwait(&stop, &signal);
        QMetaObject::invokeMethod(
            qApp, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    std::cout << "listening " << port << std::endl;
    app.exec();
    waiter.join();
    service.Shutdown();
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc < 3 || !std::getenv("TORVANE_WEB_PASSWORD")) {
        std::cerr << "usage: TORVANE_WEB_PASSWORD=... torvane_web_fixture FOLDER PORT [--service]\n";
        return 2;
    }
    const std::string folder = std::string(argv[1]) + "/";
    const int64_t startMs = (NowUnixMs() - 10 * kMinuteMs) / 1000 * 1000;
    if (argc > 3 && std::string(argv[3]) == "--service")
        return RunService(argc, argv, folder, std::atoi(argv[2]), startMs);

    SnapshotBackend backend(folder);
    backend.SetCameras({{1, "门口", CameraLink::Live, false}, {2, "后院", CameraLink::Lost, false}});
    WebStatus status;
    status.recording = true;
    status.freeBytes = 12LL << 30;
    status.lastEventCamera = 1;
    status.lastEventMs = startMs + 10'000;
    backend.SetStatus(status);
    backend.SetIndexPath(folder + "video.db");
    if (!MakeIndex(folder, startMs))
        return 1;
    const sigset_t stop = BlockStopSignals();

    const std::string hash = HashWebPassword(std::getenv("TORVANE_WEB_PASSWORD"));
    WebSite::Options options;
    options.passwordHash = [hash] { return hash; };
    WebSite site(backend, options);
    WebServer server(site);
    WebServerConfig config;
    config.address = "127.0.0.1";
    config.port = std::atoi(argv[2]);
    std::string error;
    if (!server.Start(config, error)) {
        std::cerr << error << "\n";
        return 1;
    }
    std::cout << "listening " << server.Port() << std::endl;
    int signal = 0;
    sigwait(&stop, &signal);
    server.Stop();
    return 0;
}
