#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Deletes a file named on the command line ("Torvane delete PATH"). As long as
// the file exists and cannot be removed (a folder without write permission, an
// immutable file, a file another program keeps busy on a network share), it
// tries again once a second. It ends when the file is gone.

// The removal call, replaceable by tests; returns 0 on success like unlink().
using RemoveFileFn = int (*)(const char* path);

// Tries until the file is gone, or until stop() is true (checked between tries).
int DeleteFileWorker(const std::string& path, int retryMs = 1000, RemoveFileFn removeFile = nullptr,
                     const std::function<bool()>& stop = {});

// DeleteFileWorker on a thread of its own ("delete"), owned by whoever
// starts it: a file that can never go is tried until the owner ends.
class DeleteFileThread
{
  public:
    explicit DeleteFileThread(const std::string& path);
    ~DeleteFileThread(); // stops trying and joins
    DeleteFileThread(const DeleteFileThread&) = delete;
    DeleteFileThread& operator=(const DeleteFileThread&) = delete;

  private:
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
