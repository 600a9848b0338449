#pragma once

#include "recording/RecordingWriter.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

// Creates and finishes one camera's recording files on a thread of its own,
// so that a camera never waits for a file to be created, its trailer written
// or its data synced to the device.
class RecordingFileWorker
{
  public:
    // A file that was asked for: open, or the reason it is not.
    struct Opened
    {
        uint64_t ticket = 0;
        std::unique_ptr<RecordingWriter> writer; // nullptr when it could not be created
        RecordingWriter::Failure failure = RecordingWriter::Failure::None;
        std::string error;
        time_t start = 0; // the time its name carries
    };
    using OpenedCallback = std::function<void(Opened)>;
    // Called on the worker thread once a file is finished.
    using FinishedCallback = std::function<void(RecordingWriter& writer, bool complete)>;

    enum class Mode
    {
        OwnThread,    // the program: a camera never waits for a file
        CallerThread, // tests: the work is done inside the call
    };

    RecordingFileWorker(OpenedCallback opened, FinishedCallback finished, Mode mode = Mode::OwnThread,
                        std::string threadName = "file",
                        RecordingQuality quality = RecordingQuality::Standard,
                        OpenRecordings* open = nullptr);
    ~RecordingFileWorker(); // finishes what is queued, then joins

    // Queues creating the first free name from start on; returns its ticket.
    uint64_t Open(const std::string& folder, time_t start, int deviceIndex);
    // Queues finishing a file: trailer, flush, sync to the device.
    void Finish(std::unique_ptr<RecordingWriter> writer);
    // Queues throwing away a file that never received a frame.
    void Discard(std::unique_ptr<RecordingWriter> writer);
    // Runs what is queued and ends the thread.
    void Shutdown();

  private:
    struct Job
    {
        enum class Kind
        {
            Open,
            Finish,
            Discard,
        } kind = Kind::Open;
        uint64_t ticket = 0;
        std::string folder;
        time_t start = 0;
        int deviceIndex = 0;
        std::unique_ptr<RecordingWriter> writer;
    };
    void Run();
    void Push(Job job);
    void Do(Job& job);

    OpenedCallback m_opened;
    FinishedCallback m_finished;
    const Mode m_mode;
    const std::string m_threadName;
    const RecordingQuality m_quality;       // of every file it makes
    OpenRecordings* const m_openRecordings; // where its files are listed while written
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    uint64_t m_nextTicket = 1;
    std::thread m_thread;
};
