// Costs of the web server, measured in-process with a fake recorder whose
// cameras give a new 320 x 240 picture 25 times a second:
//  - CPU of the server per live viewer-stream, for 1 stream and for 4
//    clients each watching 16 cameras (64 streams), with the pictures each
//    stream received per second;
//  - CPU of one playback viewer at 1x, 4x and 16x (MJPEG made from XVID
//    recordings), beside 64 live streams for the 4x case;
//  - the server's resident memory while one viewer has stopped reading for a
//    while (it should not grow: pictures are dropped, never queued).
//
//   bench_web [--seconds S] [--stall S] [--size WxH]
//
// The viewers run in a child process, so the CPU counted is the server's
// (and the fake recorder's picture making, a few per cent of it).

#include "CpuTime.h"
#include "FakeWebBackend.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "StampedRecording.h"
#include "TempDir.h"

#include "index/CVideoDb.h"
#include "index/IndexTypes.h"
#include "web/WebPassword.h"
#include "web/WebServer.h"
#include "web/WebSite.h"

#include <QDateTime>

#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

int g_seconds = 8;
int g_stallSeconds = 60;
int g_width = 320;
int g_height = 240;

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

// Reads a stream for seconds and counts its pictures.
long CountPictures(int port, const std::string& target, const std::string& cookie, int seconds)
{
    return CountStreamParts(port, RequestText("GET", target, "Cookie: torvane_session=" + cookie + "\r\n"),
                            "torvanepicture", seconds);
}

struct Run
{
    double serverCpuSeconds = 0;
    std::vector<long> pictures; // per stream
};

// Streams targets from a child process for g_seconds; the parent's CPU is the server's.
Run Measure(int port, const std::vector<std::string>& targets, const std::string& cookie)
{
    int pipeFds[2];
    if (pipe(pipeFds) != 0)
        return {};
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        std::vector<long> counts(targets.size());
        std::vector<std::thread> viewers;
        for (size_t i = 0; i < targets.size(); ++i)
            viewers.emplace_back([&, i] { counts[i] = CountPictures(port, targets[i], cookie, g_seconds); });
        for (auto& viewer : viewers)
            viewer.join();
        (void)!write(pipeFds[1], counts.data(), counts.size() * sizeof(long));
        _exit(0);
    }
    close(pipeFds[1]);
    Run run;
    run.pictures.resize(targets.size());
    size_t got = 0;
    auto* bytes = reinterpret_cast<char*>(run.pictures.data());
    while (got < run.pictures.size() * sizeof(long)) {
        const ssize_t n = read(pipeFds[0], bytes + got, run.pictures.size() * sizeof(long) - got);
        if (n <= 0)
            break;
        got += size_t(n);
    }
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.serverCpuSeconds = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    return run;
}

void Report(const char* what, const Run& run)
{
    long total = 0;
    long least = run.pictures.empty() ? 0 : run.pictures[0];
    for (long p : run.pictures) {
        total += p;
        least = std::min(least, p);
    }
    const double streams = double(run.pictures.size());
    const double cpuPercent = 100.0 * run.serverCpuSeconds / g_seconds;
    std::printf(
        "%-40s streams %3zu  server CPU %6.1f %% (%5.2f %% per stream)  pictures/s per stream: mean %5.1f, "
        "least %5.1f\n",
        what, run.pictures.size(), cpuPercent, cpuPercent / std::max(1.0, streams),
        total / streams / g_seconds, double(least) / g_seconds);
}

} // namespace

int main(int argc, char* argv[])
{
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            g_seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--stall"))
            g_stallSeconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--size"))
            std::sscanf(argv[i + 1], "%dx%d", &g_width, &g_height);
    }
    TempDir dir;
    FakeWebBackend backend;
    std::vector<WebCamera> cameras;
    for (int n = 1; n <= 16; ++n)
        cameras.push_back({n, "camera " + std::to_string(n), CameraLink::Live, false});
    backend.SetCameras(cameras);
    backend.SetIndexPath(dir.file("video.db"));

    // Three minutes of recording of camera 1 (stamped noise, as a webcam's), for
    // playback: 16x goes through two minutes in a measurement of 8 s.
    const int64_t startMs = (NowUnixMs() - 10 * 60 * 1000) / 1000 * 1000;
    {
        CVideoDb db;
        const std::string path =
            dir.path() + QDateTime::fromMSecsSinceEpoch(startMs).toString("[yyyyMMddHHmmss]").toStdString() +
            "#1.avi";
        std::vector<int64_t> written;
        for (int64_t slot = 0; slot < 25 * 180; ++slot)
            written.push_back(slot);
        if (!WriteStampedAvi(path, written, WrittenAs::Complete) || !db.Open(dir.file("video.db")) ||
            db.EnsureSchema() != CVideoDb::SchemaResult::Ready || !db.AddRecording(path, 1, startMs) ||
            !db.FinishRecording(path, startMs + 180'000, int64_t(written.size()), 0, RecordingEnd::Clean)) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
        db.Close();
    }

    const std::string hash = HashWebPassword("benchmark password");
    WebSite::Options options;
    options.passwordHash = [hash] { return hash; };
    WebSite site(backend, options);
    WebServer server(site);
    WebServerConfig config;
    config.address = "127.0.0.1";
    config.port = FreeLoopbackPort();
    config.maxPerAddress = 128;
    std::string error;
    if (!server.Start(config, error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    const int port = server.Port();
    const RawResponse login =
        Exchange(port, RequestText("POST", "/login", {}, "password=benchmark+password"));
    const std::string setCookie = login.Header("set-cookie");
    const std::string cookie = setCookie.substr(16, 64);

    std::printf("web server: %u threads, live pictures %dx%d, %d s per measurement, %u cores\n",
                config.threads, g_width, g_height, g_seconds, std::thread::hardware_concurrency());
    const std::string box = "?w=" + std::to_string(g_width) + "&h=" + std::to_string(g_height);
    auto live = [&](int clients) {
        std::vector<std::string> targets;
        for (int c = 0; c < clients; ++c) {
            for (int n = 1; n <= (clients == 1 && c == 0 ? 1 : 16); ++n)
                targets.push_back("/live/" + std::to_string(n) + ".mjpg" + box);
        }
        return targets;
    };
    Report("live: 1 viewer, 1 camera", Measure(port, live(1), cookie));
    Report("live: 4 clients x 16 cameras", Measure(port, live(4), cookie));
    for (const char* speed : {"1", "4", "16"}) {
        const std::string target =
            "/playback/1.mjpg?t=" + std::to_string(startMs) + "&speed=" + speed + "&w=320&h=240";
        Report((std::string("playback at ") + speed + "x, alone").c_str(), Measure(port, {target}, cookie));
    }
    std::vector<std::string> mixed = live(4);
    mixed.push_back("/playback/1.mjpg?t=" + std::to_string(startMs) + "&speed=4&w=320&h=240");
    const Run both = Measure(port, mixed, cookie);
    Report("4 x 16 live + playback at 4x", both);
    std::printf("%-40s pictures/s of the playback stream: %.1f\n", "",
                double(both.pictures.back()) / g_seconds);

    // A viewer that stops reading: what it costs in memory over the stall.
    // Pictures with grain, the size a webcam's are (about 20 KB as JPEG).
    backend.SetPictureSize(320, 240, true);
    const long before = ResidentKiB();
    const int stalled = ConnectLoopback(port, "127.0.0.1", 4096);
    SendAll(stalled, RequestText("GET", "/live/1.mjpg", "Cookie: torvane_session=" + cookie + "\r\n"));
    // The kernel's socket buffers take a few seconds of pictures first; then
    // the server stops making pictures for this viewer.
    std::vector<long> resident;
    int quietAfter = -1;
    int64_t requests = backend.PictureRequests();
    for (int s = 1; s <= g_stallSeconds; ++s) {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const int64_t now = backend.PictureRequests();
        if (now == requests && quietAfter < 0)
            quietAfter = s;
        else if (now != requests)
            quietAfter = -1;
        requests = now;
        resident.push_back(ResidentKiB());
    }
    std::printf("stalled viewer: resident memory %ld KiB before, %ld KiB after 1 s, %ld KiB after %d s; "
                "no picture made for it from second %d on\n",
                before, resident.front(), resident.back(), g_stallSeconds, quietAfter);
    close(stalled);
    server.Stop();
    return 0;
}
