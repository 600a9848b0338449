/*
 * Runs the HTTP(S) server on libmicrohttpd and turns its callbacks into WebRequest and
 * WebResponse. Notice records each connection with a deadline. Access is called several times per
 * request: once for the headers, once per body chunk, and once more to answer through
 * WebSite::Handle. Completed frees the request and restarts the idle deadline. Streaming answers
 * are read through ReadStream and suspend when they have nothing to send. The Pump thread resumes
 * suspended connections every kStreamPollMs and shuts down sockets past their deadline. Stop
 * resumes everything, joins the pump and only then stops the daemon.
 */
#include "web/WebServer.h"

#include "app/Log.h"
#include "web/WebSite.h"
#include "web/WebTypes.h"

#include <microhttpd.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

// A steady clock, so that changing the wall clock does not move connection deadlines.
int64_t SteadyMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Returns an empty string for a null address or a family other than IPv4 and IPv6.
std::string AddressText(const sockaddr* address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (!address)
        return {};
    if (address->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(address)->sin_addr, text, sizeof text);
    } else if (address->sa_family == AF_INET6) {
        const in6_addr& a6 = reinterpret_cast<const sockaddr_in6*>(address)->sin6_addr;
        if (IN6_IS_ADDR_V4MAPPED(&a6)) // one client, one address, whichever socket it came through
            inet_ntop(AF_INET, &a6.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &a6, text, sizeof text);
    }
    return text;
}

// The security headers every answer carries: nothing is cached, framed or
// sniffed, and pages run only their own scripts.
void AddCommonHeaders(MHD_Response* response)
{
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'self'; img-src 'self' blob: data:; style-src 'self'; "
                            "script-src 'self'; frame-ancestors 'none'; form-action 'self'");
}

// Decodes a urlencoded body. Pairs split at '&', '+' becomes a space before percent-decoding, a
// pair without '=' gets an empty value, and a repeated name keeps its last value. For example,
// "a=1&b=x+y&a=2" gives a="2" and b="x y".
void ParseForm(const std::string& body, std::map<std::string, std::string>& form)
{
    size_t start = 0;
    // The "<=" lets the text after the last '&' be read. An empty body yields one empty pair,
    // which is skipped.
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string pair = body.substr(start, end - start);
        std::replace(pair.begin(), pair.end(), '+', ' ');
        const size_t equals = pair.find('=');
        std::string name = pair.substr(0, equals);
        std::string value = equals == std::string::npos ? std::string() : pair.substr(equals + 1);
        // MHD_http_unescape decodes in place and returns the decoded length, which resize then
        // applies.
        name.resize(MHD_http_unescape(name.data()));
        value.resize(MHD_http_unescape(value.data()));
        if (!name.empty())
            form[name] = value;
        start = end + 1;
    }
}

// A query argument given without a value is stored as an empty string.
MHD_Result CollectQuery(void* cls, MHD_ValueKind, const char* key, const char* value)
{
    if (key)
        (*static_cast<std::map<std::string, std::string>*>(cls))[key] = value ? value : "";
    return MHD_YES;
}

} // namespace

// What one request collects until it is answered.
struct WebServer::Request
{
    bool started = false;
    // Set once the declared or received body exceeds bodyLimit. The rest of the body is still read
    // but thrown away.
    bool tooLarge = false;
    std::string body;
};

// One streaming answer: the piece being sent and the connection to suspend
// while the stream has nothing.
struct WebServer::StreamState
{
    WebServer* server = nullptr;
    MHD_Connection* connection = nullptr;
    std::shared_ptr<WebStream> stream;
    std::string piece;
    // How many bytes of piece have already been handed to the library.
    size_t sent = 0;
};

struct WebServer::Callbacks
{
    static MHD_Result Access(void* cls, MHD_Connection* connection, const char* url, const char* method,
                             const char* version, const char* uploadData, size_t* uploadDataSize,
                             void** context)
    {
        auto* server = static_cast<WebServer*>(cls);
        auto* request = static_cast<Request*>(*context);
        // The first call carries only the headers. The Request is created here and lives in
        // *context until Completed deletes it.
        if (!request) {
            request = new Request;
            *context = request;
            const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
            // A declared length over the limit is noted at once, so no byte of that body is
            // stored.
            if (length && std::strtoull(length, nullptr, 10) > server->m_config.bodyLimit)
                request->tooLarge = true;
            return MHD_YES;
        }
        if (*uploadDataSize > 0) {
            if (request->body.size() + *uploadDataSize > server->m_config.bodyLimit)
                request->tooLarge = true;
            else
                request->body.append(uploadData, *uploadDataSize);
            *uploadDataSize = 0;
            return MHD_YES;
        }
        // The whole request is here: from now on only the idle time-out applies.
        {
            // While handling is set, Pump never shuts the socket, however long the answer takes to
            // make.
            std::lock_guard<std::mutex> lock(server->m_watchMutex);
            auto watch = server->m_watches.find(connection);
            if (watch != server->m_watches.end())
                watch->second.handling = true;
        }
        WebResponse answer;
        if (request->tooLarge) {
            // The 413 goes out only after the whole body has arrived, because this branch is
            // reached only on the final call.
            answer = WebResponse::Text(413, "Payload Too Large");
        } else {
            WebRequest web;
            web.method = method;
            web.path = url;
            web.tls = server->m_tls;
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
            web.address = info ? AddressText(info->client_addr) : std::string();
            MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, CollectQuery, &web.query);
            if (const char* cookie =
                    MHD_lookup_connection_value(connection, MHD_COOKIE_KIND, WebSite::kSessionCookie))
                web.sessionCookie = cookie;
            if (const char* csrf = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "X-CSRF-Token"))
                web.csrfHeader = csrf;
            const char* type = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Type");
            // A prefix comparison, so a type such as "application/x-www-form-urlencoded;
            // charset=UTF-8" still parses. Other types leave form empty.
            if (type && std::strncmp(type, "application/x-www-form-urlencoded", 33) == 0)
                ParseForm(request->body, web.form);
            answer = server->m_site.Handle(web);
        }

        MHD_Response* response = nullptr;
        if (answer.stream) {
            auto* state = new StreamState;
            state->server = server;
            state->connection = connection;
            state->stream = answer.stream;
            // An unknown size makes the library send the stream in chunks, asking ReadStream for
            // up to 32 KiB at a time. FreeStream deletes the state with the response, and it is
            // deleted here only if no response was made.
            response =
                MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 32 * 1024, ReadStream, state, FreeStream);
            if (!response)
                delete state;
        } else if (answer.fileDescriptor >= 0) {
            // The size is found by seeking to the end. When no response can be made, the
            // descriptor is closed here because nothing else will close it.
            const off_t size = lseek(answer.fileDescriptor, 0, SEEK_END);
            response =
                size >= 0 ? MHD_create_response_from_fd(uint64_t(size), answer.fileDescriptor) : nullptr;
            if (!response)
                ::close(answer.fileDescriptor);
        } else {
            // MUST_COPY because answer is destroyed when this function returns.
            response = MHD_create_response_from_buffer(answer.body.size(), answer.body.data(),
                                                       MHD_RESPMEM_MUST_COPY);
        }
        if (!response)
            return MHD_NO;
        AddCommonHeaders(response);
        MHD_add_response_header(response, "Content-Type", answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers)
            MHD_add_response_header(response, name.c_str(), value.c_str());
        const MHD_Result queued = MHD_queue_response(connection, unsigned(answer.status), response);
        // This drops only this function's reference; the queued response lives until it has been
        // sent.
        MHD_destroy_response(response);
        return queued;
    }

    static void Completed(void* cls, MHD_Connection* connection, void** context, MHD_RequestTerminationCode)
    {
        auto* server = static_cast<WebServer*>(cls);
        delete static_cast<Request*>(*context);
        *context = nullptr;
        // The next request on this connection gets the idle time to begin.
        std::lock_guard<std::mutex> lock(server->m_watchMutex);
        auto watch = server->m_watches.find(connection);
        if (watch != server->m_watches.end()) {
            watch->second.handling = false;
            // With idleTimeoutS 30, the next request must arrive whole within 30000 ms of this
            // one's end.
            watch->second.deadlineMs = SteadyMs() + int64_t(server->m_config.idleTimeoutS) * 1000;
        }
    }

    static void Notice(void* cls, MHD_Connection* connection, void**, MHD_ConnectionNotificationCode code)
    {
        auto* server = static_cast<WebServer*>(cls);
        std::lock_guard<std::mutex> lock(server->m_watchMutex);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            const MHD_ConnectionInfo* info =
                MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            // The first request's deadline is requestDeadlineMs from now, 10000 ms by default.
            if (info)
                server->m_watches[connection] =
                    Watch{info->connect_fd, SteadyMs() + server->m_config.requestDeadlineMs};
        } else {
            // Before the library closes the socket: the pump never touches a
            // descriptor that may already belong to someone else.
            server->m_watches.erase(connection);
        }
    }

    // Returns the number of bytes copied, 0 for nothing yet, or the end-of-stream marker.
    static ssize_t ReadStream(void* cls, uint64_t, char* buffer, size_t max)
    {
        auto* state = static_cast<StreamState*>(cls);
        // The current piece has been sent in full, so the next one is fetched.
        if (state->sent == state->piece.size()) {
            state->piece.clear();
            state->sent = 0;
            switch (state->stream->Next(state->piece)) {
            case WebStream::Fill::Data:
                break;
            case WebStream::Fill::Wait:
                state->piece.clear();
                // While stopping, no suspension is allowed, so the stream ends instead. Otherwise
                // 0 leaves the connection suspended until Pump resumes it and the library calls
                // again.
                if (!state->server->Suspend(*state))
                    return MHD_CONTENT_READER_END_OF_STREAM;
                return 0;
            case WebStream::Fill::End:
                return MHD_CONTENT_READER_END_OF_STREAM;
            }
            // Data with an empty piece sends nothing on this call.
            if (state->piece.empty())
                return 0;
        }
        // At most max bytes are copied; the rest of the piece waits for the next call.
        const size_t n = std::min(max, state->piece.size() - state->sent);
        std::memcpy(buffer, state->piece.data() + state->sent, n);
        state->sent += n;
        return ssize_t(n);
    }

    static void FreeStream(void* cls) { delete static_cast<StreamState*>(cls); }

    // Percent-decoding as the library's own, except that an escaped NUL
    // stays "%00": the path reaches the handler as a C string, so
    // "/x/1.jpg%00.txt" would otherwise arrive as "/x/1.jpg" and be served as that.
    static size_t Unescape(void*, MHD_Connection*, char* text)
    {
        auto hex = [](char c) {
            // Gives -1 for any character that is not a hex digit, the terminator included.
            return c >= '0' && c <= '9'   ? c - '0'
                   : c >= 'a' && c <= 'f' ? c - 'a' + 10
                   : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                          : -1;
        };
        char* out = text;
        for (const char* in = text; *in; ++in) {
            // in[2] is read only when in[1] is a hex digit, so a '%' near the end never reads past
            // the terminator.
            const int high = in[0] == '%' ? hex(in[1]) : -1;
            const int low = high >= 0 ? hex(in[2]) : -1;
            // "%2F" becomes '/', while "%00", "%4" and "%zz" are copied unchanged.
            if (low >= 0 && (high | low) != 0) {
                *out++ = char(high * 16 + low);
                in += 2;
            } else {
                *out++ = *in;
            }
        }
        *out = '\0';
        // The decoded length, not counting the terminator.
        return size_t(out - text);
    }
};

WebServer::WebServer(WebSite& site) : m_site(site) {}

WebServer::~WebServer()
{
    Stop();
}

bool WebServer::Suspend(StreamState& stream)
{
    std::lock_guard<std::mutex> lock(m_streamMutex);
    // Once Stop has begun a suspended connection would never be resumed.
    if (m_stopping)
        return false;
    // The connection stays suspended until Pump or Stop resumes it.
    MHD_suspend_connection(stream.connection);
    m_suspended.push_back(stream.connection);
    return true;
}

void WebServer::Pump()
{
    SetThreadName("web");
    for (;;) {
        std::vector<MHD_Connection*> waiting;
        {
            std::unique_lock<std::mutex> lock(m_streamMutex);
            // Wakes after kStreamPollMs, or at once when Stop notifies.
            m_wake.wait_for(lock, std::chrono::milliseconds(kStreamPollMs));
            if (m_stopping)
                return;
            // Takes every suspended connection under the lock; they are resumed after it is
            // released.
            waiting.swap(m_suspended);
        }
        for (MHD_Connection* connection : waiting)
            MHD_resume_connection(connection);
        // Requests still arriving after their deadline: shutting the socket
        // down makes the library see the end of the connection and close it.
        const int64_t now = SteadyMs();
        std::lock_guard<std::mutex> lock(m_watchMutex);
        for (auto& [connection, watch] : m_watches) {
            // Only connections waiting for a request are cut. Setting fd to -1 shuts each socket
            // once.
            if (!watch.handling && watch.fd >= 0 && now > watch.deadlineMs) {
                ::shutdown(watch.fd, SHUT_RDWR);
                watch.fd = -1;
            }
        }
    }
}

bool WebServer::Start(const WebServerConfig& config, std::string& error)
{
    Stop();
    m_config = config;
    m_stopping = false;
    // HTTPS only when both the certificate and the key are present; with just one, plain HTTP is
    // used.
    m_tls = !config.certPem.empty() && !config.keyPem.empty();
    if (m_tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES) {
        error = "this libmicrohttpd has no TLS";
        return false;
    }

    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_AUTO | MHD_ALLOW_SUSPEND_RESUME;
    sockaddr_storage bindAddress{};
    bool specific = false;
    if (!config.address.empty()) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&bindAddress);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&bindAddress);
        // The address is tried as IPv4 first, then as IPv6. Anything else is refused before the
        // daemon starts.
        if (inet_pton(AF_INET, config.address.c_str(), &v4->sin_addr) == 1) {
            v4->sin_family = AF_INET;
            v4->sin_port = htons(uint16_t(config.port));
        } else if (inet_pton(AF_INET6, config.address.c_str(), &v6->sin6_addr) == 1) {
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(uint16_t(config.port));
            flags |= MHD_USE_IPv6;
        } else {
            error = "not an IP address: " + config.address;
            return false;
        }
        specific = true;
    } else {
        // An empty address listens on every address, IPv6 and IPv4 through one socket.
        flags |= MHD_USE_DUAL_STACK;
    }
    if (m_tls)
        flags |= MHD_USE_TLS;

    // At most 12 of the 16 slots are used: 8 fixed options, the address, two TLS options and the
    // end marker.
    MHD_OptionItem options[16];
    int n = 0;
    auto add = [&](MHD_OPTION option, intptr_t value, void* pointer) {
        options[n++] = {option, value, pointer};
    };
    // A thread count of 0 still gives a pool of one.
    add(MHD_OPTION_THREAD_POOL_SIZE, intptr_t(std::max(1u, config.threads)), nullptr);
    add(MHD_OPTION_CONNECTION_LIMIT, intptr_t(config.maxConnections), nullptr);
    add(MHD_OPTION_PER_IP_CONNECTION_LIMIT, intptr_t(config.maxPerAddress), nullptr);
    add(MHD_OPTION_CONNECTION_TIMEOUT, intptr_t(config.idleTimeoutS), nullptr);
    add(MHD_OPTION_CONNECTION_MEMORY_LIMIT, intptr_t(config.headerLimit), nullptr);
    add(MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&Callbacks::Completed), this);
    add(MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&Callbacks::Notice), this);
    add(MHD_OPTION_UNESCAPE_CALLBACK, intptr_t(&Callbacks::Unescape), this);
    if (specific)
        add(MHD_OPTION_SOCK_ADDR, 0, &bindAddress);
    if (m_tls) {
        add(MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(config.certPem.c_str()));
        add(MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(config.keyPem.c_str()));
    }
    add(MHD_OPTION_END, 0, nullptr);

    m_daemon = MHD_start_daemon(flags, uint16_t(config.port), nullptr, nullptr, &Callbacks::Access, this,
                                MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    if (!m_daemon && !specific) {
        // A machine without IPv6 has no dual-stack socket: IPv4 alone then.
        m_daemon =
            MHD_start_daemon(flags & ~unsigned(MHD_USE_DUAL_STACK), uint16_t(config.port), nullptr, nullptr,
                             &Callbacks::Access, this, MHD_OPTION_ARRAY, options, MHD_OPTION_END);
    }
    if (!m_daemon) {
        error = "cannot listen on " + (config.address.empty() ? std::string("*") : config.address) + ":" +
                std::to_string(config.port);
        return false;
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    // With port 0 the system chooses a port, and Port reports the one actually bound.
    m_port = info ? info->port : config.port;
    // The pump starts only once the daemon is running.
    m_pump = std::thread([this] { Pump(); });
    return true;
}

void WebServer::Stop()
{
    if (!m_daemon)
        return;
    {
        std::lock_guard<std::mutex> lock(m_streamMutex);
        // Set under m_streamMutex so that a Suspend racing with Stop either sees it or has already
        // queued its connection, which is resumed below.
        m_stopping = true;
        // The library must not be stopped with suspended connections; no
        // stream suspends again once m_stopping is set.
        for (MHD_Connection* connection : m_suspended)
            MHD_resume_connection(connection);
        m_suspended.clear();
    }
    // Lets the pump return without waiting out its poll interval.
    m_wake.notify_all();
    if (m_pump.joinable())
        m_pump.join();
    // The daemon is stopped only after the pump has been joined, so nothing resumes a connection
    // of a stopped daemon.
    MHD_stop_daemon(m_daemon);
    m_daemon = nullptr;
    std::lock_guard<std::mutex> lock(m_watchMutex);
    m_watches.clear();
}
