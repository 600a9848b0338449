#include "index/CVideoDb.h"

#include <sqlite3.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

// A prepared statement, finalised with the scope.
struct Statement
{
    sqlite3_stmt* stmt = nullptr;
    int prepareRc = SQLITE_MISUSE;
    Statement(sqlite3* db, const char* sql) { prepareRc = sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr); }
    ~Statement() { sqlite3_finalize(stmt); }
    void Text(int index, const std::string& text)
    {
        sqlite3_bind_text(stmt, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    void Int(int index, int64_t value) { sqlite3_bind_int64(stmt, index, value); }
};

} // namespace

// A bound value: an integer, text (its bytes as given) or NULL.
struct CVideoDb::Param
{
    enum class Kind
    {
        Int,
        Text,
        Null,
    };
    Kind kind;
    int64_t number = 0;
    std::string text;
    Param(int64_t value) : kind(Kind::Int), number(value) {}
    Param(int value) : kind(Kind::Int), number(value) {}
    Param(std::string value) : kind(Kind::Text), text(std::move(value)) {}
    Param(const char* value) : kind(Kind::Text), text(value) {}
    Param(const std::optional<int64_t>& value)
        : kind(value ? Kind::Int : Kind::Null), number(value.value_or(0))
    {
    }
};

namespace {

std::optional<int64_t> OptionalColumn(sqlite3_stmt* stmt, int column)
{
    if (sqlite3_column_type(stmt, column) == SQLITE_NULL)
        return std::nullopt;
    return sqlite3_column_int64(stmt, column);
}

std::string TextColumn(sqlite3_stmt* stmt, int column)
{
    const unsigned char* text = sqlite3_column_text(stmt, column);
    return std::string(text ? reinterpret_cast<const char*>(text) : "",
                       static_cast<size_t>(sqlite3_column_bytes(stmt, column)));
}

RecordingState StateFromName(const std::string& name)
{
    if (name == "clean")
        return RecordingState::Clean;
    if (name == "cut")
        return RecordingState::Cut;
    return RecordingState::Writing;
}

struct TableShape
{
    const char* name;
    const char* createSql;
    std::vector<const char*> columns;
    bool exact; // the legacy table keeps exactly its columns; ours may gain some
};

const std::vector<TableShape>& Tables()
{
    static const std::vector<TableShape> tables{
        {"video", CVideoDb::kCreateSql, {"id", "filename", "tm"}, true},
        {"recording",
         CVideoDb::kCreateRecordingSql,
         {"video_id", "camera", "start_ms", "end_ms", "frames", "bytes", "state"},
         false},
        {"snapshot", CVideoDb::kCreateSnapshotSql, {"id", "camera", "taken_ms", "filename"}, false},
        {"event", CVideoDb::kCreateEventSql, {"id", "camera", "start_ms", "end_ms", "filename"}, false},
    };
    return tables;
}

CVideoDb::SchemaResult Classify(int rc)
{
    switch (rc & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return CVideoDb::SchemaResult::Busy;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
        return CVideoDb::SchemaResult::Broken;
    default:
        return CVideoDb::SchemaResult::Failed;
    }
}

} // namespace

const char* StateName(RecordingState state)
{
    switch (state) {
    case RecordingState::Clean:
        return "clean";
    case RecordingState::Cut:
        return "cut";
    case RecordingState::Writing:
        break;
    }
    return "writing";
}

bool CVideoDb::Check(int rc, int expected)
{
    if (rc == expected)
        return true;
    m_lastError = m_db ? sqlite3_extended_errcode(m_db) : rc;
    if (m_lastError == SQLITE_OK)
        m_lastError = rc;
    return false;
}

bool CVideoDb::Open(const std::string& path)
{
    return OpenWith(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool CVideoDb::OpenReadOnly(const std::string& path)
{
    return OpenWith(path, SQLITE_OPEN_READONLY);
}

bool CVideoDb::OpenWith(const std::string& path, int flags)
{
    if (m_db)
        return true;
    // Paths are UTF-8 already; SQLite takes them as they are.
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        m_lastError = rc;
        sqlite3_close(m_db);
        m_db = nullptr;
        return false;
    }
    // Short: a lock held elsewhere is waited out by retrying later, not here.
    sqlite3_busy_timeout(m_db, 100);
    return true;
}

bool CVideoDb::Exec(const std::string& sql)
{
    if (!m_db) {
        m_lastError = SQLITE_MISUSE;
        return false;
    }
    char* error = nullptr;
    const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &error);
    sqlite3_free(error);
    return Check(rc, SQLITE_OK);
}

bool CVideoDb::Close()
{
    if (!m_db)
        return true;
    if (sqlite3_close(m_db) != SQLITE_OK)
        return false;
    m_db = nullptr;
    return true;
}

CVideoDb::SchemaResult CVideoDb::EnsureSchema()
{
    if (!m_db)
        return SchemaResult::Failed;
    // The journal mode answers with a row; a file that is no database fails here.
    {
        Statement wal(m_db, "PRAGMA journal_mode=WAL;");
        if (wal.prepareRc != SQLITE_OK || sqlite3_step(wal.stmt) != SQLITE_ROW) {
            Check(SQLITE_ERROR, SQLITE_OK);
            return Classify(m_lastError);
        }
    }
    {
        Statement check(m_db, "PRAGMA quick_check(1);");
        const int rc = check.prepareRc == SQLITE_OK ? sqlite3_step(check.stmt) : check.prepareRc;
        if (rc != SQLITE_ROW) {
            Check(rc, SQLITE_ROW);
            return Classify(m_lastError);
        }
        if (TextColumn(check.stmt, 0) != "ok")
            return SchemaResult::Broken;
    }

    std::string missing;
    for (const TableShape& table : Tables()) {
        Statement info(m_db, (std::string("PRAGMA table_info(") + table.name + ");").c_str());
        if (info.prepareRc != SQLITE_OK) {
            Check(info.prepareRc, SQLITE_OK);
            return Classify(m_lastError);
        }
        std::vector<std::string> columns;
        bool idIsKey = false;
        int rc;
        while ((rc = sqlite3_step(info.stmt)) == SQLITE_ROW) {
            columns.push_back(TextColumn(info.stmt, 1));
            // The legacy rule: ids are the rowid, ascending with age.
            if (columns.back() == "id" && sqlite3_column_int(info.stmt, 5) == 1 &&
                strcasecmp(TextColumn(info.stmt, 2).c_str(), "INTEGER") == 0)
                idIsKey = true;
        }
        if (rc != SQLITE_DONE) {
            Check(rc, SQLITE_DONE);
            return Classify(m_lastError);
        }
        if (columns.empty()) {
            missing += table.createSql;
            continue;
        }
        for (const char* column : table.columns) {
            bool found = false;
            for (const std::string& have : columns)
                found = found || have == column;
            if (!found)
                return SchemaResult::Broken;
        }
        if (table.exact && (columns.size() != table.columns.size() || !idIsKey))
            return SchemaResult::Broken;
        // TODO(schema version): an upgrade step. An index from before events
        // were marked for people gains the column, every old event unmarked.
        if (std::string(table.name) == "event" &&
            std::find(columns.begin(), columns.end(), "person") == columns.end())
            missing += "ALTER TABLE event ADD COLUMN person INTEGER NOT NULL DEFAULT 0;";
    }
    if (missing.empty())
        return SchemaResult::Ready;
    if (!Exec("BEGIN IMMEDIATE;" + missing + "COMMIT;")) {
        const int error = m_lastError;
        Rollback();
        m_lastError = error;
        return Classify(error);
    }
    return SchemaResult::Ready;
}

bool CVideoDb::Begin()
{
    return Exec("BEGIN IMMEDIATE;");
}

bool CVideoDb::Commit()
{
    return Exec("COMMIT;");
}

void CVideoDb::Rollback()
{
    if (m_db && !sqlite3_get_autocommit(m_db))
        sqlite3_exec(m_db, "ROLLBACK;", nullptr, nullptr, nullptr);
}

bool CVideoDb::Write(const char* sql, const std::vector<Param>& params)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Statement s(m_db, sql);
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    int index = 1;
    for (const Param& p : params) {
        if (p.kind == Param::Kind::Int)
            s.Int(index, p.number);
        else if (p.kind == Param::Kind::Text)
            s.Text(index, p.text);
        ++index; // unbound parameters are NULL
    }
    return Check(sqlite3_step(s.stmt), SQLITE_DONE);
}

bool CVideoDb::InsertFileName(const std::string& fileName)
{
    return Write("INSERT INTO video (filename) VALUES(?);", {fileName});
}

CVideoDb::QueryResult CVideoDb::SelectOldest(int64_t& id, std::string& fileName)
{
    if (!m_db)
        return QueryResult::Error;
    Statement s(m_db, "SELECT id,filename FROM video ORDER BY id ASC LIMIT 1;");
    if (!Check(s.prepareRc, SQLITE_OK))
        return QueryResult::Error;
    const int rc = sqlite3_step(s.stmt);
    if (rc == SQLITE_DONE)
        return QueryResult::Empty;
    if (!Check(rc, SQLITE_ROW))
        return QueryResult::Error;
    id = sqlite3_column_int64(s.stmt, 0);
    fileName = TextColumn(s.stmt, 1);
    return QueryResult::Row;
}

bool CVideoDb::DeleteRow(int64_t id)
{
    return Write("DELETE FROM video WHERE id=?;", {id});
}

bool CVideoDb::AddRecording(const std::string& fileName, int camera, int64_t startMs)
{
    return InsertFileName(fileName) &&
           Write("INSERT INTO recording (video_id, camera, start_ms, state) VALUES (?, ?, ?, 'writing');",
                 {static_cast<int64_t>(sqlite3_last_insert_rowid(m_db)), camera, startMs});
}

bool CVideoDb::FinishRecording(const std::string& fileName, int64_t endMs, int64_t frames, int64_t bytes,
                               RecordingEnd end)
{
    return Write("UPDATE recording SET end_ms = ?, frames = ?, bytes = ?, state = ? WHERE video_id = "
                 "(SELECT id FROM video WHERE filename = ? ORDER BY id DESC LIMIT 1);",
                 {endMs, frames, bytes,
                  StateName(end == RecordingEnd::Clean ? RecordingState::Clean : RecordingState::Cut),
                  fileName});
}

bool CVideoDb::SetFacts(const IndexRow& row)
{
    return Write("INSERT INTO recording (video_id, camera, start_ms, end_ms, frames, bytes, state) "
                 "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE EXISTS (SELECT 1 FROM video WHERE id = ?1) "
                 "ON CONFLICT (video_id) DO UPDATE SET end_ms = excluded.end_ms, "
                 "frames = excluded.frames, bytes = excluded.bytes, state = excluded.state "
                 "WHERE recording.state = 'writing';",
                 {row.id, row.camera, row.startMs, row.endMs, row.frames, row.bytes, StateName(row.state)});
}

bool CVideoDb::AddSnapshot(int camera, int64_t takenMs, const std::string& fileName)
{
    return Write("INSERT INTO snapshot (camera, taken_ms, filename) VALUES (?, ?, ?);",
                 {camera, takenMs, fileName});
}

bool CVideoDb::AddEvent(int camera, int64_t startMs, int64_t endMs, const std::string& fileName, bool person)
{
    return Write("INSERT INTO event (camera, start_ms, end_ms, filename, person) VALUES (?, ?, ?, ?, ?);",
                 {camera, startMs, endMs, fileName, int64_t(person ? 1 : 0)});
}

bool CVideoDb::DeleteRecording(int64_t id)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    const char* const statements[] = {
        "DELETE FROM event WHERE filename = (SELECT filename FROM video WHERE id = ?1) "
        "AND NOT EXISTS (SELECT 1 FROM video WHERE filename = event.filename AND id != ?1);",
        "DELETE FROM recording WHERE video_id = ?1;",
        "DELETE FROM video WHERE id = ?1;",
    };
    // One transaction unless the caller holds one already.
    const bool own = sqlite3_get_autocommit(m_db) != 0;
    if (own && !Begin())
        return false;
    for (const char* sql : statements) {
        if (!Write(sql, {id})) {
            if (own)
                Rollback();
            return false;
        }
    }
    return !own || Commit();
}

bool CVideoDb::ForEachRow(const std::string& where, const std::function<bool(const IndexRow&)>& visit)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    const std::string sql =
        "SELECT v.id, v.filename, r.video_id IS NOT NULL, r.camera, r.start_ms, r.end_ms, r.frames, r.bytes, "
        "r.state FROM video v LEFT JOIN recording r ON r.video_id = v.id WHERE " +
        (where.empty() ? std::string("1") : where) + " ORDER BY v.id;";
    Statement s(m_db, sql.c_str());
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        IndexRow row;
        row.id = sqlite3_column_int64(s.stmt, 0);
        row.fileName = TextColumn(s.stmt, 1);
        row.hasFacts = sqlite3_column_int(s.stmt, 2) != 0;
        if (row.hasFacts) {
            row.camera = sqlite3_column_int(s.stmt, 3);
            row.startMs = sqlite3_column_int64(s.stmt, 4);
            row.endMs = OptionalColumn(s.stmt, 5);
            row.frames = OptionalColumn(s.stmt, 6);
            row.bytes = OptionalColumn(s.stmt, 7);
            row.state = StateFromName(TextColumn(s.stmt, 8));
        }
        if (!visit(row))
            return true;
    }
    return Check(rc, SQLITE_DONE);
}

bool CVideoDb::ForEachMark(const std::string& sql, const std::function<void(const MarkRow&)>& visit)
{
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Statement s(m_db, sql.c_str());
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW) {
        MarkRow row;
        row.id = sqlite3_column_int64(s.stmt, 0);
        row.camera = sqlite3_column_int(s.stmt, 1);
        row.startMs = sqlite3_column_int64(s.stmt, 2);
        row.endMs = sqlite3_column_int64(s.stmt, 3);
        row.person = sqlite3_column_int(s.stmt, 5) != 0;
        row.fileName = TextColumn(s.stmt, 4);
        visit(row);
    }
    return Check(rc, SQLITE_DONE);
}

bool CVideoDb::ForEachSnapshot(const std::string& where, const std::function<void(const MarkRow&)>& visit)
{
    return ForEachMark("SELECT id, camera, taken_ms, taken_ms, filename, 0 FROM snapshot WHERE " +
                           (where.empty() ? std::string("1") : where) + " ORDER BY taken_ms, id;",
                       visit);
}

bool CVideoDb::ForEachEvent(const std::string& where, const std::function<void(const MarkRow&)>& visit)
{
    return ForEachMark("SELECT id, camera, start_ms, end_ms, filename, person FROM event WHERE " +
                           (where.empty() ? std::string("1") : where) + " ORDER BY start_ms, id;",
                       visit);
}

bool CVideoDb::Cameras(std::vector<int>& cameras)
{
    cameras.clear();
    if (!m_db)
        return Check(SQLITE_MISUSE, SQLITE_OK);
    Statement s(m_db, "SELECT camera FROM recording UNION SELECT camera FROM snapshot "
                      "UNION SELECT camera FROM event ORDER BY 1;");
    if (!Check(s.prepareRc, SQLITE_OK))
        return false;
    int rc;
    while ((rc = sqlite3_step(s.stmt)) == SQLITE_ROW)
        cameras.push_back(sqlite3_column_int(s.stmt, 0));
    return Check(rc, SQLITE_DONE);
}
