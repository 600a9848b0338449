/*
 * Talks HTTP/1.1 to a loopback server through plain POSIX sockets, so a test controls every byte
 * it sends. ConnectLoopback opens the connection from a chosen source address, SendAll writes the
 * request, and ReadResponse or CountStreamParts read what comes back; Exchange chains the first
 * three on a new connection. All reads go through ReadMore against one absolute deadline per call,
 * so a server trickling bytes cannot stretch the time-out.
 */
#include "RawHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

int64_t NowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Reads what is there within the time left; false at the end or on time-out.
bool ReadMore(int fd, std::string& buffer, int64_t deadline, bool& closed)
{
    const int64_t left = deadline - NowMs();
    if (left <= 0)
        return false;
    pollfd p{fd, POLLIN, 0};
    // A time-out or poll error returns false with closed untouched; recv giving 0 (orderly
    // shutdown) or an error sets closed, so callers can tell the two apart.
    if (poll(&p, 1, int(left)) <= 0)
        return false;
    char chunk[16384];
    const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) {
        closed = true;
        return false;
    }
    buffer.append(chunk, size_t(n));
    return true;
}

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return text;
}

} // namespace

int ConnectLoopback(int port, const std::string& source, int receiveBuffer)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (receiveBuffer > 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    // Binding to source makes the server see that 127.0.0.N address as the client; port 0 leaves
    // the local port to the kernel.
    inet_pton(AF_INET, source.c_str(), &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL makes a write to a closed peer fail with an error instead of raising
        // SIGPIPE and ending the test process; a short send continues from where it stopped.
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += size_t(n);
    }
    return true;
}

RawResponse ReadResponse(int fd, int timeoutMs, size_t maxBody)
{
    RawResponse response;
    const int64_t deadline = NowMs() + timeoutMs;
    std::string buffer;
    size_t headerEnd;
    while ((headerEnd = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!ReadMore(fd, buffer, deadline, response.closed))
            return response;
    }
    const std::string head = buffer.substr(0, headerEnd);
    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // The code starts at index 9: "HTTP/1.1 200 OK" gives atoi("200 OK") = 200. A status line of
    // 12 characters or fewer leaves status 0.
    if (statusLine.size() > 12)
        response.status = std::atoi(statusLine.c_str() + 9);
    // Later lines split at their first colon, and lines without one are skipped; names are
    // lower-cased, leading spaces leave the value, and a repeated name is joined after a newline:
    // Set-Cookie "a=1" then "b=2" gives "a=1\nb=2".
    while (lineEnd != std::string::npos) {
        const size_t start = lineEnd + 2;
        lineEnd = head.find("\r\n", start);
        const std::string line =
            head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
        const size_t colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        const std::string name = Lower(line.substr(0, colon));
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        std::string& slot = response.headers[name];
        slot = slot.empty() ? value : slot + "\n" + value;
    }
    std::string body = buffer.substr(headerEnd + 4);
    const std::string length = response.Header("content-length");
    const bool chunked = Lower(response.Header("transfer-encoding")) == "chunked";
    if (!length.empty()) {
        // Content-Length is capped by maxBody, and bytes read past it are cut off by the resize
        // below.
        const size_t want = std::min(size_t(std::stoull(length)), maxBody);
        while (body.size() < want && ReadMore(fd, body, deadline, response.closed)) {
        }
        body.resize(std::min(body.size(), want));
    } else {
        while (body.size() < maxBody && ReadMore(fd, body, deadline, response.closed)) {
        }
    }
    if (chunked) {
        // Undo the chunked transfer coding as far as the data goes.
        std::string plain;
        size_t at = 0;
        // "5\r\nhello\r\n0\r\n\r\n" reads hex size 5, appends "hello", moves at to 1+2+5+2 = 10,
        // then stops on size 0; a size line without its CRLF ends decoding with what was gathered.
        while (at < body.size()) {
            const size_t eol = body.find("\r\n", at);
            if (eol == std::string::npos)
                break;
            const size_t size = std::stoul(body.substr(at, eol - at), nullptr, 16);
            if (size == 0)
                break;
            plain += body.substr(eol + 2, size);
            at = eol + 2 + size + 2;
        }
        body = plain;
    }
    response.body = body;
    return response;
}

bool WaitClosed(int fd, int timeoutMs)
{
    const int64_t deadline = NowMs() + timeoutMs;
    std::string ignored;
    bool closed = false;
    // Data is read and discarded until the peer closes; a time-out or error without closed ends
    // the wait with false.
    while (!closed && NowMs() < deadline) {
        if (!ReadMore(fd, ignored, deadline, closed) && !closed)
            break;
        ignored.clear();
    }
    return closed;
}

RawResponse Exchange(int port, const std::string& request, int timeoutMs, const std::string& source)
{
    const int fd = ConnectLoopback(port, source);
    if (fd < 0)
        return {};
    RawResponse response;
    if (SendAll(fd, request))
        response = ReadResponse(fd, timeoutMs);
    close(fd);
    return response;
}

std::string RequestText(const std::string& method, const std::string& target, const std::string& headers,
                        const std::string& form)
{
    std::string text =
        method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n" + headers;
    // A POST always gets the form headers, so an empty one still sends Content-Length: 0.
    if (!form.empty() || method == "POST") {
        text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(form.size()) + "\r\n";
    }
    return text + "\r\n" + form;
}

long CountStreamParts(int port, const std::string& request, const std::string& boundary, int seconds,
                      const std::string& source)
{
    const int fd = ConnectLoopback(port, source);
    if (fd < 0)
        return -1;
    if (!SendAll(fd, request)) {
        close(fd);
        return -1;
    }
    const std::string marker = "--" + boundary;
    const int64_t end = NowMs() + int64_t(seconds) * 1000;
    long parts = 0;
    std::string tail;
    char buffer[65536];
    // poll waits 100 ms at a time so the end time is checked often; a close or error stops early
    // and the count so far is still returned.
    while (NowMs() < end) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        tail.append(buffer, size_t(n));
        // With marker "--b", a 10-byte tail keeps only its last 2 bytes after counting, too short
        // to hold a whole marker again, so nothing is counted twice.
        for (size_t at = 0; (at = tail.find(marker, at)) != std::string::npos; at += marker.size())
            ++parts;
        // Keep what could be the start of a marker cut by this read.
        tail.erase(0, tail.size() >= marker.size() ? tail.size() - marker.size() + 1 : 0);
    }
    close(fd);
    return parts;
}
