// nowplaying --serve on Boost.Beast and Boost.Asio: one thread, one io_context, a session per
// connection. The only file that includes Beast (one such file takes long to compile).
#include "apps/nowplaying/ReaderServer_win32.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <windows.h>

#include <algorithm>
#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "apps/common/WinText.h"
#include "apps/nowplaying/BuiltInPages_win32.h"
#include "apps/nowplaying/ReaderStop_win32.h"
#include "apps/nowplaying/ServeRules.h"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

enum class Phase { ReadingHead, Answering, Streaming, Closed };

struct Session;
using Sessions = std::list<std::shared_ptr<Session>>;

}  // namespace

struct ReaderServer {
    asio::io_context io{1};
    tcp::acceptor acceptor{io};
    asio::steady_timer keepAlive{io};
    asio::steady_timer acceptRetry{io};
    std::thread thread;
    std::string address;
    int port = 0;
    std::wstring pageFolder;
    ServedTexts texts;
    Sessions sessions;  // in the order they came
    int streams = 0;
    bool stopping = false;
    HANDLE drained = nullptr;  // set when stopping and no session is left
    HANDLE owner = nullptr;    // names this process as the port's server, for a second one to say so
};

namespace {

// A connection. One timer bounds whatever it waits on: its request head's arrival, or its client
// taking the next bytes of an answer or a stream. Past it, the session is closed, whatever its phase.
struct Session {
    Session(ReaderServer* owner, tcp::socket client) : server(owner), socket(std::move(client)), deadline(owner->io) {}
    ReaderServer* server;
    tcp::socket socket;
    beast::flat_buffer buffer{kMaxRequestBuffer};
    std::optional<http::request_parser<http::empty_body>> parser;
    std::string answer;  // a page answer's bytes, while it is written
    size_t written = 0;  // of the answer or of the stream's queue.writing
    bool keepAlive = false;
    Phase phase = Phase::ReadingHead;
    Sessions::iterator place;
    SseQueue queue = {};
    bool closeWhenWritten = false;
    asio::steady_timer deadline;
    uint64_t deadlineMs = 0;  // when the timer runs out; 0 while nothing is awaited
    unsigned armed = 0;       // which arming the timer's wait belongs to
    char ignored[256];
};

uint64_t NowMs()
{
    return GetTickCount64();
}

enum class Ending { Graceful, Dropped };

// Dropped, a client's connection ends at once: its pending operations cancelled first (under Wine a
// socket closed with a write pending stays open until the write ends), then reset, whatever it queued.
void Close(const std::shared_ptr<Session>& session, Ending ending = Ending::Graceful)
{
    if (session->phase == Phase::Closed)
        return;
    ReaderServer* server = session->server;
    if (session->phase == Phase::Streaming)
        --server->streams;
    const bool writing = session->phase != Phase::ReadingHead;
    session->phase = Phase::Closed;
    error_code ignored;
    if (ending == Ending::Graceful) {
        session->socket.shutdown(tcp::socket::shutdown_both, ignored);
    } else if (writing) {
        session->socket.cancel(ignored);
        session->socket.set_option(asio::socket_base::linger(true, 0), ignored);
    }  // a connection still reading its head only needs closing (a flood of them: each call counts)
    session->socket.close(ignored);
    session->deadline.cancel();
    session->deadlineMs = 0;
    server->sessions.erase(session->place);
    if (server->stopping && server->sessions.empty())
        SetEvent(server->drained);
}

// The session is closed unless it is armed again (or disarmed) within ms.
void Arm(const std::shared_ptr<Session>& session, int ms)
{
    const unsigned armed = ++session->armed;
    session->deadlineMs = NowMs() + uint64_t(ms);
    session->deadline.expires_after(std::chrono::milliseconds(ms));
    session->deadline.async_wait([session, armed](error_code error) {
        if (!error && session->armed == armed)
            Close(session, Ending::Dropped);  // nothing moved for that long: the others never wait on it
    });
}

void Disarm(const std::shared_ptr<Session>& session)
{
    ++session->armed;
    session->deadlineMs = 0;
    session->deadline.cancel();
}

void ReadRequest(const std::shared_ptr<Session>& session);

const std::string& RouteText(const ServedTexts& texts, Route route)
{
    switch (route) {
    case Route::Json:
        return texts.json;
    case Route::Title:
        return texts.title;
    case Route::Artist:
        return texts.artist;
    case Route::Album:
        return texts.album;
    case Route::State:
        return texts.state;
    default:
        return texts.line;
    }
}

std::string PageText(const ReaderServer& server)
{
    // The user's own page, edits and all, when the folder has one.
    if (!server.pageFolder.empty()) {
        bool found = false;
        std::string page = ReadFileBytes(server.pageFolder + L"\\overlay.html", &found);
        if (found)
            return page;
    }
    return OverlayPage();
}

void SetCommonFields(http::response_header<>& header, const char* contentType)
{
    header.set(http::field::content_type, contentType);
    header.set(http::field::cache_control, "no-store");
    header.set("X-Content-Type-Options", "nosniff");
}

std::string& Outgoing(Session& session)
{
    return session.phase == Phase::Streaming ? session.queue.writing : session.answer;
}

void Written(const std::shared_ptr<Session>& session);

// Hands the outgoing bytes over in steps; each step the client takes gives it kStalledWriteMs more.
void WriteOut(const std::shared_ptr<Session>& session)
{
    const std::string& bytes = Outgoing(*session);
    Arm(session, kStalledWriteMs);
    const size_t step = std::min(kWriteStepBytes, bytes.size() - session->written);
    session->socket.async_write_some(asio::buffer(bytes.data() + session->written, step), [session](error_code error, size_t done) {
        if (session->phase == Phase::Closed)
            return;
        if (error) {
            Close(session);
            return;
        }
        session->written += done;
        if (session->written < Outgoing(*session).size()) {
            WriteOut(session);
            return;
        }
        session->written = 0;
        Disarm(session);
        Written(session);
    });
}

void Written(const std::shared_ptr<Session>& session)
{
    if (session->phase == Phase::Streaming) {
        if (SseWriteDone(&session->queue, NowMs()))
            WriteOut(session);
        else if (session->closeWhenWritten)
            Close(session);
        return;
    }
    session->answer.clear();
    if (!session->keepAlive || session->server->stopping)
        Close(session);
    else
        ReadRequest(session);
}

// One answer, then the next request on the connection or its end.
void Answer(const std::shared_ptr<Session>& session, int status, unsigned version, const char* contentType,
            std::string body, bool head, bool keepAlive)
{
    session->phase = Phase::Answering;
    http::response<http::string_body> response(http::status(status), version);
    SetCommonFields(response, contentType);
    if (status == 405)
        response.set(http::field::allow, "GET, HEAD");
    response.keep_alive(keepAlive);
    response.body() = std::move(body);
    response.prepare_payload();
    if (head)
        response.body().clear();  // the length GET would get, and no bytes
    std::ostringstream text;
    text << response;
    session->answer = text.str();
    session->keepAlive = keepAlive;
    session->written = 0;
    WriteOut(session);
}

void AnswerError(const std::shared_ptr<Session>& session, int status, const char* why)
{
    Answer(session, status, 11, "text/plain; charset=utf-8", std::string(why) + "\n", false, false);
}

// The client sends nothing more on an event stream; a read tells when it goes.
void WatchStreamEnd(const std::shared_ptr<Session>& session)
{
    session->socket.async_read_some(asio::buffer(session->ignored), [session](error_code error, size_t) {
        if (session->phase == Phase::Closed)
            return;
        if (error)
            Close(session);
        else
            WatchStreamEnd(session);
    });
}

void StartStream(const std::shared_ptr<Session>& session, unsigned version)
{
    ReaderServer* server = session->server;
    session->phase = Phase::Streaming;
    ++server->streams;
    http::response_header<> header;
    header.version(version);
    header.result(http::status::ok);
    SetCommonFields(header, RouteContentType(Route::Events));
    header.set(http::field::connection, "close");  // the stream lasts as long as the connection
    // A slow reader gets the newest state, not a backlog: the system's own buffer, grown as it likes,
    // would hold hundreds of kilobytes of old events ahead of it.
    error_code ignored;
    session->socket.set_option(asio::socket_base::send_buffer_size(kStreamSendBuffer), ignored);
    std::ostringstream text;
    text << header;
    QueueSseEvent(&session->queue, text.str() + SseStart(server->texts.json), NowMs());
    session->written = 0;
    WriteOut(session);
    WatchStreamEnd(session);
}

std::string_view View(beast::string_view text)
{
    return {text.data(), text.size()};
}

void TakeRequest(const std::shared_ptr<Session>& session)
{
    ReaderServer* server = session->server;
    const http::request<http::empty_body>& request = session->parser->get();
    const ServeRequest asked = {View(request.method_string()),
                                View(request.target()),
                                int(request.count(http::field::host)),
                                View(request[http::field::host]),
                                request.count(http::field::transfer_encoding) > 0,
                                View(request[http::field::content_length])};
    const ServeAnswer answer = AnswerRequest(asked, server->address, server->port);
    const bool head = request.method() == http::verb::head;
    const bool keepAlive = request.keep_alive() && !AnswerEndsConnection(answer.status);
    const unsigned version = request.version();
    if (answer.status != 200) {
        Answer(session, answer.status, version, "text/plain; charset=utf-8", std::string(answer.why) + "\n", head, keepAlive);
    } else if (answer.route == Route::Events && !head) {
        if (server->streams >= kMaxEventStreams)
            Answer(session, 503, version, "text/plain; charset=utf-8", "too many event streams at once\n", false, false);
        else
            StartStream(session, version);
    } else {
        std::string body = answer.route == Route::Page     ? PageText(*server)
                           : answer.route == Route::Setup  ? SetupPage()
                           : answer.route == Route::Events ? std::string()
                                                           : RouteText(server->texts, answer.route);
        Answer(session, 200, version, RouteContentType(answer.route), std::move(body), head, keepAlive);
    }
}

// Only the head is read: no request has a body, and one that says it has is refused unread.
void ReadRequest(const std::shared_ptr<Session>& session)
{
    session->phase = Phase::ReadingHead;
    session->parser.emplace();
    session->parser->header_limit(kMaxRequestHead);
    Arm(session, kRequestHeadTimeoutMs);
    http::async_read_header(session->socket, session->buffer, *session->parser, [session](error_code error, size_t) {
        if (session->phase == Phase::Closed)
            return;
        const bool malformed = error.category() == http::make_error_code(http::error::bad_target).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (!error)
            TakeRequest(session);
        else if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            static const std::string tooLarge =
                "the request's head is larger than " + std::to_string(kMaxRequestHead / 1024) + " KiB";
            AnswerError(session, 431, tooLarge.c_str());
        }
        else if (malformed)
            AnswerError(session, 400, "not an HTTP request");
        else
            Close(session);  // gone, or too slow: nobody to answer
    });
}

// At the limit, the session to make room: one past its deadline, whatever it does, else the one that
// has waited longest without a whole request. A crowd of idle or stalled clients cannot lock the overlay out.
std::shared_ptr<Session> SessionToEvict(const ReaderServer& server)
{
    const uint64_t now = NowMs();
    for (const std::shared_ptr<Session>& session : server.sessions)
        if (session->deadlineMs != 0 && session->deadlineMs <= now)
            return session;
    for (const std::shared_ptr<Session>& session : server.sessions)
        if (session->phase == Phase::ReadingHead)
            return session;
    return nullptr;
}

// A connection taken in. At the limit, one that has passed its deadline or waits longest without a
// request makes room.
void Admit(ReaderServer* server, tcp::socket socket)
{
    if (server->sessions.size() >= size_t(kMaxConnections))
        if (const std::shared_ptr<Session> evicted = SessionToEvict(*server))
            Close(evicted, Ending::Dropped);
    auto session = std::make_shared<Session>(server, std::move(socket));
    session->place = server->sessions.insert(server->sessions.end(), session);
    if (server->sessions.size() > size_t(kMaxConnections))
        AnswerError(session, 503, "too many connections at once");
    else
        ReadRequest(session);
}

// A connection taken beyond the limit in a flood: one that has sent a request is answered 503 (what
// it sent is read first, else its close would reset the answer away); an idle one is only closed.
void TurnAway(SOCKET socket)
{
    u_long nonBlocking = 1;
    char sent[kMaxRequestHead];
    if (ioctlsocket(socket, FIONBIO, &nonBlocking) != 0 || recv(socket, sent, sizeof sent, 0) <= 0)
        return;
    static const char kBusy[] = "HTTP/1.1 503 Service Unavailable\r\nContent-Type: text/plain; charset=utf-8\r\n"
                                "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n"
                                "Content-Length: 29\r\n\r\ntoo many connections at once\n";
    send(socket, kBusy, int(sizeof kBusy - 1), 0);
    shutdown(socket, SD_SEND);
}

void Accept(ReaderServer* server)
{
    server->acceptor.async_accept([server](error_code error, tcp::socket socket) {
        if (server->stopping)
            return;
        if (!error) {
            // A flood: what else waits in the backlog is taken now, one call each (the listening
            // socket does not block), and those beyond the limit, the oldest, are closed before any
            // work is done on them. Under Wine every call costs a trip to its server: a good request
            // behind a thousand idle connects is answered the sooner.
            std::vector<SOCKET> waiting;
            for (SOCKET next; waiting.size() < size_t(kMaxConnections) * 64 &&
                              (next = ::accept(server->acceptor.native_handle(), nullptr, nullptr)) != INVALID_SOCKET;)
                waiting.push_back(next);
            size_t excess = waiting.size() + 1 > size_t(kMaxConnections) ? waiting.size() + 1 - size_t(kMaxConnections) : 0;
            if (excess > 0) {
                TurnAway(socket.native_handle());
                error_code ignored;
                socket.close(ignored);
                --excess;
            } else {
                Admit(server, std::move(socket));
            }
            for (SOCKET next : waiting) {
                if (excess > 0) {
                    TurnAway(next);
                    closesocket(next);
                    --excess;
                    continue;
                }
                tcp::socket adopted(server->io);
                error_code assigned;
                adopted.assign(tcp::v4(), next, assigned);
                if (assigned)
                    closesocket(next);
                else
                    Admit(server, std::move(adopted));
            }
        } else if (error != asio::error::operation_aborted) {
            // Out of sockets or memory for a moment: tried again shortly, not in a busy loop.
            server->acceptRetry.expires_after(std::chrono::milliseconds(100));
            server->acceptRetry.async_wait([server](error_code waited) {
                if (!waited && !server->stopping)
                    Accept(server);
            });
            return;
        }
        Accept(server);
    });
}

// Wakes when the first stream's keep-alive falls due, not on a fixed tick: an idle server sleeps.
void KeepStreamsAlive(ReaderServer* server)
{
    const uint64_t now = NowMs();
    uint64_t next = now + uint64_t(kKeepAliveMs);
    for (const std::shared_ptr<Session>& session : server->sessions)
        if (session->phase == Phase::Streaming && session->queue.writing.empty())
            next = std::min(next, std::max(session->queue.lastWrittenMs + uint64_t(kKeepAliveMs), now + 100));
    server->keepAlive.expires_after(std::chrono::milliseconds(next - now));
    server->keepAlive.async_wait([server](error_code error) {
        if (error || server->stopping)
            return;
        const uint64_t now = NowMs();
        for (const std::shared_ptr<Session>& session : Sessions(server->sessions))
            if (session->phase == Phase::Streaming && QueueKeepAliveIfDue(&session->queue, now))
                WriteOut(session);
        KeepStreamsAlive(server);
    });
}

// The name under which a server on this port says which process it is.
std::wstring OwnerName(int port)
{
    return L"Local\\iTunesTintlamp.nowplaying.serve." + std::to_wstring(port);
}

// The process id of the nowplaying serving on this port; 0 when none says it does.
DWORD OwnerOfPort(int port)
{
    HANDLE mapping = OpenFileMappingW(FILE_MAP_READ, FALSE, OwnerName(port).c_str());
    if (!mapping)
        return 0;
    DWORD owner = 0;
    if (const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, sizeof owner)) {
        owner = *static_cast<const DWORD*>(view);
        UnmapViewOfFile(view);
    }
    CloseHandle(mapping);
    return owner;
}

HANDLE SayOwner(int port)
{
    HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(DWORD), OwnerName(port).c_str());
    if (!mapping)
        return nullptr;  // only a second server's message is the poorer for it
    if (void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
        *static_cast<DWORD*>(view) = GetCurrentProcessId();
        UnmapViewOfFile(view);
    }
    return mapping;
}

std::string CannotServe(const std::string& address, int port, const error_code& code)
{
    const std::string where = "cannot serve on " + address + ":" + std::to_string(port) + ": ";
    if (code.value() == WSAEADDRNOTAVAIL)
        return where + address + " is not an address of this computer (--bind takes one of its own, such as 127.0.0.1)";
    return where + SystemMessage(DWORD(code.value()));
}

}  // namespace

ServerStart StartServer(const std::string& address, int port, const std::wstring& pageFolder, const ServedTexts& texts,
                        ReaderServer** started, std::string* error)
{
    EndOnCrash();
    auto server = std::make_unique<ReaderServer>();
    error_code code;
    const asio::ip::address bound = asio::ip::make_address_v4(address, code);
    if (code) {
        *error = "--bind takes an IPv4 address such as 127.0.0.1, not \"" + address + "\"";
        return ServerStart::Failed;
    }
    const tcp::endpoint endpoint(bound, static_cast<unsigned short>(port));
    server->acceptor.open(endpoint.protocol(), code);
    if (!code) {
        // Never SO_REUSEADDR: on Windows it lets a second server take a port in use. Without the
        // exclusive use, another program could take it beside us, so its refusal ends the start.
        BOOL exclusive = TRUE;
        if (setsockopt(server->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                       sizeof exclusive) != 0)
            code = error_code(WSAGetLastError(), asio::error::get_system_category());
    }
    if (!code)
        server->acceptor.bind(endpoint, code);
    if (!code)
        server->acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (!code)
        server->acceptor.non_blocking(true, code);
    if (code) {
        const bool inUse = code == asio::error::address_in_use || code == asio::error::access_denied;
        if (!inUse) {
            *error = CannotServe(address, port, code);
            return ServerStart::Failed;
        }
        const DWORD owner = OwnerOfPort(port);
        *error = "port " + std::to_string(port) + " is in use by " +
                 (owner ? "another nowplaying (process " + std::to_string(owner) + "), already serving the overlay there"
                        : std::string("another program")) +
                 " (choose another: --serve PORT)";
        return ServerStart::PortInUse;
    }
    const tcp::endpoint local = server->acceptor.local_endpoint(code);
    if (code) {
        *error = CannotServe(address, port, code);
        return ServerStart::Failed;
    }
    server->address = address;
    server->port = local.port();
    server->pageFolder = pageFolder;
    server->texts = texts;
    server->drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!server->drained) {
        *error = "cannot serve: " + SystemMessage(GetLastError());
        return ServerStart::Failed;
    }
    server->owner = SayOwner(server->port);
    Accept(server.get());
    KeepStreamsAlive(server.get());
    ReaderServer* running = server.get();
    server->thread = StartGuardedThread([running] { running->io.run(); });
    *started = server.release();
    return ServerStart::Started;
}

int ServerPort(const ReaderServer* server)
{
    return server->port;
}

void ServePublish(ReaderServer* server, const ServedTexts& texts)
{
    asio::post(server->io, [server, texts] {
        const bool same = texts.json == server->texts.json;
        server->texts = texts;
        if (same)
            return;  // every stream has it already: it came with the stream's start or as its last event
        const std::string event = SseEvent(texts.json);
        const uint64_t now = NowMs();
        for (const std::shared_ptr<Session>& session : Sessions(server->sessions))
            if (session->phase == Phase::Streaming && QueueSseEvent(&session->queue, event, now))
                WriteOut(session);
    });
}

void StopServer(ReaderServer* server)
{
    if (!server)
        return;
    asio::post(server->io, [server] {
        server->stopping = true;
        error_code ignored;
        server->acceptor.close(ignored);
        server->keepAlive.cancel();
        server->acceptRetry.cancel();
        for (const std::shared_ptr<Session>& session : Sessions(server->sessions)) {
            if (session->phase == Phase::Streaming && !session->queue.writing.empty())
                session->closeWhenWritten = true;  // the last event (stopped) goes out first
            else
                Close(session);
        }
        if (server->sessions.empty())
            SetEvent(server->drained);
    });
    WaitForSingleObject(server->drained, kStopDrainMs);
    server->io.stop();
    server->thread.join();
    // The process ends next, and the server is left to it: destroying the io_context waits for every
    // socket operation to finish, and a write to a client that takes nothing (closed or not, under
    // Wine) finishes only when that client goes.
}
