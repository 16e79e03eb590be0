// libFuzzer target: arbitrary track records published, arbitrary keys asked. Every answer must be
// terminated within 255 characters and be exactly the text the record's field gives.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "library/bridge/SharedNowPlaying.h"
#include "harness/SlotRule.h"
#include "tests/native/SectionWrites.h"

static SharedSection s_Shared;

static std::string Ask(const char* key, size_t keyLength)
{
    // Room for the key or the longest answer, no more: the sanitizer sees any overrun.
    std::vector<char> buffer(keyLength + 1 > 256 ? keyLength + 1 : 256, 'K');
    memcpy(buffer.data(), key, keyLength);
    buffer[keyLength] = 0;
    AnswerQuery(&s_Shared, buffer.data(), kEveryOwnerRuns);
    size_t length = strnlen(buffer.data(), buffer.size());
    if (length > 255)
        abort();
    return std::string(buffer.data(), length);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    TrackRecord track;
    memset(&track, 0, sizeof track);
    memcpy(&track, data, size < sizeof track ? size : sizeof track);
    const char* key = reinterpret_cast<const char*>(data + (size < sizeof track ? size : sizeof track));
    size_t keyLength = size > sizeof track ? strnlen(key, size - sizeof track) : 0;

    // Now and then, a counter as a writer that died halfway leaves it.
    if (size > 0 && data[0] == 0xDD)
        s_Shared.ChangeCounter.fetch_or(1);
    WriteTrackSlots(&s_Shared, &track);
    if (Ask("title", 5) != ExpectedText(track.title) || Ask("artist", 6) != ExpectedText(track.artist) ||
        Ask("album", 5) != ExpectedText(track.album))
        abort();

    std::string asked(key, keyLength);
    std::string answer = Ask(key, keyLength);
    std::string expected = asked == "title"    ? ExpectedText(track.title)
                           : asked == "artist" ? ExpectedText(track.artist)
                           : asked == "album"  ? ExpectedText(track.album)
                                               : "";
    // "state" answers the playback state, whatever the track; "changes" the write's number, in decimal, and
    // so does "wait:N" (N one to ten digits within 32 bits; here nothing waits); "player" a process id, or
    // nothing (these writes set no state).
    const bool stateAnswer = answer == "playing" || answer == "paused" || answer == "stopped";
    const auto isNumber = [](const std::string& text) {
        return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
    };
    const std::string waitFor = asked.rfind("wait:", 0) == 0 ? asked.substr(5) : "";
    const bool waitKey = isNumber(waitFor) && waitFor.size() <= 10 && strtoull(waitFor.c_str(), nullptr, 10) <= 0xFFFFFFFFull;
    if (asked == "state"                    ? !stateAnswer
        : asked == "changes" || waitKey     ? !isNumber(answer)
        : asked == "player"                 ? !answer.empty()
                                            : answer != expected)
        abort();
    if (size > 1 && data[1] == 0xCC) {
        EmptyTrackSlots(&s_Shared);
        if (!Ask("title", 5).empty() || !Ask("album", 5).empty())
            abort();
    }
    return 0;
}
