// What nowplaying --serve answers, without sockets: the Host rule, the routes, the answer to each
// request, and the framing and pacing of its Server-Sent Events.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

constexpr size_t kMaxRequestHead = 8192;      // a longer head is answered 431
constexpr size_t kMaxRequestBuffer = 16384;   // what a connection's read buffer may hold, pipelined requests and all
constexpr size_t kWriteStepBytes = 16384;     // an answer is handed to the socket in steps of at most this
constexpr int kStreamSendBuffer = 16384;      // what the system may hold for an event stream's client
constexpr int kMaxConnections = 64;           // open at once; beyond, the longest idle one makes room
constexpr int kMaxEventStreams = 32;          // more /events at once are answered 503
constexpr int kRequestHeadTimeoutMs = 10000;  // a head not complete by then: the connection closed
constexpr int kKeepAliveMs = 15000;           // an event stream silent this long gets a comment
constexpr int kStalledWriteMs = 10000;        // a client that takes no bytes this long is dropped
constexpr int kStopDrainMs = 700;             // at the end, how long the streams get to take their last event
constexpr int kEventRetryMs = 1000;           // how soon a browser reconnects to a lost stream

// What a request is for.
enum class Route { None, Page, Json, Events, Title, Artist, Album, State, Line, Setup };

// The decision on one request: the status, and for 200 the route.
struct ServeAnswer {
    int status;
    Route route;
    const char* why;  // for an error status: the body, in words
};

// The request as the parser saw its head: method and target as sent, how many Host fields, the first
// one; whether it names a transfer coding, and its Content-Length as sent (empty: none).
struct ServeRequest {
    std::string_view method;
    std::string_view target;
    int hostCount;
    std::string_view host;
    bool transferCoding = false;
    std::string_view contentLength = {};
};

// A Host (or an absolute-form target's authority) naming this server: the bound address, localhost
// or 127.0.0.1, each with the port (without it only for port 80). Any other name, such as one a web
// page has rebound to 127.0.0.1, is refused.
bool HostAllowed(std::string_view host, std::string_view boundAddress, int port);

// Whether an IPv4 address in dotted form is one of this computer's own (127.0.0.0/8).
bool IsLoopbackAddress(std::string_view address);

// Only fixed routes, only GET and HEAD; no path is ever looked up in a file system. No request has a
// body: one that announces one is refused before anything else, its body never read.
ServeAnswer AnswerRequest(const ServeRequest& request, std::string_view boundAddress, int port);

// Whether the connection ends after this answer: after a request that could not be read as one, or
// whose body is left unread, the next bytes are no request's start.
bool AnswerEndsConnection(int status);

// The Content-Type of a route's answer.
const char* RouteContentType(Route route);

// One Server-Sent Event carrying data: a "data:" line per line of it, then the empty line.
std::string SseEvent(std::string_view data);
// What a stream starts with: the reconnection hint, then the current data as an event.
std::string SseStart(std::string_view data);
// A comment that keeps a silent stream (and whatever lies on its way) alive.
extern const char kSseKeepAlive[];

// One event stream's output: the bytes on their way to the client, and what waits behind them. A
// client that reads slowly gets the newest state, never a backlog: a new event replaces one that waits.
struct SseQueue {
    std::string writing;     // handed to the socket; empty when nothing is on its way
    std::string waiting;     // the next bytes, written when writing is done
    uint64_t lastWrittenMs;  // when bytes were last handed over or done, for the keep-alive
};
// Queues bytes at nowMs (replacing any that wait); true when their write is to start now.
bool QueueSseEvent(SseQueue* queue, std::string_view event, uint64_t nowMs);
// A keep-alive comment once the stream has been silent kKeepAliveMs by nowMs and nothing is on its way;
// true when its write is to start now.
bool QueueKeepAliveIfDue(SseQueue* queue, uint64_t nowMs);
// The write in progress is done at nowMs: true when the waiting bytes are to be written next.
bool SseWriteDone(SseQueue* queue, uint64_t nowMs);
