// nowplaying --serve on Boost.Beast and Boost.Asio: one thread, one io_context, a session per
// connection. The only file that includes Beast (one such file takes long to compile).
#include "apps/nowplaying/ReaderServer_win32.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <windows.h>

#include <list>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "apps/common/WinText.h"
#include "apps/nowplaying/ReaderOutput_win32.h"
#include "apps/nowplaying/ServeRules.h"
#include "apps/nowplaying/SetupPage_win32.h"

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
};

namespace {

struct Session {
    Session(ReaderServer* owner, tcp::socket socket) : server(owner), stream(std::move(socket)), writeDeadline(owner->io) {}
    ReaderServer* server;
    beast::tcp_stream stream;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::string_body>> parser;
    std::shared_ptr<http::response<http::string_body>> response;  // alive while it is written
    Phase phase = Phase::ReadingHead;
    Sessions::iterator place;
    SseQueue queue = {};
    bool closeWhenWritten = false;
    asio::steady_timer writeDeadline;
    char ignored[256];
};

uint64_t NowMs()
{
    return GetTickCount64();
}

void Close(std::shared_ptr<Session> session)
{
    if (session->phase == Phase::Closed)
        return;
    ReaderServer* server = session->server;
    if (session->phase == Phase::Streaming)
        --server->streams;
    session->phase = Phase::Closed;
    error_code ignored;
    session->stream.socket().shutdown(tcp::socket::shutdown_both, ignored);
    session->stream.socket().close(ignored);
    session->writeDeadline.cancel();
    server->sessions.erase(session->place);
    if (server->stopping && server->sessions.empty())
        SetEvent(server->drained);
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

// One answer, then the next request on the connection or its end.
void Answer(const std::shared_ptr<Session>& session, int status, unsigned version, const char* contentType,
            std::string body, bool head, bool keepAlive)
{
    session->phase = Phase::Answering;
    auto response = std::make_shared<http::response<http::string_body>>(http::status(status), version);
    SetCommonFields(*response, contentType);
    if (status == 405)
        response->set(http::field::allow, "GET, HEAD");
    response->keep_alive(keepAlive);
    response->body() = std::move(body);
    response->prepare_payload();
    if (head)
        response->body().clear();  // the length GET would get, and no bytes
    session->response = response;
    session->stream.expires_after(std::chrono::milliseconds(kStalledWriteMs));
    http::async_write(session->stream, *response, [session, keepAlive](error_code error, size_t) {
        if (session->phase == Phase::Closed)
            return;
        session->response.reset();
        if (error || !keepAlive || session->server->stopping)
            Close(session);
        else
            ReadRequest(session);
    });
}

void AnswerError(const std::shared_ptr<Session>& session, int status, const char* why)
{
    Answer(session, status, 11, "text/plain; charset=utf-8", std::string(why) + "\n", false, false);
}

void WriteStream(const std::shared_ptr<Session>& session)
{
    session->writeDeadline.expires_after(std::chrono::milliseconds(kStalledWriteMs));
    session->writeDeadline.async_wait([session](error_code error) {
        if (!error)
            Close(session);  // it has taken nothing for that long: dropped, the others never wait on it
    });
    asio::async_write(session->stream.socket(), asio::buffer(session->queue.writing), [session](error_code error, size_t) {
        if (session->phase == Phase::Closed)
            return;
        session->writeDeadline.cancel();
        if (error)
            Close(session);
        else if (SseWriteDone(&session->queue, NowMs()))
            WriteStream(session);
        else if (session->closeWhenWritten)
            Close(session);
    });
}

// The client sends nothing more on an event stream; a read tells when it goes.
void WatchStreamEnd(const std::shared_ptr<Session>& session)
{
    session->stream.socket().async_read_some(asio::buffer(session->ignored), [session](error_code error, size_t) {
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
    session->stream.expires_never();
    http::response_header<> header;
    header.version(version);
    header.result(http::status::ok);
    SetCommonFields(header, RouteContentType(Route::Events));
    header.set(http::field::connection, "close");  // the stream lasts as long as the connection
    std::ostringstream text;
    text << header;
    QueueSseEvent(&session->queue, text.str() + SseStart(server->texts.json), NowMs());
    WriteStream(session);
    WatchStreamEnd(session);
}

std::string_view View(beast::string_view text)
{
    return {text.data(), text.size()};
}

void TakeRequest(const std::shared_ptr<Session>& session)
{
    ReaderServer* server = session->server;
    const http::request<http::string_body>& request = session->parser->get();
    const ServeRequest asked = {View(request.method_string()), View(request.target()),
                                int(request.count(http::field::host)), View(request[http::field::host])};
    const ServeAnswer answer = AnswerRequest(asked, server->address, server->port);
    const bool head = request.method() == http::verb::head, keepAlive = request.keep_alive() && answer.status != 400;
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

void ReadRequest(const std::shared_ptr<Session>& session)
{
    session->phase = Phase::ReadingHead;
    session->parser.emplace();
    session->parser->header_limit(kMaxRequestHead);
    session->parser->body_limit(kMaxRequestHead);
    session->stream.expires_after(std::chrono::milliseconds(kRequestHeadTimeoutMs));
    http::async_read(session->stream, session->buffer, *session->parser, [session](error_code error, size_t) {
        if (session->phase == Phase::Closed)
            return;
        const bool malformed = error.category() == http::make_error_code(http::error::bad_target).category() &&
                               error != http::error::end_of_stream && error != http::error::partial_message;
        if (!error)
            TakeRequest(session);
        else if (error == http::error::header_limit)
            AnswerError(session, 431, "the request's head is larger than 8 KiB");
        else if (error == http::error::body_limit)
            AnswerError(session, 413, "the request's body is larger than 8 KiB");
        else if (malformed)
            AnswerError(session, 400, "not an HTTP request");
        else
            Close(session);  // gone, or too slow: nobody to answer
    });
}

void Accept(ReaderServer* server)
{
    server->acceptor.async_accept([server](error_code error, tcp::socket socket) {
        if (server->stopping)
            return;
        if (!error) {
            // At the limit, the connection that has waited longest without a whole request makes room:
            // a crowd of idle connections cannot lock the overlay out.
            if (server->sessions.size() >= size_t(kMaxConnections)) {
                for (const std::shared_ptr<Session>& waiting : server->sessions) {
                    if (waiting->phase == Phase::ReadingHead) {
                        Close(waiting);
                        break;
                    }
                }
            }
            auto session = std::make_shared<Session>(server, std::move(socket));
            session->place = server->sessions.insert(server->sessions.end(), session);
            if (server->sessions.size() > size_t(kMaxConnections))
                AnswerError(session, 503, "too many connections at once");
            else
                ReadRequest(session);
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

void KeepStreamsAlive(ReaderServer* server)
{
    server->keepAlive.expires_after(std::chrono::seconds(1));
    server->keepAlive.async_wait([server](error_code error) {
        if (error || server->stopping)
            return;
        const uint64_t now = NowMs();
        for (const std::shared_ptr<Session>& session : Sessions(server->sessions))
            if (session->phase == Phase::Streaming && QueueKeepAliveIfDue(&session->queue, now))
                WriteStream(session);
        KeepStreamsAlive(server);
    });
}

}  // namespace

ServerStart StartServer(const std::string& address, int port, const std::wstring& pageFolder, const ServedTexts& texts,
                        ReaderServer** started, std::string* error)
{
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
        // Never SO_REUSEADDR: on Windows it lets a second server take a port in use.
        BOOL exclusive = TRUE;
        setsockopt(server->acceptor.native_handle(), SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
                   sizeof exclusive);
        server->acceptor.bind(endpoint, code);
    }
    if (!code)
        server->acceptor.listen(asio::socket_base::max_listen_connections, code);
    if (code) {
        const bool inUse = code == asio::error::address_in_use || code == asio::error::access_denied;
        *error = inUse ? "port " + std::to_string(port) + " is in use by another program (choose another: --serve PORT)"
                       : "cannot serve on " + address + ":" + std::to_string(port) + ": " + SystemMessage(DWORD(code.value()));
        return inUse ? ServerStart::PortInUse : ServerStart::Failed;
    }
    server->address = address;
    server->port = server->acceptor.local_endpoint(code).port();
    server->pageFolder = pageFolder;
    server->texts = texts;
    server->drained = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!server->drained) {
        *error = "cannot serve: " + SystemMessage(GetLastError());
        return ServerStart::Failed;
    }
    Accept(server.get());
    KeepStreamsAlive(server.get());
    ReaderServer* running = server.get();
    server->thread = std::thread([running] { running->io.run(); });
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
        server->texts = texts;
        const std::string event = SseEvent(texts.json);
        const uint64_t now = NowMs();
        for (const std::shared_ptr<Session>& session : Sessions(server->sessions))
            if (session->phase == Phase::Streaming && QueueSseEvent(&session->queue, event, now))
                WriteStream(session);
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
    WaitForSingleObject(server->drained, 1000);
    server->io.stop();
    server->thread.join();
    CloseHandle(server->drained);
    delete server;
}
