#pragma once

#include <map>
#include <string>

// A bare HTTP/1.1 client over POSIX sockets for the web server's tests: it
// sends exactly the bytes a test writes (malformed, oversized or slow ones
// too) from any loopback address (127.0.0.N), and reads the answer.

struct RawResponse
{
    int status = 0;                             // 0: no status line came (refused, closed, timed out)
    std::map<std::string, std::string> headers; // names in lower case; Set-Cookie joined by "\n"
    std::string body;
    bool closed = false; // the server closed the connection

    std::string Header(const std::string& lowerName) const
    {
        auto it = headers.find(lowerName);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A connected socket from source (a loopback address) to 127.0.0.1:port; -1 on
// failure. receiveBuffer > 0: the socket's receive buffer, set before connecting
// so that the window the server sees is that small.
int ConnectLoopback(int port, const std::string& source = "127.0.0.1", int receiveBuffer = 0);
bool SendAll(int fd, const std::string& bytes);
// Reads one answer: the headers, then the body (by Content-Length, or until
// the server closes, or until maxBody bytes of a stream); gives up after timeoutMs.
RawResponse ReadResponse(int fd, int timeoutMs, size_t maxBody = 1 << 22);
// Whether the server has closed fd, waiting up to timeoutMs.
bool WaitClosed(int fd, int timeoutMs);

// One request on a new connection, then closes it.
RawResponse Exchange(int port, const std::string& request, int timeoutMs = 5000,
                     const std::string& source = "127.0.0.1");
// A request of method and target with the given extra header lines ("Name: value\r\n")
// and a form body (sent as application/x-www-form-urlencoded when not empty).
std::string RequestText(const std::string& method, const std::string& target, const std::string& headers = {},
                        const std::string& form = {});

// Sends request on a new connection from source and reads the multipart stream that
// answers it for seconds, counting its parts by their boundary line; -1 when
// the connection or the request failed.
long CountStreamParts(int port, const std::string& request, const std::string& boundary, int seconds,
                      const std::string& source = "127.0.0.1");
