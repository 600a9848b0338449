/*
 * Sorts SQLite result codes into four kinds of failure.
 */
#include "index/SqliteError.h"

#include <sqlite3.h>

SqliteFailure ClassifySqliteError(int error)
{
    // The low byte is the basic code, so extended codes such as SQLITE_BUSY_SNAPSHOT fall under
    // their basic one.
    switch (error & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return SqliteFailure::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return SqliteFailure::Broken;
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return SqliteFailure::Refused;
    default:
        return SqliteFailure::Other;
    }
}
