/*
 * Removes a file, trying again while removal fails and the path still exists. It runs either in
 * the caller's thread or on a thread that DeleteFileThread owns and stops through a mutex-guarded
 * flag and a condition variable.
 */
#include "app/DeleteFileWorker.h"

#include "app/Log.h"
#include "app/ProgramPaths.h"

#include <unistd.h>

#include <chrono>

int DeleteFileWorker(const std::string& path, int retryMs, RemoveFileFn removeFile, const std::function<bool()>& stop)
{
    if (!removeFile) {
        removeFile = &::unlink;
    }
    // The loop ends when removal succeeds or the path is gone for any reason; the result is 0
    // either way.
    while (removeFile(path.c_str()) != 0 && PathExists(path)) {
        if (stop && stop())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(retryMs));
    }
    return 0;
}

DeleteFileThread::DeleteFileThread(const std::string& path)
{
    m_thread = std::thread([this, path] {
        SetThreadName("delete");
        // Waits between tries on the condition, so the owner's end is not delayed by a second.
        DeleteFileWorker(path, 0, nullptr, [this] {
            std::unique_lock<std::mutex> lock(m_mutex);
            return m_wake.wait_for(lock, std::chrono::seconds(1), [this] { return m_stop; });
        });
    });
}

DeleteFileThread::~DeleteFileThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    // The flag is set under the lock so the wait predicate cannot miss it, and the notify wakes a
    // waiting worker at once.
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}
