// The web server beside the real recorder: RecorderService records 16
// synthetic cameras (标准: 320 x 240 XVID at 25 frames a second, motion
// detection on, as the settings give them) into a scratch folder with web
// access on, and in turns
//  - nobody watches (the recorder alone),
//  - 4 clients each watch all 16 cameras live (MJPEG at 320 x 240) while a
//    fifth plays a recording back at 4x,
// and at the end, for as long each, nobody watches and then one viewer stops
// reading. Printed per turn: the distinct pictures per second each camera's
// recording holds (read back from the frame stamps the synthetic camera
// draws), the process's CPU, and what the viewers received; then the medians
// over the turns, the CPU the server costs per viewer-stream (turns with
// viewers against turns without, in the same run), and the resident memory
// without a viewer and with the stalled one.
//
//   bench_web_service [--seconds S] [--repeat R] [--stall S] [--cameras N]
//
// The viewers run in a child process (this program with --viewers), so the
// CPU counted is the recorder's and its server's only.

#include "CpuTime.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "RecordingChecks.h"
#include "StampedRecording.h"
#include "Statistics.h"
#include "TempDir.h"
#include "WebOnLoopback.h"

#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "index/CVideoDb.h"
#include "index/IndexTypes.h"
#include "service/RecorderService.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_seconds = 10;
int g_repeat = 3;
int g_stallSeconds = 60;
int g_cameras = 16;
constexpr int kLiveClients = 4;
constexpr int kPlaybackSpeed = 4;
const char* const kPassword = "benchmark password";

long ResidentKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// Lets the recorder's events run for ms.
void Pump(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The viewers' process: one thread per stream, each reading for seconds;
// prints the pictures each received, in order. Each client (a phone, a PC)
// has an address of its own: streams/client consecutive targets share one.
int RunViewers(int argc, char* argv[])
{
    const int port = std::atoi(argv[2]);
    const std::string cookie = argv[3];
    const int seconds = std::atoi(argv[4]);
    const size_t perClient = size_t(std::max(1, std::atoi(argv[5])));
    std::vector<std::string> targets(argv + 6, argv + argc);
    std::vector<long> counts(targets.size());
    std::vector<std::thread> viewers;
    for (size_t i = 0; i < targets.size(); ++i) {
        viewers.emplace_back([&, i] {
            counts[i] = CountStreamParts(
                port, RequestText("GET", targets[i], "Cookie: torvane_session=" + cookie + "\r\n"),
                "torvanepicture", seconds, "127.0.0." + std::to_string(11 + i / perClient));
        });
    }
    for (auto& viewer : viewers)
        viewer.join();
    for (long count : counts)
        std::printf("%ld\n", count);
    return 0;
}

struct Turn
{
    std::string name;
    int64_t fromMs = 0; // wall clock, as the cameras stamp their pictures
    int64_t toMs = 0;
    double cpuPercent = 0;
    std::vector<long> pictures; // per stream; the playback stream last
    std::vector<double> fps;    // per camera, filled in after the run
    int64_t longestGapMs = 0;   // between two recorded pictures of a camera
};

Turn Measure(const std::string& name, int port, const std::string& cookie,
             const std::vector<std::string>& targets)
{
    Turn turn;
    turn.name = name;
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    turn.fromMs = NowUnixMs();
    if (targets.empty()) {
        Pump(g_seconds * 1000);
    } else {
        QProcess viewers;
        QStringList arguments{"--viewers", QString::number(port), QString::fromStdString(cookie),
                              QString::number(g_seconds), QString::number(g_cameras)};
        for (const std::string& target : targets)
            arguments << QString::fromStdString(target);
        QEventLoop loop;
        QObject::connect(&viewers, &QProcess::finished, &loop, &QEventLoop::quit);
        QObject::connect(&viewers, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
        viewers.start(QCoreApplication::applicationFilePath(), arguments);
        QTimer::singleShot((g_seconds + 30) * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        for (const QByteArray& line : viewers.readAllStandardOutput().split('\n')) {
            if (!line.isEmpty())
                turn.pictures.push_back(line.toLong());
        }
    }
    turn.toMs = NowUnixMs();
    turn.cpuPercent = 100.0 * (CpuSeconds(RUSAGE_SELF) - cpuBefore) / ((turn.toMs - turn.fromMs) / 1000.0);
    return turn;
}

double Least(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

void PrintTurn(const Turn& turn, size_t liveStreams)
{
    const double seconds = (turn.toMs - turn.fromMs) / 1000.0;
    std::printf(
        "%-16s  CPU %6.1f %%  recorded fps per camera: least %5.1f, median %5.1f (longest gap %4lld ms)",
        turn.name.c_str(), turn.cpuPercent, Least(turn.fps), Median(turn.fps),
        static_cast<long long>(turn.longestGapMs));
    if (turn.pictures.size() > liveStreams) {
        std::vector<double> live;
        for (size_t i = 0; i < liveStreams; ++i)
            live.push_back(turn.pictures[i] / seconds);
        std::printf("  live pictures/s per stream: least %5.1f, median %5.1f  playback %5.1f/s", Least(live),
                    Median(live), turn.pictures.back() / seconds);
    }
    std::printf("\n");
}

} // namespace

int main(int argc, char* argv[])
{
    if (argc >= 6 && !std::strcmp(argv[1], "--viewers"))
        return RunViewers(argc, argv);
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            g_seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            g_repeat = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--stall"))
            g_stallSeconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--cameras"))
            g_cameras = std::atoi(argv[i + 1]);
    }
    QCoreApplication app(argc, argv);
    // The recorder's log lines would come between the figures.
    TempDir dir;
    const int log = open(dir.file("stderr.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(log, STDERR_FILENO);

    g_programDir = dir.path();
    g_configPath = dir.file("config.ini");
    const std::string folder = dir.path() + "rec/";
    const std::string earlier = dir.path() + "earlier/";
    QDir().mkpath(QString::fromStdString(folder));
    QDir().mkpath(QString::fromStdString(earlier));
    const int port = FreeLoopbackPort();
    Settings().Set(Settings::kSavePath, folder);
    EnableWebOnLoopback(port, kPassword);

    // Three minutes recorded earlier by camera 1 (stamped noise, as a
    // webcam's), for the viewer that plays back at 4x.
    const std::string dbPath = dir.file("video.db");
    const int64_t playbackMs = (NowUnixMs() - 30 * 60 * 1000) / 1000 * 1000;
    {
        CVideoDb db;
        const std::string path =
            earlier + QDateTime::fromMSecsSinceEpoch(playbackMs).toString("[yyyyMMddHHmmss]").toStdString() +
            "#1.avi";
        std::vector<int64_t> written;
        for (int64_t slot = 0; slot < 25 * 180; ++slot)
            written.push_back(slot);
        if (!WriteStampedAvi(path, written, WrittenAs::Complete) || !db.Open(dbPath) ||
            db.EnsureSchema() != CVideoDb::SchemaResult::Ready || !db.AddRecording(path, 1, playbackMs) ||
            !db.FinishRecording(path, playbackMs + 180'000, int64_t(written.size()), 0,
                                RecordingEnd::Clean)) {
            std::printf("cannot write the earlier recording\n");
            return 1;
        }
        db.Close();
    }

    std::string sources;
    for (int n = 0; n < g_cameras; ++n)
        sources += n ? ";pattern" : "pattern";
    setenv("TORVANE_SOURCES", sources.c_str(), 1);
    setenv("TORVANE_NO_V4L2", "1", 1);

    RecorderService::Options options;
    options.index.dbPath = dbPath;
    RecorderService service(options);
    QSignalSpy started(&service, &RecorderService::fileStarted);
    service.Start();
    if (!service.IsWebAccessRunning() || !service.StartRecordingAll()) {
        std::printf("the recorder or its web access did not start (see %s)\n",
                    dir.file("stderr.log").c_str());
        return 1;
    }
    for (int waited = 0; started.count() < g_cameras && waited < 200; ++waited)
        Pump(100);
    Pump(3000); // every camera past its first second

    const RawResponse login =
        Exchange(port, RequestText("POST", "/login", {}, "password=benchmark+password"));
    const std::string setCookie = login.Header("set-cookie");
    const size_t at = setCookie.find('=');
    const std::string cookie = at == std::string::npos ? "" : setCookie.substr(at + 1, 64);
    if (login.status != 303 || cookie.size() != 64) {
        std::printf("log-in failed: %d\n", login.status);
        return 1;
    }

    std::vector<std::string> viewerTargets;
    for (int c = 0; c < kLiveClients; ++c) {
        for (int n = 1; n <= g_cameras; ++n)
            viewerTargets.push_back("/live/" + std::to_string(n) + ".mjpg?w=320&h=240");
    }
    const size_t liveStreams = viewerTargets.size();
    viewerTargets.push_back("/playback/1.mjpg?t=" + std::to_string(playbackMs) +
                            "&speed=" + std::to_string(kPlaybackSpeed) + "&w=320&h=240");

    std::printf(
        "%d cameras recording (pattern, 320x240 XVID 25 fps, motion detection on); viewers: %d clients x "
        "%d live at 320x240 + 1 playback at %dx; %d s per turn, %d turns each, %u cores\n",
        g_cameras, kLiveClients, g_cameras, kPlaybackSpeed, g_seconds, g_repeat,
        std::thread::hardware_concurrency());
    std::vector<Turn> turns;
    for (int r = 1; r <= g_repeat; ++r) {
        turns.push_back(Measure("alone " + std::to_string(r), port, cookie, {}));
        turns.push_back(Measure("viewers " + std::to_string(r), port, cookie, viewerTargets));
    }

    // Resident memory over g_stallSeconds without a viewer, then as long with
    // one that stops reading (a small receive window, nothing read): what
    // the recorder's memory does by itself, and what the stalled viewer adds.
    auto watchMemory = [&](const std::string& name, bool stalledViewer, std::vector<long>& resident) {
        Turn turn;
        turn.name = name;
        resident.push_back(ResidentKiB());
        const double cpuBefore = CpuSeconds(RUSAGE_SELF);
        turn.fromMs = NowUnixMs();
        const int fd = stalledViewer ? ConnectLoopback(port, "127.0.0.1", 4096) : -1;
        if (fd >= 0)
            SendAll(fd, RequestText("GET", "/live/1.mjpg?w=320&h=240",
                                    "Cookie: torvane_session=" + cookie + "\r\n"));
        for (int s = 0; s < g_stallSeconds; ++s) {
            Pump(1000);
            resident.push_back(ResidentKiB());
        }
        turn.toMs = NowUnixMs();
        turn.cpuPercent =
            100.0 * (CpuSeconds(RUSAGE_SELF) - cpuBefore) / ((turn.toMs - turn.fromMs) / 1000.0);
        if (fd >= 0)
            close(fd);
        return turn;
    };
    std::vector<long> residentAlone, resident;
    Turn quiet = watchMemory("alone, long", false, residentAlone);
    Turn stall = watchMemory("stalled viewer", true, resident);
    Pump(2000); // the turn's last pictures reach their files
    service.Shutdown();

    // Every camera's recorded pictures, by their stamps.
    QDir recorded(QString::fromStdString(folder));
    std::vector<Turn*> all{&quiet, &stall};
    for (Turn& turn : turns)
        all.push_back(&turn);
    for (int n = 1; n <= g_cameras; ++n) {
        std::vector<int64_t> stamps;
        for (const QString& file :
             recorded.entryList({QString("*#%1.avi").arg(n)}, QDir::Files, QDir::Name)) {
            const std::vector<int64_t> more = StampTimes(recorded.filePath(file).toStdString());
            stamps.insert(stamps.end(), more.begin(), more.end());
        }
        std::sort(stamps.begin(), stamps.end());
        stamps.erase(std::unique(stamps.begin(), stamps.end()), stamps.end());
        for (Turn* turn : all) {
            turn->fps.push_back(DistinctFps(stamps, turn->fromMs, turn->toMs));
            for (size_t k = 1; k < stamps.size(); ++k) {
                if (stamps[k - 1] >= turn->fromMs && stamps[k] < turn->toMs)
                    turn->longestGapMs = std::max(turn->longestGapMs, stamps[k] - stamps[k - 1]);
            }
        }
    }

    std::vector<double> cpuAlone, cpuViewers, leastAlone, leastViewers, medianViewers, livePerStream,
        playback;
    for (const Turn& turn : turns) {
        PrintTurn(turn, liveStreams);
        const bool viewers = !turn.pictures.empty();
        (viewers ? cpuViewers : cpuAlone).push_back(turn.cpuPercent);
        (viewers ? leastViewers : leastAlone).push_back(Least(turn.fps));
        if (viewers) {
            medianViewers.push_back(Median(turn.fps));
            const double seconds = (turn.toMs - turn.fromMs) / 1000.0;
            long total = 0;
            for (size_t i = 0; i < liveStreams && i < turn.pictures.size(); ++i)
                total += turn.pictures[i];
            livePerStream.push_back(total / double(liveStreams) / seconds);
            playback.push_back(turn.pictures.size() > liveStreams ? turn.pictures.back() / seconds : 0);
        }
    }
    PrintTurn(quiet, liveStreams);
    PrintTurn(stall, liveStreams);

    const double streams = double(liveStreams + 1);
    std::printf("\nmedians over %d turns each:\n", g_repeat);
    std::printf("  recorder alone:          CPU %6.1f %%, least recorded fps of a camera %5.1f\n",
                Median(cpuAlone), Median(leastAlone));
    std::printf(
        "  with %3zu viewer-streams: CPU %6.1f %%, least recorded fps of a camera %5.1f (median camera "
        "%5.1f)\n",
        liveStreams + 1, Median(cpuViewers), Median(leastViewers), Median(medianViewers));
    std::printf(
        "  server CPU per viewer-stream: %.2f %% of a core; live pictures/s per stream %.1f, playback at "
        "%dx %.1f pictures/s\n",
        (Median(cpuViewers) - Median(cpuAlone)) / streams, Median(livePerStream), kPlaybackSpeed,
        Median(playback));
    auto memory = [](const char* what, const std::vector<long>& kib) {
        std::printf(
            "  %s: resident memory %ld KiB at the start, %ld KiB after 5 s, %ld KiB after %zu s (most %ld "
            "KiB)\n",
            what, kib.front(), kib[std::min<size_t>(5, kib.size() - 1)], kib.back(), kib.size() - 1,
            *std::max_element(kib.begin(), kib.end()));
    };
    memory("no viewer     ", residentAlone);
    memory("stalled viewer", resident);
    return 0;
}
