// nowplaying --serve's rules: which requests are answered and how, and its event streams' framing.
#include "apps/nowplaying/ServeRules.h"

#include <cctype>

// Decides how a request is answered and frames the event streams' text, with no socket or clock of
// its own: times come in as arguments. AnswerRequest turns a parsed head into a status and a
// route, using HostAllowed to check the server's name. For a stream, SseStart or SseEvent makes
// the bytes and QueueSseEvent takes them; SseWriteDone has to follow each finished write, or later
// events stay in waiting.
const char kSseKeepAlive[] = ": keep-alive\n\n";

namespace {

bool SameLetters(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    // The casts are needed: std::tolower is undefined for negative values, which a plain char
    // above 127 may be.
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

const struct {
    std::string_view path;
    Route route;
} kRoutes[] = {
    {"/", Route::Page},
    {"/overlay.html", Route::Page},  // the page's own file name, as the folder holds it
    {"/nowplaying.json", Route::Json},
    {"/events", Route::Events},
    {"/title.txt", Route::Title},
    {"/artist.txt", Route::Artist},
    {"/album.txt", Route::Album},
    {"/state.txt", Route::State},
    {"/nowplaying.txt", Route::Line},
    {"/setup", Route::Setup},
};

}  // namespace

bool HostAllowed(std::string_view host, std::string_view boundAddress, int port)
{
    std::string_view name = host;
    // For localhost:8080 and port 8080 the colon is at 9, the text after it must be exactly 8080,
    // and localhost is compared. An empty port, as in "localhost:", is refused even for port 80.
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos) {
        if (host.substr(colon + 1) != std::to_string(port))
            return false;
        name = host.substr(0, colon);
    } else if (port != 80) {
        return false;  // a browser names the port whenever it is not the default
    }
    // Bound to every address (0.0.0.0), only the loopback names: that address is no name of a server.
    return SameLetters(name, "localhost") || name == "127.0.0.1" || (name == boundAddress && name != "0.0.0.0" && !name.empty());
}

bool IsLoopbackAddress(std::string_view address)
{
    return address.substr(0, 4) == "127.";
}

ServeAnswer AnswerRequest(const ServeRequest& request, std::string_view boundAddress, int port)
{
    if (request.transferCoding)
        return {501, Route::None, "this server takes no request body, in no transfer coding"};
    // A length of 0 or 00 announces no body and passes; a value with any other character in it,
    // digit or not, gets 413.
    if (!request.contentLength.empty() && request.contentLength.find_first_not_of('0') != std::string_view::npos)
        return {413, Route::None, "this server takes no request body"};
    if (request.hostCount != 1)
        return {400, Route::None, "a request names its Host once"};
    std::string_view target = request.target, authority = request.host;
    constexpr std::string_view kScheme = "http://";
    if (target.size() >= kScheme.size() && SameLetters(target.substr(0, kScheme.size()), kScheme)) {
        // The absolute form: its authority, not the Host field, names the server.
        target.remove_prefix(kScheme.size());
        // With the scheme gone, localhost:8080/events?x is cut at 14 into the authority
        // localhost:8080 and the target /events?x. With neither mark the authority is the whole
        // rest and the path is /.
        const size_t slash = target.find_first_of("/?");
        authority = target.substr(0, slash);
        target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
        if (target[0] == '?')
            return {400, Route::None, "not a path"};
    }
    if (target.empty() || target[0] != '/')
        return {400, Route::None, "not a path"};
    if (!HostAllowed(authority, boundAddress, port))
        return {403, Route::None, "this server answers only requests addressed to it by its own address"};
    if (request.method != "GET" && request.method != "HEAD")
        return {405, Route::None, "only GET and HEAD"};
    // The query is dropped, so /events?x finds /events. The comparison is case-sensitive and
    // decodes no percent escapes.
    const std::string_view path = target.substr(0, target.find('?'));
    for (const auto& known : kRoutes)
        if (path == known.path)
            return {200, known.route, ""};
    return {404, Route::None, "no such page"};
}

bool AnswerEndsConnection(int status)
{
    return status == 400 || status == 413 || status == 431 || status == 501;
}

const char* RouteContentType(Route route)
{
    switch (route) {
    case Route::Page:
    case Route::Setup:
        return "text/html; charset=utf-8";
    case Route::Json:
        return "application/json; charset=utf-8";
    case Route::Events:
        return "text/event-stream; charset=utf-8";
    default:
        return "text/plain; charset=utf-8";
    }
}

std::string SseEvent(std::string_view data)
{
    // Each line end the format knows (CR LF, LF, CR) ends a data line.
    std::string event;
    size_t start = 0;
    // i runs one past the last character so that the final line is written too: "a", CR LF, "b"
    // gives two data lines, and empty data still gives one.
    for (size_t i = 0; i <= data.size(); ++i) {
        if (i < data.size() && data[i] != '\n' && data[i] != '\r')
            continue;
        event += "data: ";
        event.append(data.substr(start, i - start));
        event += '\n';
        if (i + 1 < data.size() && data[i] == '\r' && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    return event + "\n";
}

std::string SseStart(std::string_view data)
{
    return "retry: " + std::to_string(kEventRetryMs) + "\n" + SseEvent(data);
}

bool QueueSseEvent(SseQueue* queue, std::string_view event, uint64_t nowMs)
{
    // A non-empty writing belongs to a write in progress, so its bytes must not change before
    // SseWriteDone.
    if (!queue->writing.empty()) {
        queue->waiting.assign(event);  // the newest state is all a late reader needs
        return false;
    }
    queue->writing.assign(event);
    queue->lastWrittenMs = nowMs;
    return true;
}

bool QueueKeepAliveIfDue(SseQueue* queue, uint64_t nowMs)
{
    // Last written at 1000, a stream is due at 16000, not at 15999. A nowMs behind lastWrittenMs
    // would wrap to a huge difference.
    if (!queue->writing.empty() || !queue->waiting.empty() || nowMs - queue->lastWrittenMs < uint64_t(kKeepAliveMs))
        return false;
    return QueueSseEvent(queue, kSseKeepAlive, nowMs);
}

bool SseWriteDone(SseQueue* queue, uint64_t nowMs)
{
    // The swap moves the waiting event up, and the clear drops the bytes just sent. With nothing
    // waiting, writing ends up empty and the next event can start at once.
    queue->writing.swap(queue->waiting);
    queue->waiting.clear();
    queue->lastWrittenMs = nowMs;
    return !queue->writing.empty();
}
