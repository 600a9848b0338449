#pragma once

#include "index/CVideoDb.h"

#include <string>

// The recordings index: "video.db" beside the executable, or in the user's
// data folder for an installed copy.
std::string VideoIndexPath();

enum class IndexOpenResult
{
    Opened,    // the index is ready (its missing tables were created)
    Recovered, // a broken (or a later version's) file was moved aside; the index is new and empty
    Busy,      // another connection holds a lock: try again later
    Failed,    // cannot be opened or created now (folder missing, read-only, disk full)
};

// Opens the index at path and makes it usable: missing tables are created and
// an older index is upgraded (CVideoDb::EnsureSchema); a file that is no SQLite
// database (garbage, a directory, a FIFO), is damaged, or whose tables have
// another shape is renamed aside (MoveBrokenIndexAside) and a new index is
// made. An index of a later version is renamed aside untouched
// ("<path>.newer-%Y%m%d%H%M%S") and a new index is made: this version must not
// write rows into tables it does not know, and without an index it could not
// recycle. Both give Recovered. A lock held elsewhere is never taken for
// damage. The connection stays closed unless the result is Opened or Recovered.
IndexOpenResult OpenVideoIndex(CVideoDb& index, const std::string& path);
IndexOpenResult OpenVideoIndex(CVideoDb& index); // at VideoIndexPath()
void AddToVideoIndex(CVideoDb& index, const std::string& fileName);
void CloseVideoIndex(CVideoDb& index);

// Renames path, with its write-ahead log files, to "<path>.broken-%Y%m%d%H%M%S"
// (local time), never over an earlier one. The new name, or "" when the rename
// failed.
std::string MoveBrokenIndexAside(const std::string& path);
// The same with another word for why: "<path>.<why>-%Y%m%d%H%M%S".
std::string MoveIndexAside(const std::string& path, const std::string& why);

// Fills an index made anew from the files of the recording folder: every
// "<recordFolder>[%Y%m%d%H%M%S]#<n>.avi" (or .mp4) becomes a video row (oldest start
// first), every such .jpg a snapshot row. The rows have no facts yet; the
// check of indexed files (IndexWorker) learns them from the files. Returns the
// recordings entered, or -1 on an index error.
int RefillFromFolder(CVideoDb& index, const std::string& recordFolder);
