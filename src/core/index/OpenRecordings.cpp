/*
 * Keeps, behind one mutex, the list of paths being written or repaired, shared by the writers, the
 * repair thread and recycling. Contains and AddIfAbsent match first by exact text, then by device
 * and inode, so another spelling or link of an open file still counts. AddIfAbsent checks and adds
 * under one lock, so two claimants cannot both succeed.
 */
#include "index/OpenRecordings.h"

#include <sys/stat.h>

#include <algorithm>

void OpenRecordings::Add(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_paths.push_back(path);
}

void OpenRecordings::Remove(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only the first copy is erased, so a path added twice stays until it is removed twice.
    auto it = std::find(m_paths.begin(), m_paths.end(), path);
    if (it != m_paths.end())
        m_paths.erase(it);
}

bool OpenRecordings::AddIfAbsent(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (ContainsLocked(path))
        return false;
    m_paths.push_back(path);
    return true;
}

bool OpenRecordings::Contains(const std::string& path) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return ContainsLocked(path);
}

bool OpenRecordings::ContainsLocked(const std::string& path) const
{
    if (std::find(m_paths.begin(), m_paths.end(), path) != m_paths.end())
        return true;
    struct stat target;
    // A path that cannot be stat'ed matches only by exact text.
    if (stat(path.c_str(), &target) != 0)
        return false;
    for (const std::string& open : m_paths) {
        struct stat st;
        // Entries whose files cannot be stat'ed are skipped.
        if (stat(open.c_str(), &st) == 0 && st.st_dev == target.st_dev && st.st_ino == target.st_ino)
            return true;
    }
    return false;
}
