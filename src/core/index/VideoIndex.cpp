/*
 * Opens, recovers and refills the recordings index. OpenVideoIndex opens the file and readies its
 * schema. A path that is not a regular file, or whose schema check reports Broken, is renamed
 * aside by MoveBrokenIndexAside together with its log files, and a new index is opened in its
 * place. RefillFromFolder can then fill such a new index, in one transaction, from the names of
 * the files in the recording folder.
 */
#include "index/VideoIndex.h"

#include "app/LocalTime.h"
#include "app/ProgramPaths.h"
#include "index/RecordingName.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <tuple>
#include <vector>

std::string VideoIndexPath()
{
    return ProgramPlaceDir(ProgramPlace::Index) + "video.db";
}

namespace {

// Broken maps to Failed here, because OpenFresh does not move a file aside a second time.
IndexOpenResult FromSchema(CVideoDb::SchemaResult result)
{
    switch (result) {
    case CVideoDb::SchemaResult::Ready:
        return IndexOpenResult::Opened;
    case CVideoDb::SchemaResult::Busy:
        return IndexOpenResult::Busy;
    case CVideoDb::SchemaResult::Broken:
    case CVideoDb::SchemaResult::Failed:
        break;
    }
    return IndexOpenResult::Failed;
}

// Opens and readies a file that is known to be fine or new.
IndexOpenResult OpenFresh(CVideoDb& index, const std::string& path)
{
    if (!index.Open(path))
        return IndexOpenResult::Failed;
    const IndexOpenResult result = FromSchema(index.EnsureSchema());
    if (result != IndexOpenResult::Opened)
        index.Close();
    return result;
}

} // namespace

IndexOpenResult OpenVideoIndex(CVideoDb& index, const std::string& path)
{
    // An open connection is kept as it is, whatever path is given.
    if (index.IsOpen())
        return IndexOpenResult::Opened;
    struct stat st;
    // Anything but a regular file would make the library fail, or block (a FIFO).
    bool broken = stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
    if (!broken) {
        if (!index.Open(path))
            return IndexOpenResult::Failed;
        const CVideoDb::SchemaResult schema = index.EnsureSchema();
        if (schema == CVideoDb::SchemaResult::Ready)
            return IndexOpenResult::Opened;
        index.Close();
        // Busy and Failed are returned as they are, so a lock held elsewhere never leads to the
        // file being moved.
        if (schema != CVideoDb::SchemaResult::Broken)
            return FromSchema(schema);
        broken = true;
    }
    if (MoveBrokenIndexAside(path).empty())
        return IndexOpenResult::Failed;
    const IndexOpenResult result = OpenFresh(index, path);
    // The result is Recovered only when the new file opened; otherwise its Busy or Failed result
    // is passed on.
    return result == IndexOpenResult::Opened ? IndexOpenResult::Recovered : result;
}

IndexOpenResult OpenVideoIndex(CVideoDb& index)
{
    return OpenVideoIndex(index, VideoIndexPath());
}

void AddToVideoIndex(CVideoDb& index, const std::string& fileName)
{
    index.InsertFileName(fileName);
}

void CloseVideoIndex(CVideoDb& index)
{
    index.Close();
}

std::string MoveBrokenIndexAside(const std::string& path)
{
    const std::string stamp = FormatLocalTime(time(nullptr), "%Y%m%d%H%M%S");
    std::string target = path + ".broken-" + stamp;
    // Numbering starts at 2, and a name is skipped when either it or its "-wal" file exists, so an
    // earlier moved index and its log are never overwritten.
    for (int n = 2; PathExists(target) || PathExists(target + "-wal"); ++n)
        target = path + ".broken-" + stamp + "-" + std::to_string(n);
    if (std::rename(path.c_str(), target.c_str()) != 0)
        return {};
    // A log left beside a new file would be replayed into it.
    for (const char* log : {"-wal", "-shm", "-journal"}) {
        if (PathExists(path + log))
            std::rename((path + log).c_str(), (target + log).c_str());
    }
    return target;
}

int RefillFromFolder(CVideoDb& index, const std::string& recordFolder)
{
    // The folder's path ends in '/'; anything after the last '/' is a prefix of
    // every file name ("savepath" without its separator).
    const size_t slash = recordFolder.rfind('/');
    // For "/rec/cam", dir is "/rec/" and prefix is "cam". For "/rec/" the prefix is empty. Without
    // any '/', the whole string is the prefix and the current folder is read.
    const std::string dir = slash == std::string::npos ? "." : recordFolder.substr(0, slash + 1);
    const std::string prefix = slash == std::string::npos ? recordFolder : recordFolder.substr(slash + 1);

    struct Found
    {
        int64_t startMs;
        int camera;
        std::string path;
    };
    std::vector<Found> recordings, snapshots;
    if (DIR* folder = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(folder)) {
            const std::string name = entry->d_name;
            if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
                name[prefix.size()] != '[')
                continue;
            Found found;
            const std::string path = dir + name;
            struct stat st;
            if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                continue;
            found.path = path;
            // 高清 recordings are MP4.
            if (ParseRecordingName(name, "avi", found.camera, found.startMs) ||
                ParseRecordingName(name, "mp4", found.camera, found.startMs))
                recordings.push_back(found);
            else if (ParseRecordingName(name, "jpg", found.camera, found.startMs))
                snapshots.push_back(found);
        }
        closedir(folder);
    }
    const auto byTime = [](const Found& a, const Found& b) {
        return std::tie(a.startMs, a.camera, a.path) < std::tie(b.startMs, b.camera, b.path);
    };
    // Sorted by start, then camera, then path, so rows are inserted oldest first.
    std::sort(recordings.begin(), recordings.end(), byTime);
    std::sort(snapshots.begin(), snapshots.end(), byTime);

    if (!index.Begin())
        return -1;
    for (const Found& f : recordings) {
        if (!index.InsertFileName(f.path)) {
            // Any failed insert rolls back the whole refill, leaving the index as it was.
            index.Rollback();
            return -1;
        }
    }
    for (const Found& f : snapshots) {
        if (!index.AddSnapshot(f.camera, f.startMs, f.path)) {
            index.Rollback();
            return -1;
        }
    }
    // The count excludes snapshots. A folder that cannot be opened commits an empty transaction
    // and gives 0.
    return index.Commit() ? static_cast<int>(recordings.size()) : -1;
}
