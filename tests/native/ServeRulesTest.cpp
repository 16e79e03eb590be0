// nowplaying --serve's rules under the sanitizers: whom it answers, what each request gets, and the
// framing, pacing and backlog of its event streams.
#include <gtest/gtest.h>

#include <string>

#include "apps/nowplaying/ServeRules.h"

namespace {

// The first string is the request's Host value, the second the address the server was bound to.
// The rows let through the bound address itself when it is a specific one, and localhost in either
// case. The port must be written exactly as the server's number, so "08975" fails although it is
// the same value, and it may be left out only in the row where the server is on port 80.
TEST(ServeHost, OnlyThisServersOwnNamesWithItsPort)
{
    const struct {
        const char* host;
        const char* bound;
        int port;
        bool allowed;
    } cases[] = {
        {"127.0.0.1:8975", "127.0.0.1", 8975, true},
        {"localhost:8975", "127.0.0.1", 8975, true},
        {"LocalHost:8975", "127.0.0.1", 8975, true},
        {"192.168.1.20:8975", "192.168.1.20", 8975, true},   // the address it was bound to
        {"192.168.1.20:8975", "127.0.0.1", 8975, false},
        {"127.0.0.1:8976", "127.0.0.1", 8975, false},        // another port
        {"127.0.0.1", "127.0.0.1", 8975, false},             // a browser always names a port that is not 80
        {"127.0.0.1", "127.0.0.1", 80, true},
        {"localhost:80", "127.0.0.1", 80, true},
        {"evil.example:8975", "127.0.0.1", 8975, false},     // a name rebound to 127.0.0.1
        {"127.0.0.1.evil.example:8975", "127.0.0.1", 8975, false},
        {"localhost.:8975", "127.0.0.1", 8975, false},
        {"", "127.0.0.1", 8975, false},
        {":8975", "127.0.0.1", 8975, false},
        {"127.0.0.1:08975", "127.0.0.1", 8975, false},
        {"127.0.0.1:8975:8975", "127.0.0.1", 8975, false},
        {"[::1]:8975", "127.0.0.1", 8975, false},
        {"0.0.0.0:8975", "0.0.0.0", 8975, false},            // bound to every address: only the loopback names
        {"localhost:8975", "0.0.0.0", 8975, true},
    };
    for (const auto& c : cases) {
        // The rows have no names, so the trace is put together from the host, the address and the
        // port; a failure can then be found in the table.
        SCOPED_TRACE(std::string(c.host) + " to a server on " + c.bound + ":" + std::to_string(c.port));
        EXPECT_EQ(HostAllowed(c.host, c.bound, c.port), c.allowed);
    }
}

// The rows also fix the order of the checks. An announced body or a transfer coding is answered
// first (413 or 501, even with a foreign Host), then the Host (403, even for DELETE), and then the
// method (405). In the absolute form the host is taken from the request target, which is why a
// Host value of "ignored" still gets 200.
TEST(ServeRequests, FixedRoutesGetAndHeadOnly)
{
    const struct {
        const char* name;
        // The values stand in this order: method, target, number of Host headers, Host value,
        // whether a transfer coding was sent, and the text of the content length. Rows with four
        // values leave the last two at their defaults, which mean no body.
        ServeRequest request;
        int status;
        Route route;
    } cases[] = {
        {"the page", {"GET", "/", 1, "127.0.0.1:8975"}, 200, Route::Page},
        {"the page with its parameters", {"GET", "/?fields=title&stopped=Nothing", 1, "localhost:8975"}, 200, Route::Page},
        {"the JSON", {"GET", "/nowplaying.json", 1, "127.0.0.1:8975"}, 200, Route::Json},
        {"the JSON past a cache", {"GET", "/nowplaying.json?t=123", 1, "127.0.0.1:8975"}, 200, Route::Json},
        {"the events", {"GET", "/events", 1, "127.0.0.1:8975"}, 200, Route::Events},
        {"the overlay builder", {"GET", "/setup", 1, "127.0.0.1:8975"}, 200, Route::Setup},
        {"title", {"GET", "/title.txt", 1, "127.0.0.1:8975"}, 200, Route::Title},
        {"artist", {"GET", "/artist.txt", 1, "127.0.0.1:8975"}, 200, Route::Artist},
        {"album", {"GET", "/album.txt", 1, "127.0.0.1:8975"}, 200, Route::Album},
        {"state", {"GET", "/state.txt", 1, "127.0.0.1:8975"}, 200, Route::State},
        {"the line", {"GET", "/nowplaying.txt", 1, "127.0.0.1:8975"}, 200, Route::Line},
        {"HEAD", {"HEAD", "/title.txt", 1, "127.0.0.1:8975"}, 200, Route::Title},
        {"the absolute form", {"GET", "http://127.0.0.1:8975/state.txt", 1, "ignored"}, 200, Route::State},
        {"the absolute form without a path", {"GET", "http://localhost:8975", 1, "ignored"}, 200, Route::Page},
        {"the absolute form naming another server", {"GET", "http://evil.example:8975/", 1, "127.0.0.1:8975"}, 403,
         Route::None},
        {"the absolute form with a query and no path", {"GET", "http://127.0.0.1:8975?x", 1, "127.0.0.1:8975"}, 400,
         Route::None},
        {"another scheme", {"GET", "https://127.0.0.1:8975/", 1, "127.0.0.1:8975"}, 400, Route::None},
        {"no Host", {"GET", "/", 0, ""}, 400, Route::None},
        {"two Hosts", {"GET", "/", 2, "127.0.0.1:8975"}, 400, Route::None},
        {"a rebound name", {"GET", "/nowplaying.json", 1, "evil.example:8975"}, 403, Route::None},
        {"a wrong Host before a wrong method", {"DELETE", "/", 1, "evil.example:8975"}, 403, Route::None},
        {"POST", {"POST", "/", 1, "127.0.0.1:8975"}, 405, Route::None},
        {"OPTIONS", {"OPTIONS", "/events", 1, "127.0.0.1:8975"}, 405, Route::None},
        {"lower-case get", {"get", "/", 1, "127.0.0.1:8975"}, 405, Route::None},
        {"the asterisk form", {"OPTIONS", "*", 1, "127.0.0.1:8975"}, 400, Route::None},
        {"no such page", {"GET", "/favicon.ico", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"the page by its file's name", {"GET", "/overlay.html?fields=title", 1, "127.0.0.1:8975"}, 200, Route::Page},
        {"the page's folder is no route", {"GET", "/overlay.html/", 1, "127.0.0.1:8975"}, 404, Route::None},
        // No request has a body: one that announces one is refused before anything else is looked at.
        {"a body's length", {"GET", "/state.txt", 1, "127.0.0.1:8975", false, "5"}, 413, Route::None},
        {"a 9 KiB body", {"POST", "/", 1, "127.0.0.1:8975", false, "9216"}, 413, Route::None},
        {"a body to another server", {"GET", "/", 1, "evil.example:8975", false, "1"}, 413, Route::None},
        {"a length of none", {"GET", "/state.txt", 1, "127.0.0.1:8975", false, "0"}, 200, Route::State},
        {"a length of none, in zeros", {"GET", "/state.txt", 1, "127.0.0.1:8975", false, "000"}, 200, Route::State},
        {"a transfer coding", {"GET", "/state.txt", 1, "127.0.0.1:8975", true, ""}, 501, Route::None},
        {"a transfer coding and a length of none", {"GET", "/", 1, "127.0.0.1:8975", true, "0"}, 501, Route::None},
        {"up and out", {"GET", "/../nowplaying.json", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"up and out, encoded", {"GET", "/%2e%2e/%2e%2e/windows/win.ini", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"an encoded name", {"GET", "/title%2etxt", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"a NUL", {"GET", "/title.txt%00.html", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"a backslash", {"GET", "/..\\title.txt", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"a trailing slash", {"GET", "/title.txt/", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"a doubled slash", {"GET", "//title.txt", 1, "127.0.0.1:8975"}, 404, Route::None},
        {"upper case", {"GET", "/TITLE.TXT", 1, "127.0.0.1:8975"}, 404, Route::None},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ServeAnswer answer = AnswerRequest(c.request, "127.0.0.1", 8975);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.route, c.route);
        // Comparing the two booleans checks both directions: a 200 must carry no reason, and any
        // other status must carry one.
        EXPECT_EQ(std::string(answer.why).empty(), c.status == 200) << "an error says why: " << answer.why;
    }
}

// After these statuses part of the request may still be unread on the connection. Were the
// connection kept, those leftover bytes would be taken for the start of the next request.
TEST(ServeRequests, WhatIsLeftUnreadEndsTheConnection)
{
    for (int status : {400, 413, 431, 501})
        EXPECT_TRUE(AnswerEndsConnection(status)) << status;
    // These requests were read to their end, or need nothing more read, so the client may send its
    // next one on the same connection.
    for (int status : {200, 403, 404, 405, 503})
        EXPECT_FALSE(AnswerEndsConnection(status)) << status;
}

TEST(ServeRequests, ContentTypesSayUtf8)
{
    const struct {
        Route route;
        const char* type;
    } cases[] = {
        {Route::Page, "text/html; charset=utf-8"},       {Route::Json, "application/json; charset=utf-8"},
        {Route::Events, "text/event-stream; charset=utf-8"}, {Route::Title, "text/plain; charset=utf-8"},
        {Route::Line, "text/plain; charset=utf-8"},      {Route::State, "text/plain; charset=utf-8"},
    };
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two char pointers would compare their
    // addresses.
    for (const auto& c : cases)
        EXPECT_STREQ(RouteContentType(c.route), c.type);
}

// In an event stream a blank line ends the event, so a line end sent raw inside the data would cut
// the event short, and the text after it would be read as a field name. Each piece between line
// ends therefore gets its own "data: " prefix, an empty piece included.
TEST(ServeEvents, EachLineOfTheDataIsADataLine)
{
    const struct {
        const char* name;
        std::string data, event;
    } cases[] = {
        {"one line", "{\"title\": \"A\"}", "data: {\"title\": \"A\"}\n\n"},
        {"empty", "", "data: \n\n"},
        {"LF", "a\nb", "data: a\ndata: b\n\n"},
        {"CR LF", "a\r\nb", "data: a\ndata: b\n\n"},
        {"CR", "a\rb", "data: a\ndata: b\n\n"},
        {"a blank line inside is kept", "a\n\nb", "data: a\ndata: \ndata: b\n\n"},
        {"a line end at the end is kept", "a\n", "data: a\ndata: \n\n"},
        {"a colon is data", ": not a comment", "data: : not a comment\n\n"},
        {"LF CR CR LF: three line ends", "a\n\r\r\nb", "data: a\ndata: \ndata: \ndata: b\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string event = SseEvent(c.data);
        EXPECT_EQ(event, c.event);
        // What a browser makes of it: the data lines joined by LF, whichever line ends were sent.
        std::string received, line;
        // The loop stops one character early: the last LF is the blank line that closes the event,
        // not the end of a data line.
        for (size_t i = 0; i + 1 < event.size(); ++i) {
            if (event[i] != '\n') {
                line += event[i];
                continue;
            }
            // rfind from position 0 can match only at the very start, so this is a prefix test. It
            // has to be an ASSERT, because substr(6) below throws on a line shorter than six
            // characters.
            ASSERT_EQ(line.rfind("data: ", 0), 0u) << line;
            // An LF goes before each line but the first. The first is recognised by its LF
            // standing at an index equal to the line's own length: in "data: a", "data: b" the
            // line ends are at 7 and 15, while both lines are 7 long. Testing received.empty()
            // alone would lose the separator after an empty first line.
            received += (received.empty() && i == line.size() ? "" : "\n") + line.substr(6);
            line.clear();
        }
        std::string expected;  // each CR LF, CR or LF one LF, read left to right
        for (size_t i = 0; i < c.data.size(); ++i) {
            expected += c.data[i] == '\r' ? '\n' : c.data[i];
            // A CR has already been written as LF, so the LF that follows it is skipped.
            // "a\n\r\r\nb" thus becomes a, three LFs and b.
            if (c.data[i] == '\r' && i + 1 < c.data.size() && c.data[i + 1] == '\n')
                ++i;
        }
        EXPECT_EQ(received, expected);
    }
    // The retry field travels in the same event as the first data, so the browser learns its
    // reconnect delay, in milliseconds, together with the first state.
    EXPECT_EQ(SseStart("{}"), "retry: " + std::to_string(kEventRetryMs) + "\ndata: {}\n\n");
    EXPECT_EQ(std::string(kSseKeepAlive).substr(0, 1), ":") << "a comment, which a browser ignores";
    // The comment must end with a blank line too, so that the next event starts on a line of its
    // own.
    EXPECT_EQ(std::string(kSseKeepAlive).substr(std::string(kSseKeepAlive).size() - 2), "\n\n");
}

// A client that reads slowly holds one write in flight and one waiting: the newest state, no backlog.
TEST(ServeEvents, ASlowClientGetsTheNewestStateNotABacklog)
{
    // In order: the bytes being written, the one event waiting behind them, and the time from
    // which silence is counted. An empty first string means that the stream is idle.
    SseQueue queue = {"", "", 0};
    // True tells the caller to start a write of queue.writing now; false means that the event was
    // only stored. SseWriteDone answers the same way once a write has ended, so the caller must
    // report the end of each write or the waiting event never goes out.
    EXPECT_TRUE(QueueSseEvent(&queue, "start", 0)) << "an idle stream writes at once";
    EXPECT_FALSE(QueueSseEvent(&queue, "one", 10)) << "waits behind the write in flight";
    EXPECT_FALSE(QueueSseEvent(&queue, "two", 20));
    // There is one waiting place, and each newer event overwrites it: "one" gives way to "two" and
    // "two" to "three". Memory per slow client stays bounded by two events.
    EXPECT_FALSE(QueueSseEvent(&queue, "three", 30));
    EXPECT_EQ(queue.writing, "start");
    EXPECT_EQ(queue.waiting, "three");
    EXPECT_TRUE(SseWriteDone(&queue, 40)) << "the newest is written next";
    EXPECT_EQ(queue.writing, "three");
    EXPECT_FALSE(SseWriteDone(&queue, 50)) << "then nothing waits";
    EXPECT_EQ(queue.writing, "");
    // With nothing in flight after the last SseWriteDone, a new event is written at once again
    // instead of being stored.
    EXPECT_TRUE(QueueSseEvent(&queue, "four", 60));
}

// A keep-alive is due when nothing is in flight and at least kKeepAliveMs has passed since the
// queue's time. Counting from 1000, it is not due at 1000 + k - 1 and is due at 1000 + k exactly.
TEST(ServeEvents, AKeepAliveOnlyAfterSilence)
{
    const uint64_t k = kKeepAliveMs;
    const struct {
        const char* name;
        SseQueue queue;
        uint64_t now;
        bool written;
    } cases[] = {
        {"silent just short of it", {"", "", 1000}, 1000 + k - 1, false},
        {"silent that long", {"", "", 1000}, 1000 + k, true},
        {"silent longer", {"", "", 1000}, 1000 + 5 * k, true},
        {"a write in flight, however long", {"event", "", 1000}, 1000 + 5 * k, false},
        {"something waiting", {"event", "next", 1000}, 1000 + 5 * k, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The calls change the queue and the table is const, so each row works on a copy.
        SseQueue queue = c.queue;
        EXPECT_EQ(QueueKeepAliveIfDue(&queue, c.now), c.written);
        if (c.written) {
            EXPECT_EQ(queue.writing, kSseKeepAlive);
            EXPECT_FALSE(QueueKeepAliveIfDue(&queue, c.now + k)) << "not a second one behind it";
            // The write ends one millisecond after it was queued, which moves the start of the
            // silence to c.now + 1. At c.now + k only k - 1 milliseconds have passed, so nothing
            // is due until c.now + 1 + k.
            SseWriteDone(&queue, c.now + 1);
            EXPECT_FALSE(QueueKeepAliveIfDue(&queue, c.now + k)) << "the silence counts from the last write";
            EXPECT_TRUE(QueueKeepAliveIfDue(&queue, c.now + 1 + k));
        }
    }
    // An ordinary event resets the silence as well: queued and finished at 10 * k, it puts off the
    // next keep-alive to 11 * k.
    SseQueue events = {"", "", 0};
    QueueSseEvent(&events, "e", 10 * k);
    SseWriteDone(&events, 10 * k);
    EXPECT_FALSE(QueueKeepAliveIfDue(&events, 10 * k + k - 1)) << "an event is as good as a keep-alive";
}

TEST(ServeAddress, LoopbackIsTheWhole127Block)
{
    for (const char* address : {"127.0.0.1", "127.1.2.3", "127.255.255.254"})
        EXPECT_TRUE(IsLoopbackAddress(address)) << address;
    for (const char* address : {"0.0.0.0", "192.168.1.2", "10.0.0.1", "128.0.0.1", "12.7.0.0"})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
}

}  // namespace
