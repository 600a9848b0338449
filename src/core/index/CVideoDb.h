#pragma once

#include "index/IndexTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct sqlite3;

// The recordings-index connection (video.db). The video table holds one row
// per recording file, in the order of creation; the tables beside it hold what
// playback and recycling need to know about those files. One thread uses a
// connection at a time (the index worker owns the program's one).
class CVideoDb
{
  public:
    // Creates the table and its index; each \t is a tab, as in existing databases.
    static constexpr const char* kCreateSql =
        "CREATE TABLE video (\tid INTEGER PRIMARY KEY,\tfilename TEXT,\ttm\tTIMESTAMP DEFAULT "
        "CURRENT_TIMESTAMP );create index indexfn on video(filename);";
    // The facts of a video row, keyed by its id. end_ms, frames and bytes stay
    // NULL while the file is written or when they could not be learnt.
    static constexpr const char* kCreateRecordingSql =
        "CREATE TABLE recording (video_id INTEGER PRIMARY KEY, camera INTEGER NOT NULL, "
        "start_ms INTEGER NOT NULL, end_ms INTEGER, frames INTEGER, bytes INTEGER, "
        "state TEXT NOT NULL CHECK (state IN ('writing', 'clean', 'cut')));"
        "CREATE INDEX recording_camera_start ON recording(camera, start_ms);";
    static constexpr const char* kCreateSnapshotSql =
        "CREATE TABLE snapshot (id INTEGER PRIMARY KEY, camera INTEGER NOT NULL, "
        "taken_ms INTEGER NOT NULL, filename TEXT NOT NULL);"
        "CREATE INDEX snapshot_camera_taken ON snapshot(camera, taken_ms);";
    // filename: the recording file in which the event starts. Version 2 adds
    // person (a person was seen in it), see SchemaSteps.
    static constexpr const char* kCreateEventSql =
        "CREATE TABLE event (id INTEGER PRIMARY KEY, camera INTEGER NOT NULL, "
        "start_ms INTEGER NOT NULL, end_ms INTEGER NOT NULL, filename TEXT NOT NULL);"
        "CREATE INDEX event_camera_start ON event(camera, start_ms);";

    // The tables' version (PRAGMA user_version) this program writes; see
    // SchemaSteps in CVideoDb.cpp for how a release changes the tables.
    static int KnownSchemaVersion();

    enum class QueryResult
    {
        Row,
        Empty,
        Error,
    };

    // What EnsureSchema found.
    enum class SchemaResult
    {
        Ready,
        Busy,   // another connection holds a lock: try again later
        Broken, // not a database, damaged, or a table of another shape
        Newer,  // written by a later version (a higher schema version): left untouched
        Failed, // any other error (disk full, read-only, ...)
    };

    CVideoDb() = default;
    // Like the connection it stands for, it is not closed here: users close it.
    ~CVideoDb() = default;
    CVideoDb(const CVideoDb&) = delete;
    CVideoDb& operator=(const CVideoDb&) = delete;

    // Opens (creating the file if missing). True at once when already open.
    bool Open(const std::string& path);
    // Opens an existing index for reading only (playback): nothing this
    // connection does can change the file.
    bool OpenReadOnly(const std::string& path);
    // Runs one or more statements; false when closed or on an error.
    bool Exec(const std::string& sql);
    // False (and the handle kept) when the library refuses to close.
    bool Close();
    bool IsOpen() const { return m_db != nullptr; }
    // SQLite result code of the last failed call (SQLITE_MISUSE when closed).
    int LastError() const { return m_lastError; }

    // Write-ahead log, so that readers on other connections (playback) neither
    // wait for nor delay the writer; then the tables, brought to
    // KnownSchemaVersion(). A database without a version (0: every version
    // before the number) is judged by its tables' shape: a missing table is
    // created, one of another shape makes the database Broken. A database of
    // a higher version is Newer and nothing is written to it, not even the
    // journal mode.
    SchemaResult EnsureSchema();
    // PRAGMA user_version; -1 on an error.
    int SchemaVersion();

    bool Begin(); // an immediate transaction: the write lock is taken at once
    bool Commit();
    void Rollback();

    // Enters a recording. The name is bound, so any byte (a quote too) is
    // stored exactly as given.
    bool InsertFileName(const std::string& fileName);
    // The row with the smallest id.
    QueryResult SelectOldest(int64_t& id, std::string& fileName);
    bool DeleteRow(int64_t id);

    // A new file: its video row and its facts in state Writing.
    bool AddRecording(const std::string& fileName, int camera, int64_t startMs);
    // The newest row of that file gets its end; no row is not an error.
    bool FinishRecording(const std::string& fileName, int64_t endMs, int64_t frames, int64_t bytes,
                         RecordingEnd end);
    // Facts learnt from the file itself: a row without facts gets them, a row
    // still Writing is updated, a finished row or a deleted video row is left.
    bool SetFacts(const IndexRow& row);
    bool AddSnapshot(int camera, int64_t takenMs, const std::string& fileName);
    // person: a person was seen during the event.
    bool AddEvent(int camera, int64_t startMs, int64_t endMs, const std::string& fileName,
                  bool person = false);
    // The video row, its facts and the events that start in its file.
    bool DeleteRecording(int64_t id);

    // The rows query wants, in id order with their facts. visit returns false
    // to stop. False on an error (a missing table too).
    bool ForEachRow(const RecordingQuery& query, const std::function<bool(const IndexRow&)>& visit);
    // Snapshot rows (startMs = endMs = taken_ms) and event rows, in time
    // order. False on an error.
    bool ForEachSnapshot(const MarkQuery& query, const std::function<void(const MarkRow&)>& visit);
    bool ForEachEvent(const MarkQuery& query, const std::function<void(const MarkRow&)>& visit);
    // Camera numbers that recorded (with facts), took snapshots or had events, ascending.
    bool Cameras(std::vector<int>& cameras);

  private:
    struct Param;
    bool Check(int rc, int expected);
    bool OpenWith(const std::string& path, int flags); // sqlite3_open_v2 flags
    // Runs one statement that returns no rows, its ?s bound in order.
    bool Write(const char* sql, const std::vector<Param>& params);
    bool ForEachMark(const char* table, const char* startColumn, const char* endColumn, const char* personColumn,
                     const MarkQuery& query, const std::function<void(const MarkRow&)>& visit);
    // The CREATE statements of the tables not there; with judgeShapes, a table
    // of another shape makes the database Broken.
    SchemaResult CheckShapes(bool judgeShapes, std::string& missingSql);
    SchemaResult Upgrade(int from, const std::string& missingSql);

    sqlite3* m_db = nullptr;
    int m_lastError = 0;
};

const char* StateName(RecordingState state);
