// Costs of the recordings index:
//  - repairing a recording cut by a crash (stream copy into a new AVI with its
//    index): CPU seconds per minute of video, for a plain synthetic picture and
//    for a grainy one (the largest files);
//  - how long an index call takes while another connection holds the
//    database's write lock (the calls only enqueue);
//  - how many finished recordings the recycler deletes per second.
//
//   bench_index [--minutes M]

#include "app/ProgramPaths.h"
#include "capture/FrameStamp.h"
#include "index/CVideoDb.h"
#include "index/IndexWorker.h"
#include "index/Recycler.h"
#include "index/VideoIndex.h"
#include "media/RecordingRepair.h"
#include "recording/CAviWriter.h"
#include "recording/TimeLabel.h"

#include "CpuTime.h"
#include "FakeDriveProbe.h"
#include "TempDir.h"

#include <QCoreApplication>

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

// A recording of the given length as a killed recorder leaves it: every
// frame on disk, no index. Every 7th slot stays empty, as with a camera a
// little slower than 25 fps.
bool MakeCutRecording(const std::string& path, double minutes, bool grainy)
{
    // Frames go to a ".live" file, and a copy of it taken while the writer is still open becomes
    // the cut recording at path.
    const std::string live = path + ".live";
    CAviWriter writer;
    if (!writer.Open(live))
        return false;
    const auto start = CAviWriter::Clock::now();
    // Two minutes give 120 × kFps slots; skipped slots still use up their time.
    const int64_t slotCount = static_cast<int64_t>(minutes * 60 * CAviWriter::kFps);
    cv::Mat frame(CAviWriter::kHeight, CAviWriter::kWidth, CV_8UC3);
    for (int64_t slot = 0; slot < slotCount; ++slot) {
        // Skips slots 3, 10, 17 and so on, one in every seven.
        if (slot % 7 == 3)
            continue;
        if (grainy) {
            // Fresh uniform grain on every frame, with values from 40 up to but not including 200.
            cv::randu(frame, cv::Scalar::all(40), cv::Scalar::all(200));
        } else {
            frame.setTo(cv::Scalar(90, 120, 60));
            // The bar moves 4 px a slot and wraps at x = 300.
            cv::rectangle(frame, cv::Rect(int(slot * 4 % 300), 60, 20, 120), cv::Scalar(0, 200, 255),
                          cv::FILLED);
        }
        FrameStamp::Draw(frame, slot, 1000 * slot);
        // The label's second advances once every 25 slots.
        DrawTimeLabel(frame, FormatLabelTime(1700000000 + slot / 25));
        // Time stamps are 40 ms a slot, so a skipped slot leaves an 80 ms gap.
        writer.WriteFrame(frame, start + milliseconds(40 * slot));
    }
    // The writer is flushed but not closed, so the copy is taken without whatever Close adds.
    writer.Flush();
    {
        // The scope closes both streams before the writer is closed and the live file is removed.
        std::ifstream in(live, std::ios::binary);
        std::ofstream out(path, std::ios::binary);
        out << in.rdbuf();
    }
    writer.Close();
    std::remove(live.c_str());
    return true;
}

void BenchRepair(const TempDir& dir, double minutes)
{
    std::printf("Repair of a cut recording (%.1f min of 320x240 video), stream copy:\n", minutes);
    std::printf("  %-8s %9s %10s %9s %13s %13s\n", "picture", "MiB", "check ms", "wall s", "CPU s",
                "CPU s/min");
    for (bool grainy : {false, true}) {
        const std::string path = dir.file(grainy ? "grainy.avi" : "plain.avi");
        if (!MakeCutRecording(path, minutes, grainy)) {
            std::printf("  cannot write %s\n", path.c_str());
            continue;
        }
        RecordingFacts facts;
        const auto checkStart = steady_clock::now();
        // The check is timed on its own; it fills facts, which the repair then uses.
        const RecordingCheck check = ReadRecordingFacts(path, facts);
        const double checkMs = duration<double, std::milli>(steady_clock::now() - checkStart).count();
        const double cpuBefore = CpuSeconds(RUSAGE_THREAD);
        const auto wallStart = steady_clock::now();
        const RepairResult result = RepairRecording(path, facts);
        const double wall = duration<double>(steady_clock::now() - wallStart).count();
        const double cpu = CpuSeconds(RUSAGE_THREAD) - cpuBefore;
        // Only an Unfinished check followed by a Repaired result is reported. Otherwise the codes
        // are printed and the file is left in place.
        if (check != RecordingCheck::Unfinished || result != RepairResult::Repaired) {
            std::printf("  %s: unexpected check %d / repair %d\n", path.c_str(), int(check), int(result));
            continue;
        }
        // Bytes divided by 1048576 give MiB; CPU divided by minutes gives seconds per minute of
        // video.
        std::printf("  %-8s %9.1f %10.2f %9.3f %13.3f %13.3f\n", grainy ? "grainy" : "plain",
                    facts.bytes / 1048576.0, checkMs, wall, cpu, cpu / minutes);
        std::remove(path.c_str());
    }
}

void BenchLockedEnqueue(const TempDir& dir)
{
    constexpr int kCalls = 20000;
    IndexWorker::Options options;
    options.dbPath = dir.file("locked.db");
    options.startupCheck = StartupCheck::Skip;
    IndexWorker worker(options);
    worker.Start();
    // Waiting until the worker is idle keeps its own start-up work out of the locked phase.
    worker.WaitIdle(seconds(10));
    CVideoDb other;
    other.Open(options.dbPath);
    // An exclusive transaction on a second connection holds the database's write lock while the
    // calls run.
    other.Exec("BEGIN EXCLUSIVE;");

    std::vector<double> us;
    us.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
        // The index in the name keeps every path distinct.
        const std::string path = "/rec/[20240101000000]#" + std::to_string(i) + ".avi";
        const auto start = steady_clock::now();
        if (i % 2 == 0)
            worker.AddRecording(path, 1, i);
        else
            worker.FinishRecording(path, i, 25, 1000, RecordingEnd::Clean);
        us.push_back(duration<double, std::micro>(steady_clock::now() - start).count());
    }
    // Gives the worker time to try its writes against the lock before its status is read.
    std::this_thread::sleep_for(milliseconds(500));
    const IndexStatus status = worker.Status();
    // Sorting lets the p99 be read directly at index 20000 × 99 / 100 = 19800, with the maximum
    // last.
    std::sort(us.begin(), us.end());
    double sum = 0;
    for (double v : us)
        sum += v;
    std::printf("Index calls while another connection holds the write lock (%d calls):\n", kCalls);
    std::printf("  mean %.2f us, p99 %.2f us, max %.2f us; writes failing: %s, pending %zu\n", sum / kCalls,
                us[kCalls * 99 / 100], us.back(), status.writesFailing ? "yes" : "no", status.pendingWrites);
    // Committing releases the lock; the drain time measured next is how long the queued writes
    // take afterwards.
    other.Exec("COMMIT;");
    other.Close();
    const auto drainStart = steady_clock::now();
    const bool drained = worker.WaitIdle(seconds(60));
    std::printf("  lock released: %s written in %.0f ms\n", drained ? "all" : "NOT all",
                duration<double, std::milli>(steady_clock::now() - drainStart).count());
}

void BenchRecycling(const TempDir& dir)
{
    constexpr int kFiles = 200;
    // 4 << 20 is 4 MiB per file.
    constexpr size_t kFileBytes = 4 << 20;
    g_programDir = dir.path();
    CVideoDb db;
    OpenVideoIndex(db, dir.file("recycle.db"));
    const std::string folder = dir.file("rec/");
    std::system(("mkdir -p '" + folder + "'").c_str());
    const std::string chunk(kFileBytes, 'v');
    for (int i = 0; i < kFiles; ++i) {
        const std::string path = folder + "[20240101000000]#" + std::to_string(i) + ".avi";
        std::ofstream(path, std::ios::binary) << chunk;
        // Each file is added and finished in the index, so the recycler treats it as a finished
        // recording.
        db.AddRecording(path, 1 + i % 4, i);
        db.FinishRecording(path, i + 1, 25, kFileBytes, RecordingEnd::Clean);
    }
    FakeDriveProbe probe; // a full fixed drive: every file is wanted
    OpenRecordings open;
    Recycler recycler(db, probe, open, nullptr);
    const auto start = steady_clock::now();
    // Returns how many recordings it deleted; the deletion rate is computed from this count.
    const int deleted = recycler.FreeSpace(folder, kFiles);
    const double sec = duration<double>(steady_clock::now() - start).count();
    std::printf("Recycling %d finished recordings of %zu MiB (each: pick, unlink, delete rows):\n", deleted,
                kFileBytes >> 20);
    std::printf("  %.3f s, %.0f deletions per second\n", sec, deleted / sec);
    db.Close();
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    double minutes = 2;
    // The i + 1 < argc bound ignores a trailing "--minutes" with no value. A later occurrence
    // overrides an earlier one, and 0.1 is the floor.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(0.1, std::atof(argv[i + 1]));
    // One temporary directory serves all three benchmarks.
    TempDir dir;
    BenchRepair(dir, minutes);
    BenchLockedEnqueue(dir);
    BenchRecycling(dir);
    return 0;
}
