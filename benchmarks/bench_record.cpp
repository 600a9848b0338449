// Recording figures, printed.
//
// Synthetic cameras, recorded in-process by a RecordingSession (each row in a
// child process of its own, so that peak memory is its own): all at 30 fps
// (with motion detection, the default, and without),
// four at 30 fps with one at 5 fps, and four at 30 fps with one that stalls
// 5 s of every 10 s. Per row: distinct frames per second of each camera
// (minimum and median of the 30 fps cameras, and the odd one), playing time
// against wall time, CPU seconds per camera-minute and peak memory.
//
// Network cameras: 640x480 MJPEG served over loopback HTTP (one ffmpeg
// process per stream copying a prepared clip in real time), while a second
// process keeps one core busy. The same streams are recorded, one recorder
// after the other, by the Torvane executable (offscreen, "task"), optionally
// by an earlier Torvane executable (--before PATH), and by the ffmpeg CLI
// (one process per stream, the same format: MPEG-4/XVID 320x240, q 4, GOP 25,
// no B-frames, one thread). Torvane runs twice: with an (offscreen) window
// that paints its previews, and without a display, as an unattended recorder.
// Per recorder: distinct frames per second per camera (minimum and median),
// CPU seconds per camera-minute and peak memory.
//
//   bench_record [--seconds S] [--repeat R] [--cameras 1,4,9,16]
//                [--network 1,16] [--before PATH] [--only synthetic|network]

#include "CpuTime.h"
#include "FakeRecordingIndex.h"
#include "LoopbackPort.h"
#include "Statistics.h"
#include "TempDir.h"
#include "capture/DeviceList.h"
#include "recording/RecordingSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QFileInfo>
#include <QTimer>

#include <fcntl.h>
#include <netinet/in.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

extern char** environ;

using namespace std::chrono;

namespace {

long PeakRssKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

double Min(const std::vector<double>& values)
{
    return values.empty() ? 0 : *std::min_element(values.begin(), values.end());
}

// ---------------------------------------------------------------- synthetic

struct Row
{
    std::string name;
    std::string sources; // TORVANE_SOURCES
    int oddCamera = 0;   // 1-based camera whose rate is not 30 fps, 0 for none
    MotionDetection motion = MotionDetection::On;
};

// One row in this (child) process: prints one line.
int RunSynthetic(const Row& row, int seconds, const std::string& folder)
{
    // The recorder's log lines would come between the figures.
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO);
    int argc = 1;
    char name[] = "bench_record";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    setenv("TORVANE_SOURCES", row.sources.c_str(), 1);
    setenv("TORVANE_NO_V4L2", "1", 1);
    const std::vector<DeviceEntry> devices = ListDevices();
    RecordingSession::Plan plan;
    MotionSettings motion;
    motion.detection = row.motion;
    for (size_t i = 0; i < devices.size(); ++i)
        plan.cameras.push_back({int(i), devices[i], motion});
    plan.recordFolder = folder;

    FakeRecordingIndex index;
    RecordingSession session(&index);
    // A visible window takes every preview it is offered, at the size of a
    // 320x240 cell.
    QObject::connect(&session, &RecordingSession::previewReady, &session,
                     [&session](int slot) { session.TakePreview(slot); });
    const double cpuBefore = CpuSeconds();
    const auto wallBefore = steady_clock::now();
    session.Start(plan);
    for (int i = 0; i < int(plan.cameras.size()); ++i)
        session.SetPreviewSize(i, 320, 240);
    QTimer::singleShot(seconds * 1000, &session, [&session] { session.Stop(); });
    QObject::connect(&session, &RecordingSession::recordingEnded, &app, &QCoreApplication::quit);
    app.exec();
    const double wallSec = duration<double>(steady_clock::now() - wallBefore).count();
    const double cpuSec = CpuSeconds() - cpuBefore;

    const int cameras = int(plan.cameras.size());
    std::vector<double> fast;
    double odd = 0, playing = 0;
    for (int camera = 1; camera <= cameras; ++camera) {
        double frames = 0;
        for (const auto& r : index.RecordingsOf(camera)) {
            frames += double(r.frames);
            playing += (r.endMs - r.startMs) / 1000.0;
        }
        const double fps = frames / wallSec;
        if (camera == row.oddCamera)
            odd = fps;
        else
            fast.push_back(fps);
    }
    std::printf("%-26s %4d  %8.1f %8.1f  %6s  %8.3f  %13.2f  %8.1f\n", row.name.c_str(), cameras, Min(fast),
                Median(fast), row.oddCamera ? QString::number(odd, 'f', 1).toUtf8().constData() : "-",
                playing / cameras / wallSec, cpuSec / (cameras * wallSec / 60.0), PeakRssKiB() / 1024.0);
    std::fflush(stdout);
    return 0;
}

void Synthetic(const std::vector<int>& counts, int seconds, int repeat, const std::string& folder)
{
    std::vector<Row> rows;
    for (int cameras : counts) {
        Row row;
        row.name = "all 30 fps";
        for (int i = 0; i < cameras; ++i)
            row.sources += i ? ";pattern" : "pattern";
        rows.push_back(row);
        // The same without motion detection: what detection costs the recording.
        row.name = "all 30 fps, no detection";
        row.motion = MotionDetection::Off;
        rows.push_back(row);
    }
    rows.push_back({"4 at 30 fps + 1 at 5 fps", "pattern;pattern;pattern;pattern;pattern@5", 5});
    rows.push_back({"4 at 30 fps + 1 stalling", "pattern;pattern;pattern;pattern;pattern,pause=5/10", 5});

    std::printf("synthetic cameras, %d s a row, previews taken at 320x240 (%ld CPUs)\n", seconds,
                sysconf(_SC_NPROCESSORS_ONLN));
    std::printf("%-26s %4s  %8s %8s  %6s  %8s  %13s  %8s\n", "row", "cams", "min fps", "med fps", "odd",
                "play/wall", "CPU s/cam-min", "peak MiB");
    for (int r = 0; r < repeat; ++r) {
        for (const Row& row : rows) {
            const std::string rowFolder = folder + "synthetic" + std::to_string(r) + "_" +
                                          std::to_string(&row - rows.data()) + "/";
            QDir().mkpath(QString::fromStdString(rowFolder));
            std::fflush(stdout);
            const pid_t child = fork();
            if (child == 0)
                _exit(RunSynthetic(row, seconds, rowFolder));
            int status = 0;
            waitpid(child, &status, 0);
            QDir(QString::fromStdString(rowFolder)).removeRecursively();
        }
    }
}

// ------------------------------------------------------------------ network

// extraEnv: "NAME=VALUE" to set, "NAME" alone to remove.
pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& extraEnv = {},
            const std::string& outputFile = {})
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    for (const std::string& add : extraEnv) {
        if (add.find('=') == std::string::npos) {
            const std::string key = add + "=";
            env.erase(std::remove_if(env.begin(), env.end(),
                                     [&](const std::string& v) { return v.rfind(key, 0) == 0; }),
                      env.end());
            continue;
        }
        const std::string key = add.substr(0, add.find('=') + 1);
        env.erase(std::remove_if(env.begin(), env.end(), [&](const std::string& v) { return v.rfind(key, 0) == 0; }),
                  env.end());
        env.push_back(add);
    }
    std::vector<char*> argv, envp;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string out = outputFile.empty() ? "/dev/null" : outputFile;
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

struct Usage
{
    double cpuSec = 0;
    long maxRssKiB = 0;
};

Usage Reap(pid_t pid)
{
    int status = 0;
    rusage usage{};
    Usage result;
    if (wait4(pid, &status, 0, &usage) == pid) {
        result.cpuSec = CpuSeconds(usage);
        result.maxRssKiB = usage.ru_maxrss;
    }
    return result;
}

// Decoded frames in a file (empty AVI chunks are not frames).
long CountFrames(const std::string& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", QString::fromStdString(path)});
    probe.waitForFinished(120000);
    return probe.readAllStandardOutput().trimmed().toLong();
}

// The MJPEG servers: one ffmpeg per stream, each serving one client.
class Servers
{
  public:
    Servers(const std::string& clip, int count)
    {
        for (int i = 0; i < count; ++i) {
            const int port = FreeLoopbackPort();
            m_urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/");
            m_pids.push_back(Spawn({"ffmpeg", "-nostdin", "-v", "error", "-re", "-stream_loop", "-1", "-i", clip,
                                    "-c", "copy", "-f", "mpjpeg", "-listen", "1", m_urls.back()}));
        }
        std::this_thread::sleep_for(milliseconds(800)); // listening
    }
    ~Servers()
    {
        for (pid_t pid : m_pids) {
            kill(pid, SIGKILL);
            Reap(pid);
        }
    }
    const std::vector<std::string>& Urls() const { return m_urls; }

  private:
    std::vector<pid_t> m_pids;
    std::vector<std::string> m_urls;
};

struct NetworkResult
{
    std::vector<double> fps;
    double cpuSec = 0;
    long maxRssKiB = 0; // all processes of the recorder together
};

void PrintNetwork(const std::string& recorder, int cameras, int seconds, const NetworkResult& r)
{
    std::printf("%-16s %4d  %8.1f %8.1f  %13.2f  %9.1f\n", recorder.c_str(), cameras, Min(r.fps), Median(r.fps),
                r.cpuSec / (cameras * seconds / 60.0), r.maxRssKiB / 1024.0);
    std::fflush(stdout);
}

enum class Window
{
    Shown, // an offscreen window that paints its previews, as on a desktop
    None,  // no display at all: an unattended recorder
};

NetworkResult RunTorvane(const std::string& executable, Window window, const std::vector<std::string>& urls,
                         int seconds, const std::string& folder)
{
    // A program folder of its own: the executable with its files beside it.
    QDir().mkpath(QString::fromStdString(folder));
    const QString from = QFileInfo(QString::fromStdString(executable)).absolutePath();
    for (const char* file : {"Torvane", "skin.qss", "readme.html"})
        QFile::copy(from + "/" + file, QString::fromStdString(folder) + file);
    QFile::setPermissions(QString::fromStdString(folder + "Torvane"),
                          QFile::permissions(QString::fromStdString(executable)));
    std::string sources;
    for (const std::string& url : urls)
        sources += (sources.empty() ? "" : ";") + url;
    std::vector<std::string> env = {"TORVANE_SOURCES=" + sources, "TORVANE_NO_V4L2=1",
                                    "TORVANE_UPDATE_URL=http://127.0.0.1:9/Torvane.xml", "DISPLAY",
                                    "WAYLAND_DISPLAY"};
    env.push_back(window == Window::Shown ? "QT_QPA_PLATFORM=offscreen" : "QT_QPA_PLATFORM");
    const pid_t pid = Spawn({folder + "Torvane", "task"}, env, folder + "log.txt");
    std::this_thread::sleep_for(std::chrono::duration<int>(seconds));
    kill(pid, SIGTERM);
    const Usage usage = Reap(pid);
    NetworkResult result;
    result.cpuSec = usage.cpuSec;
    result.maxRssKiB = usage.maxRssKiB;
    const QDir recordings(QString::fromStdString(folder) + "监控录像");
    for (size_t camera = 1; camera <= urls.size(); ++camera) {
        long frames = 0;
        for (const QString& file : recordings.entryList({QString("*#%1.avi").arg(camera)}, QDir::Files))
            frames += CountFrames(recordings.filePath(file).toStdString());
        result.fps.push_back(double(frames) / seconds);
    }
    return result;
}

NetworkResult RunFfmpeg(const std::vector<std::string>& urls, int seconds, const std::string& folder)
{
    QDir().mkpath(QString::fromStdString(folder));
    std::vector<pid_t> pids;
    for (size_t i = 0; i < urls.size(); ++i)
        pids.push_back(Spawn({"ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", urls[i], "-an", "-vf",
                              "scale=320:240", "-c:v", "mpeg4", "-vtag", "XVID", "-q:v", "4", "-g", "25", "-bf", "0",
                              "-threads", "1", "-fps_mode", "passthrough", "-y",
                              folder + "ffmpeg" + std::to_string(i + 1) + ".avi"}));
    std::this_thread::sleep_for(std::chrono::duration<int>(seconds));
    NetworkResult result;
    for (pid_t pid : pids)
        kill(pid, SIGINT); // ffmpeg finishes its file
    for (pid_t pid : pids) {
        const Usage usage = Reap(pid);
        result.cpuSec += usage.cpuSec;
        result.maxRssKiB += usage.maxRssKiB;
    }
    for (size_t i = 0; i < urls.size(); ++i)
        result.fps.push_back(double(CountFrames(folder + "ffmpeg" + std::to_string(i + 1) + ".avi")) / seconds);
    return result;
}

void Network(const std::vector<int>& counts, int seconds, int repeat, const std::string& before,
             const std::string& folder)
{
    // A prepared clip: 10 s of a moving 640x480 picture as MJPEG, as an IP camera sends it.
    const std::string clip = folder + "clip.avi";
    QProcess make;
    make.start("ffmpeg", {"-nostdin", "-v", "error", "-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25",
                          "-t", "10", "-c:v", "mjpeg", "-q:v", "5", "-y", QString::fromStdString(clip)});
    if (!make.waitForFinished(120000) || make.exitCode() != 0) {
        std::printf("network: cannot prepare the MJPEG clip (ffmpeg)\n");
        return;
    }
    // A second process keeps one core busy throughout.
    const pid_t busy = fork();
    if (busy == 0) {
        volatile unsigned long spin = 0;
        for (;;)
            ++spin;
    }
    // Benchmarks are built beside the executable.
    const std::string self = QCoreApplication::applicationDirPath().toStdString() + "/Torvane";
    std::printf("\nnetwork cameras, 640x480 MJPEG over loopback HTTP at 25 fps, %d s a row, one core kept busy\n",
                seconds);
    std::printf("%-16s %4s  %8s %8s  %13s  %9s\n", "recorder", "cams", "min fps", "med fps", "CPU s/cam-min",
                "peak MiB");
    for (int r = 0; r < repeat; ++r) {
        for (int cameras : counts) {
            const std::string base = folder + "net" + std::to_string(r) + "_" + std::to_string(cameras) + "/";
            if (!before.empty()) {
                Servers servers(clip, cameras);
                PrintNetwork("before, window", cameras, seconds,
                             RunTorvane(before, Window::Shown, servers.Urls(), seconds, base + "before/"));
            }
            {
                Servers servers(clip, cameras);
                PrintNetwork("now, window", cameras, seconds,
                             RunTorvane(self, Window::Shown, servers.Urls(), seconds, base + "window/"));
            }
            {
                Servers servers(clip, cameras);
                PrintNetwork("now, no display", cameras, seconds,
                             RunTorvane(self, Window::None, servers.Urls(), seconds, base + "headless/"));
            }
            {
                Servers servers(clip, cameras);
                PrintNetwork("ffmpeg CLI", cameras, seconds, RunFfmpeg(servers.Urls(), seconds, base + "ffmpeg/"));
            }
            QDir(QString::fromStdString(base)).removeRecursively();
        }
    }
    kill(busy, SIGKILL);
    Reap(busy);
}

std::vector<int> ParseList(const char* text)
{
    std::vector<int> values;
    std::stringstream list(text);
    for (std::string item; std::getline(list, item, ',');)
        values.push_back(std::stoi(item));
    return values;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 30;
    int repeat = 1;
    std::vector<int> counts{1, 4, 9, 16};
    std::vector<int> network{1, 16};
    std::string before, only;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--cameras"))
            counts = ParseList(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--network"))
            network = ParseList(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--before"))
            before = argv[i + 1];
        else if (!std::strcmp(argv[i], "--only"))
            only = argv[i + 1];
    }
    TempDir dir; // needs no application object
    const std::string folder = dir.path();
    if (only.empty() || only == "synthetic")
        Synthetic(counts, seconds, repeat, folder);
    if (only.empty() || only == "network") {
        int qtArgc = 1;
        QCoreApplication app(qtArgc, argv);
        Network(network, seconds, repeat, before, folder);
    }
    return 0;
}
