// 原始 recording of RTSP cameras: CPU per camera-minute of the recorder
// storing 1920x1080 H.264 streams as they arrive, against the ffmpeg tool
// copying the same streams into fragmented MP4 (one ffmpeg process per
// camera), then the recorder with motion detection on the main stream and on
// a 640x360 second stream. The streams come from the tests' RTSP server
// (real time, a mount per camera); only the recorders' CPU is counted, read
// from /proc after a warm-up and again after the measured span.
//
//   bench_rtsp [seconds per run, default 20] [runs, default 3] [camera counts, default 1,4,16]
#include "NalUnits.h"
#include "NetworkCameraStream.h"
#include "ProgramFolder.h"
#include "RtspTestServer.h"
#include "TempDir.h"
#include "app/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kWarmUpSec = 5;

// CPU seconds of a running process, all its threads, to the nanosecond: the
// tick counts of /proc/PID/stat (10 ms) are too coarse for one camera.
double ProcessCpuSeconds(qint64 pid)
{
    const QDir tasks(QString("/proc/%1/task").arg(pid));
    if (!tasks.exists())
        return -1;
    int64_t ns = 0;
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile schedstat(tasks.filePath(task + "/schedstat"));
        if (schedstat.open(QIODevice::ReadOnly))
            ns += schedstat.readAll().split(' ').value(0).toLongLong();
    }
    return double(ns) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

struct Run
{
    double cpuSec = -1; // over the measured span, all cameras
    size_t fewestPackets = 0;
    int files = 0;
    int broken = 0; // files that are not one unbroken run of the stream's packets
    // Pictures of the recorded streams the decoders took and could not take
    // (the log's count), when motion is detected on them.
    int64_t decoded = 0;
    int64_t undecoded = 0;
};

enum class Detection
{
    Off,
    MainStream,
    SecondStream,
};

// What the log says the decoders could not keep up with.
void ReadDecoding(const QString& logFile, Run& run)
{
    QFile log(logFile);
    if (!log.open(QIODevice::ReadOnly))
        return;
    static const QRegularExpression line(R"((\d+) 帧未解码, (\d+) 帧已解码)");
    for (const QString& text : QString::fromUtf8(log.readAll()).split('\n')) {
        const QRegularExpressionMatch match = line.match(text);
        if (match.hasMatch()) {
            run.undecoded += match.captured(1).toLongLong();
            run.decoded += match.captured(2).toLongLong();
        }
    }
}

// The fewest packets any of the files holds (how steadily every camera was
// served: a starved server sends fewer), and how many files miss a packet
// between their first and their last, which only the recorder can lose.
void Inspect(const QStringList& files, const CodedVideo& source, Run& run)
{
    run.fewestPackets = files.isEmpty() ? 0 : SIZE_MAX;
    run.broken = 0;
    for (const QString& file : files) {
        const CodedVideo recorded = ReadCodedVideo(file.toStdString());
        run.fewestPackets = std::min(run.fewestPackets, recorded.packets.size());
        size_t first = 0;
        std::string why;
        if (!SamePackets(source, recorded, &first, &why, LastPacket::MayBeCut)) {
            ++run.broken;
            std::fprintf(stderr, "  %s: %s\n", qPrintable(file), why.c_str());
        }
    }
}

Run RunTorvane(RtspTestServer& server, const CodedVideo& source, int cameras, Detection detection,
               int seconds)
{
    ProgramFolder program;
    QStringList sources;
    for (int i = 1; i <= cameras; ++i) {
        QString source = server.Url("/cam" + std::to_string(i));
        if (detection == Detection::SecondStream)
            source += " detect=" + server.Url("/sub" + std::to_string(i));
        sources << source;
        const std::string section = "camera" + std::to_string(i);
        IniSetInt(program.File("config.ini"), section, "quality", 2);
        IniSetInt(program.File("config.ini"), section, "motion", detection == Detection::Off ? 0 : 1);
    }
    QProcess torvane;
    // As the unattended service records: no window, so no live view asks for
    // every picture (the desktop program's preview cells would).
    program.Start(torvane, sources.join(';'), ProgramFolder::V4l2Devices::Hidden, {"QT_QPA_PLATFORM="},
                  QString::fromStdString(program.File("torvane.log")));
    Run run;
    if (!torvane.waitForStarted())
        return run;
    QThread::sleep(kWarmUpSec);
    const double before = ProcessCpuSeconds(torvane.processId());
    QThread::sleep(seconds);
    const double after = ProcessCpuSeconds(torvane.processId());
    ::kill(pid_t(torvane.processId()), SIGTERM);
    torvane.waitForFinished(30000);
    if (before >= 0 && after >= 0)
        run.cpuSec = after - before;
    const QStringList files = FilesIn(program.RecordFolder(), "*.mp4");
    run.files = int(files.size());
    Inspect(files, source, run);
    ReadDecoding(QString::fromStdString(program.File("torvane.log")), run);
    return run;
}

Run RunFfmpeg(RtspTestServer& server, const CodedVideo& source, int cameras, int seconds, const TempDir& dir)
{
    std::vector<std::unique_ptr<QProcess>> copies;
    QStringList outputs;
    for (int i = 1; i <= cameras; ++i) {
        outputs << QString::fromStdString(dir.file("ffmpeg" + std::to_string(i) + ".mp4"));
        QFile::remove(outputs.back());
        copies.push_back(std::make_unique<QProcess>());
        copies.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        copies.back()->start("ffmpeg", {"-nostdin", "-v", "error", "-rtsp_transport", "tcp", "-i",
                                        server.Url("/cam" + std::to_string(i)), "-c", "copy", "-f", "mp4",
                                        "-movflags", "frag_keyframe+empty_moov+default_base_moof",
                                        "-frag_duration", "1000000", outputs.back()});
    }
    Run run;
    for (auto& copy : copies)
        if (!copy->waitForStarted())
            return run;
    const auto total = [&copies] {
        double sum = 0;
        for (auto& copy : copies) {
            const double cpu = ProcessCpuSeconds(copy->processId());
            if (cpu < 0)
                return -1.0;
            sum += cpu;
        }
        return sum;
    };
    QThread::sleep(kWarmUpSec);
    const double before = total();
    QThread::sleep(seconds);
    const double after = total();
    for (auto& copy : copies)
        ::kill(pid_t(copy->processId()), SIGINT); // ffmpeg finishes its file on SIGINT
    for (auto& copy : copies)
        copy->waitForFinished(30000);
    if (before >= 0 && after >= 0)
        run.cpuSec = after - before;
    run.files = int(outputs.size());
    Inspect(outputs, source, run);
    return run;
}

// The stream files, kept between runs of the benchmark: making them takes a while.
bool StreamFile(const std::string& path, const NetworkCameraStream& stream)
{
    struct stat st;
    if (stat(path.c_str(), &st) == 0 && st.st_size > 0)
        return true;
    std::string errors;
    const std::string partial = path + ".part";
    if (!stream.Write(partial, &errors)) {
        std::fprintf(stderr, "cannot make %s: %s\n", path.c_str(), errors.c_str());
        return false;
    }
    return std::rename(partial.c_str(), path.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 20;
    const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
    std::vector<int> counts;
    for (const QString& n : QString(argc > 3 ? argv[3] : "1,4,16").split(','))
        counts.push_back(std::max(1, n.toInt()));
    if (qEnvironmentVariableIsEmpty("TORVANE_PROGRAM_DIR"))
        qputenv("TORVANE_PROGRAM_DIR", QCoreApplication::applicationDirPath().toUtf8());

    // Long enough for a run of every kind without the stream ending.
    const int streamSec = kWarmUpSec + seconds + 10;
    const QString cacheDir = QDir::tempPath() + "/torvane-bench-rtsp";
    QDir().mkpath(cacheDir);
    NetworkCameraStream main;
    main.width = 1920;
    main.height = 1080;
    main.frames = streamSec * NetworkCameraStream::kFps;
    main.bitrateKbps = 4000;
    main.noise = 12; // a camera's grain: the encoder spends its whole rate
    NetworkCameraStream sub = main;
    sub.width = 640;
    sub.height = 360;
    sub.bitrateKbps = 500;
    const std::string mainFile = (cacheDir + QString("/main-%1s.mkv").arg(streamSec)).toStdString();
    const std::string subFile = (cacheDir + QString("/sub-%1s.mkv").arg(streamSec)).toStdString();
    std::printf("making the streams (%s, %s)...\n", mainFile.c_str(), subFile.c_str());
    std::fflush(stdout);
    if (!StreamFile(mainFile, main) || !StreamFile(subFile, sub))
        return 1;
    struct stat st;
    stat(mainFile.c_str(), &st);
    std::printf("main stream 1920x1080 25 fps H.264, %.2f Mbit/s; second stream 640x360\n",
                double(st.st_size) * 8 / streamSec / 1e6);

    const int most = *std::max_element(counts.begin(), counts.end());
    std::vector<std::pair<std::string, std::string>> mounts;
    for (int i = 1; i <= most; ++i) {
        mounts.emplace_back("/cam" + std::to_string(i), mainFile);
        mounts.emplace_back("/sub" + std::to_string(i), subFile);
    }
    const CodedVideo source = ReadCodedVideo(mainFile);
    RtspTestServer server(mounts);
    if (!server.Start()) {
        std::fprintf(stderr, "the RTSP server does not start: %s\n", qPrintable(server.Errors()));
        return 1;
    }
    TempDir dir;

    std::printf("%d s measured after %d s of warm-up, median of %d runs, one ffmpeg process per camera\n",
                seconds, kWarmUpSec, runs);
    std::printf("CPU s per camera-minute; packets: the fewest any camera's file holds of the about %d a "
                "camera sends in a run (fewer: the recorder did not keep up)\n",
                (kWarmUpSec + seconds) * NetworkCameraStream::kFps);
    std::printf("broken: files of all runs with a packet missing between their first and last (none: "
                "nothing the recorder received was lost)\n");
    std::printf("decoded %%: of the recorded streams' pictures wanted for motion detection, those decoded "
                "(the log's count of what decoding could not keep up with)\n");
    std::printf("%7s  %-28s %10s %10s %8s %7s %9s\n", "cameras", "recorder", "CPU s/min", "ratio", "packets",
                "broken", "decoded %");
    const double minutes = seconds / 60.0;
    for (const int cameras : counts) {
        std::map<std::string, std::vector<double>> cpu;
        std::map<std::string, size_t> fewest;
        std::map<std::string, int> broken;
        std::map<std::string, int64_t> decoded, undecoded;
        const char* names[] = {"Torvane 原始, no detection", "ffmpeg -c copy", "Torvane 原始, detect main",
                               "Torvane 原始, detect 640x360"};
        for (int r = 0; r < runs; ++r) {
            const Run results[] = {RunTorvane(server, source, cameras, Detection::Off, seconds),
                                   RunFfmpeg(server, source, cameras, seconds, dir),
                                   RunTorvane(server, source, cameras, Detection::MainStream, seconds),
                                   RunTorvane(server, source, cameras, Detection::SecondStream, seconds)};
            for (int k = 0; k < 4; ++k) {
                if (results[k].cpuSec >= 0 && results[k].files >= cameras)
                    cpu[names[k]].push_back(results[k].cpuSec / cameras / minutes);
                const auto seen = fewest.find(names[k]);
                fewest[names[k]] = seen == fewest.end() ? results[k].fewestPackets
                                                        : std::min(seen->second, results[k].fewestPackets);
                broken[names[k]] += results[k].broken;
                decoded[names[k]] += results[k].decoded;
                undecoded[names[k]] += results[k].undecoded;
                std::fprintf(
                    stderr, "  %d cameras, run %d, %s: %.2f CPU s, %d files, fewest packets %zu, %d broken\n",
                    cameras, r + 1, names[k], results[k].cpuSec, results[k].files, results[k].fewestPackets,
                    results[k].broken);
            }
        }
        const double ffmpeg = Median(cpu[names[1]]);
        for (const char* name : names) {
            // Of the pictures the decoders were given, the share they decoded
            // (100: every picture was seen by motion detection).
            const int64_t given = decoded[name] + undecoded[name];
            const bool onMain = std::string(name) == names[2];
            const QString share = given > 0
                                      ? QString::number(100.0 * double(decoded[name]) / double(given), 'f', 1)
                                  : onMain ? "100"
                                           : "";
            if (cpu[name].empty()) {
                std::printf("%7d  %-28s %10s %10s %8zu %7d %9s\n", cameras, name, "failed", "", fewest[name],
                            broken[name], qPrintable(share));
                continue;
            }
            const double median = Median(cpu[name]);
            std::printf("%7d  %-28s %10.3f %10.2f %8zu %7d %9s\n", cameras, name, median,
                        ffmpeg > 0 ? median / ffmpeg : 0.0, fewest[name], broken[name], qPrintable(share));
        }
        std::fflush(stdout);
    }
    return 0;
}
