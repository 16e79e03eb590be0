// libFuzzer target: the server's rules on arbitrary requests as the parser hands them over. Only a
// request naming this server and a fixed route, with no body, is answered 200; every event framed is data lines only,
// with no empty line before its end, and carries the data back whole.
#include <cstdlib>
#include <string>
#include <string_view>

#include "apps/nowplaying/ServeRules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // method, target and host split at the first two NULs; the first byte picks the Host count.
    if (size < 1)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
    const size_t first = input.find('\0'), second = first == std::string_view::npos ? first : input.find('\0', first + 1);
    const std::string_view method = input.substr(0, first);
    const std::string_view target = first == std::string_view::npos ? "" : input.substr(first + 1, second - first - 1);
    const std::string_view host = second == std::string_view::npos ? "" : input.substr(second + 1);
    // The first byte's higher bits: a transfer coding, a body's length.
    const bool coding = (data[0] & 0x10) != 0;
    const std::string_view length = (data[0] & 0x20) ? "1" : (data[0] & 0x40) ? "0" : "";
    const ServeRequest request = {method, target, data[0] % 3, host, coding, length};

    const ServeAnswer answer = AnswerRequest(request, "127.0.0.1", 8975);
    if ((coding || length == "1") && answer.status != 501 && answer.status != 413)
        abort();  // a body is never taken
    if (answer.status == 200) {
        const bool absolute = target.substr(0, 7) == "http://" || target.substr(0, 7) == "HTTP://";
        if (request.hostCount != 1 || (method != "GET" && method != "HEAD") || answer.route == Route::None)
            abort();
        if (!absolute && !HostAllowed(host, "127.0.0.1", 8975))
            abort();
        if (!absolute && target.find("..") != std::string_view::npos)
            abort();  // no fixed route holds two dots
    } else if (answer.route != Route::None || !answer.why || !*answer.why) {
        abort();
    }

    const std::string event = SseEvent(input);
    if (event.size() < 2 || event.compare(event.size() - 2, 2, "\n\n") != 0)
        abort();
    std::string back;
    size_t lines = 0;
    for (size_t start = 0; start < event.size() - 1;) {
        const size_t end = event.find('\n', start);
        const std::string_view line(event.data() + start, end - start);
        if (line.substr(0, 6) != "data: " || line.find('\r') != std::string_view::npos)
            abort();
        back += (lines++ ? "\n" : "") + std::string(line.substr(6));
        start = end + 1;
    }
    std::string expected;  // each CR LF, CR or LF one LF, read left to right
    for (size_t i = 0; i < input.size(); ++i) {
        expected += input[i] == '\r' ? '\n' : input[i];
        if (input[i] == '\r' && i + 1 < input.size() && input[i + 1] == '\n')
            ++i;
    }
    if (back != expected)
        abort();
    return 0;
}
