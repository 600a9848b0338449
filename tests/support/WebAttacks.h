#pragma once

#include <cstdint>
#include <string>
#include <vector>

class Router;

// Hostile and broken clients against the web server on loopback, shared by
// the server's own tests (a fake recorder) and the recorder's (a real one).
// Each attack reports what got through, in words a failed check can print;
// empty when the server withstood it.

// Every route of the table that needs a session, asked for without one and
// with a forged cookie: pages must send the browser to /login, everything
// else must get a bare 401 without a picture. guarded: how many routes were tried.
std::vector<std::string> RoutesOpenWithoutSession(int port, const Router& routes, int& guarded);

// Wrong passwords from source, as many as the limit allows (each must be a 401
// without a cookie), then the right one, which must be refused with 429 and a
// Retry-After of at most a minute. password: the right one.
std::string WrongPasswordsNotLimited(int port, const std::string& password, const std::string& source);

// Request paths that try to reach a file or another kind's item; status is
// what the server must answer. In target, SNAPSHOT stands for the id of a
// snapshot and EVENT for that of an event (see PathAttackTarget).
struct PathAttack
{
    const char* name;
    const char* target;
    int status;
    bool otherKindsId; // the row names one kind's id as another's
};
const std::vector<PathAttack>& PathAttacks();
std::string PathAttackTarget(const PathAttack& attack, int64_t snapshotId, int64_t eventId);

// 64 KiB of headers and a 100 KiB form: each must be refused (or cut off),
// never answered as a request.
std::string OversizedRequestsAccepted(int port);

// Idle connections that never send a byte (idle of them, 25 from each of the
// addresses 127.0.0.20, .21, ...), one client that sends a request a byte
// every byteIntervalMs from 127.0.0.30, and meanwhile an ordinary request.
struct CrowdResult
{
    int idleConnected = 0;
    int normalStatus = 0;     // the ordinary request's answer
    int64_t normalMs = -1;    // and how long it took
    bool slowDropped = false; // the server closed the slow client before its request was whole
};
CrowdResult IdleAndSlowClients(int port, int idle, int byteIntervalMs);
