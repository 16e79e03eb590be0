// nowplaying's options, its --format language and its output text.
#include "ReaderText.h"

#include "apps/common/TextCodec.h"

#include <cwchar>

// Turns the command line into options, and the library's answers into the text that goes out.
// ParseReaderOptions has ParseFormat break the --format text into a list of parts once, so a
// mistake in it is refused there and Fill only walks the list for each track. ReadLibraryText
// judges the bytes of one answer, and ResolveShownTrack settles the state and empties the texts
// while stopped. RenderLine, RenderJson and RenderOutputDir then work from a ShownTrack, whose cut
// flags travel beside the texts: an ellipsis is added only when rendering. No function keeps
// anything between calls; errors come back as false and a sentence for the user.
const char kReaderUsage[] =
    "usage: nowplaying [title|artist|album|state] [options]\n"
    "Prints what the Lumawinky visualizer in iTunesTintlamp.dll last announced: \"artist - title\"\n"
    "(or whichever of the two there is), one text with a key, or the --format line.\n"
    "\n"
    "  --format TEXT     the line: {title}, {artist}, {album} and {state} are replaced by their text;\n"
    "                    [ ] around a part shows it only when each placeholder in it has text;\n"
    "                    \\n new line, \\t tab, \\\\ backslash; {{ }} [[ ]] a brace or bracket.\n"
    "                    --format \"[{artist} - ]{title}\" never starts with \" - \"\n"
    "  --stopped TEXT    the line while nothing plays (default: an empty line); \\n \\t \\\\ as above\n"
    "  --max-length N    cuts the line to N characters, 1-10000, the last one an ellipsis\n"
    "  --json            the object {\"title\", \"artist\", \"album\", \"state\"} on one line\n"
    "  --watch           a new line each time it changes, until Ctrl+C; on its end the outputs\n"
    "                    are left saying stopped\n"
    "  --interval MS     how often --watch looks: 10-3600000 milliseconds (default 250)\n"
    "  --output FILE     keeps FILE holding the line, replaced whole when it changes\n"
    "  --output-dir DIR  keeps title.txt, artist.txt, album.txt, state.txt, nowplaying.txt (the\n"
    "                    line) and nowplaying.json in DIR, and puts overlay.html there if absent\n"
    "  --quiet           nothing on standard output (with --output or --output-dir)\n"
    "  --encoding NAME   of what is written: utf8 (default), utf8-bom, utf16, or ansi (the system's\n"
    "                    code page: what it lacks becomes ?, said once on standard error)\n"
    "  --dll PATH        the library to read (default: the iTunesTintlamp.dll next to this program)\n"
    "  --help            this text; --version: the version\n"
    "\n"
    "state is playing, paused or stopped; while stopped the texts are empty.\n"
    "For OBS: nowplaying --watch --quiet --output-dir \"%USERPROFILE%\\nowplaying\", then a Text source\n"
    "reading a file there, or a Browser source showing the local file overlay.html.\n"
    "The texts are shared only between processes that load the very same DLL file: point --dll at the\n"
    "iTunesTintlamp.dll in the player's plug-ins folder, not at a copy.\n"
    "\n"
    "Exit codes: 0 done; 1 a write failed while running (standard output closed, disk full);\n"
    "2 bad arguments, or the library or an output could not be opened.\n";

namespace {

// The one table of names for both the key argument and the placeholders of --format. Names match
// exactly, case included: {Title} is unknown.
const struct {
    const wchar_t* name;
    Field field;
} kFields[] = {{L"title", Field::Title}, {L"artist", Field::Artist}, {L"album", Field::Album}, {L"state", Field::State}};

// None doubles as "no such name", so callers must test for it before they use the result.
Field FieldNamed(const std::wstring& name)
{
    for (const auto& f : kFields)
        if (name == f.name)
            return f.field;
    return Field::None;
}

// Returns a reference into now, good only as long as now lives. Anything but the three texts falls
// to the state, Field::None included, so callers rule None out first.
const std::wstring& FieldText(const ShownTrack& now, Field field)
{
    switch (field) {
    case Field::Title:
        return now.title;
    case Field::Artist:
        return now.artist;
    case Field::Album:
        return now.album;
    default:
        return now.state;
    }
}

// A backslash escape at text[i] (the backslash): appends what it stands for and steps past it.
bool TakeEscape(const std::wstring& text, size_t* i, std::wstring* out, const wchar_t* option, std::wstring* error)
{
    // The backslash is the last character, so there is nothing after it to read.
    if (*i + 1 >= text.size()) {
        *error = std::wstring(option) + L" ends with a lone \\ (write \\\\ for a backslash)";
        return false;
    }
    // Leaves i on the escaped character, not past it: the ++i of the caller's own loop takes the
    // last step.
    const wchar_t c = text[++*i];
    switch (c) {
    case L'n':
        *out += L'\n';
        return true;
    case L't':
        *out += L'\t';
        return true;
    case L'\\':
    case L'{':
    case L'}':
    case L'[':
    case L']':
        *out += c;
        return true;
    default:
        *error = L"unknown escape \\" + std::wstring(1, c) + L" in " + option + L" (use \\n, \\t or \\\\)";
        return false;
    }
}

// Joins neighbouring literal text into one part, since ParseFormat hands it over a character at a
// time. A section also has Field::None, so its flag is checked too; otherwise text after a ] would
// be added to the section's unused text and never shown.
void AppendText(std::vector<FormatPart>* parts, const std::wstring& text)
{
    if (text.empty())
        return;
    if (!parts->empty() && parts->back().field == Field::None && !parts->back().section)
        parts->back().text += text;
    else
        parts->push_back(FormatPart{text, Field::None, {}, false});
}

// One pass from left to right, with parts pointing at the list being filled: top, or the open
// section's own. out is written only at the end, so a refused format leaves it as it was.
bool ParseFormat(const std::wstring& format, std::vector<FormatPart>* out, std::wstring* error)
{
    std::vector<FormatPart> top;
    std::vector<FormatPart>* parts = &top;
    FormatPart section;
    bool inSection = false, sectionHasField = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const wchar_t c = format[i];
        // Doubling is looked at before the single meaning. In {{{title}}} the first two braces
        // give a literal {, then {title} is the placeholder, and the last two give }. For the same
        // reason [{title}]] leaves its part open: the ]] is a literal bracket.
        const bool doubled = i + 1 < format.size() && format[i + 1] == c;
        std::wstring literal;
        if (c == L'\\') {
            if (!TakeEscape(format, &i, &literal, L"--format", error))
                return false;
            AppendText(parts, literal);
        } else if ((c == L'{' || c == L'}' || c == L'[' || c == L']') && doubled) {
            AppendText(parts, std::wstring(1, c));
            // Skips the second of the pair, which would otherwise be read as an opening or closing
            // of its own.
            ++i;
        } else if (c == L'{') {
            const size_t close = format.find(L'}', i);
            if (close == std::wstring::npos) {
                *error = L"{ without its } in --format (write {{ for a brace)";
                return false;
            }
            // The name is whatever stands before the next }, spaces included, so { title } and {}
            // are refused as unknown.
            const std::wstring name = format.substr(i + 1, close - i - 1);
            const Field field = FieldNamed(name);
            if (field == Field::None) {
                *error = L"unknown placeholder {" + name + L"} in --format (use {title}, {artist}, {album} or {state})";
                return false;
            }
            parts->push_back(FormatPart{L"", field, {}, false});
            // Also set by placeholders outside a part, which does no harm: each [ clears it before
            // it is asked about.
            sectionHasField = true;
            i = close;
        } else if (c == L'[') {
            if (inSection) {
                *error = L"a [ inside a [ ] part in --format (parts do not nest; write [[ for a bracket)";
                return false;
            }
            inSection = true;
            sectionHasField = false;
            // Replaces the contents of the one section variable, so nothing of an earlier part
            // remains in its list.
            section = FormatPart{L"", Field::None, {}, true};
            parts = &section.parts;
        } else if (c == L']' && inSection) {
            // A part with no placeholder would have no condition to hide it, so its brackets would
            // do nothing; a literal bracket was probably meant, and it is refused.
            if (!sectionHasField) {
                *error = L"a [ ] part without a placeholder in --format (it shows when its placeholders have text)";
                return false;
            }
            inSection = false;
            // Pushed as a copy, so the section variable can be used again for the next [.
            top.push_back(section);
            parts = &top;
        } else {
            AppendText(parts, std::wstring(1, c));  // a lone } or ] is itself
        }
    }
    // The text ended with parts still pointing at the section, whose contents have not reached
    // top.
    if (inSection) {
        *error = L"[ without its ] in --format (write [[ for a bracket)";
        return false;
    }
    *out = top;
    return true;
}

// For --stopped: only escapes count here, and braces and brackets are plain text. Unlike
// ParseFormat it writes to out as it goes, so after a failure out holds the part before the bad
// escape.
bool ParseEscapes(const std::wstring& text, const wchar_t* option, std::wstring* out, std::wstring* error)
{
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != L'\\')
            *out += text[i];
        else if (!TakeEscape(text, &i, out, option, error))
            return false;
    }
    return true;
}

bool ParseNumber(const std::wstring& value, long low, long high, long* number)
{
    // Nine digits at most, 999999999, fit a 32-bit long, so wcstol cannot overflow. The limit
    // counts leading zeros too.
    if (value.empty() || value.size() > 9)
        return false;
    // Digits only: wcstol alone would accept a sign, leading spaces or trailing letters.
    for (wchar_t c : value)
        if (c < L'0' || c > L'9')
            return false;
    *number = wcstol(value.c_str(), nullptr, 10);
    // number is written even when it is out of range, so callers use it only after true.
    return *number >= low && *number <= high;
}

// Literal parts never hide a section; one empty placeholder is enough to.
bool AllFieldsHaveText(const std::vector<FormatPart>& parts, const ShownTrack& now)
{
    for (const FormatPart& part : parts)
        if (part.field != Field::None && FieldText(now, part.field).empty())
            return false;
    return true;
}

std::wstring Fill(const std::vector<FormatPart>& parts, const ShownTrack& now)
{
    std::wstring out;
    for (const FormatPart& part : parts) {
        // Sections are tested first, as their field is None like a literal's. With [{artist} -
        // ]{title} and no artist, the whole part is skipped, " - " included, and the title stands
        // alone. The recursion goes one level deep, since ParseFormat refuses nested parts.
        if (part.section) {
            if (AllFieldsHaveText(part.parts, now))
                out += Fill(part.parts, now);
        } else if (part.field != Field::None) {
            out += FieldText(now, part.field);
        } else {
            out += part.text;
        }
    }
    return out;
}

std::wstring JsonString(const std::wstring& text, bool asciiOnly)
{
    std::wstring out = L"\"";
    for (wchar_t c : text) {
        if (c == L'"' || c == L'\\') {
            out += L'\\';
            out += c;
        } else if (c == L'\n') {
            out += L"\\n";
        } else if (c == L'\r') {
            out += L"\\r";
        } else if (c == L'\t') {
            out += L"\\t";
        } else if (c < 0x20 || (asciiOnly && c > 0x7E)) {
            // Six characters and the terminator, as a Windows wchar_t has 16 bits. A character
            // outside the basic plane goes through as two surrogates and gives two escapes, which
            // is how JSON writes it.
            wchar_t escaped[8];
            swprintf(escaped, 8, L"\\u%04x", unsigned(c));
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + L"\"";
}

bool IsHighSurrogate(wchar_t c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

bool IsLowSurrogate(wchar_t c)
{
    return c >= 0xDC00 && c <= 0xDFFF;
}

}  // namespace

// The result holds the text, whether it is UTF-8, and whether it reached the library's limit and
// so counts as cut. Bytes that are not UTF-8 come back unchanged with false, leaving their
// decoding to the caller.
LibraryText ReadLibraryText(const std::string& answer)
{
    const bool cut = answer.size() >= kLibraryTextLimit;
    if (IsValidUtf8(answer))
        return {answer, true, cut};
    // Cut by the library inside a character: the whole characters before it, if they are UTF-8.
    const size_t whole = cut ? Utf8PrefixLength(answer.data(), answer.size()) : answer.size();
    // An answer below the limit has whole equal to its size, so it never loses bytes here: invalid
    // bytes in it mean another encoding, not a split character.
    if (whole < answer.size() && IsValidUtf8(answer.data(), whole))
        return {answer.substr(0, whole), true, cut};
    return {answer, false, cut};
}

// The copy keeps its cut flags, so marking it a second time would add a second ellipsis. An empty
// text stays empty, or a [ ] part would show for an ellipsis alone.
ShownTrack MarkCutTexts(const ShownTrack& now)
{
    ShownTrack marked = now;
    for (auto [text, cut] : {std::pair{&marked.title, now.cut.title}, std::pair{&marked.artist, now.cut.artist},
                             std::pair{&marked.album, now.cut.album}})
        if (cut && !text->empty())
            *text += L"\x2026";
    return marked;
}

ShownTrack StoppedTrack()
{
    return {L"", L"", L"", L"stopped"};
}

// The state decides what is shown: once it is stopped, texts still in the answers are dropped
// along with their cut flags.
ShownTrack ResolveShownTrack(const LibraryAnswers& answers)
{
    std::wstring state = answers.state;
    // A state that is none of the three words, an empty one included, is inferred: any text at all
    // means playing, none means stopped.
    if (state != L"playing" && state != L"paused" && state != L"stopped")
        state = answers.title.empty() && answers.artist.empty() && answers.album.empty() ? L"stopped" : L"playing";
    if (state == L"stopped")
        return StoppedTrack();
    return {answers.title, answers.artist, answers.album, state, answers.cut};
}

// Reads the arguments in order, then checks the combinations once all are known, so their order
// does not matter. options is filled along the way and may be half set after a failure.
bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::wstring* error)
{
    std::vector<std::wstring> seen;  // the options given, to refuse one given twice
    std::wstring keyName;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Ends the parsing at once, so later arguments and the combination checks are not looked
        // at; a mistake before it is still reported. It has to come before the key test, which
        // would take /? for an unknown key.
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->help = true;
            return true;
        }
        if (arg == L"--version") {
            options->version = true;
            return true;
        }
        if (arg.empty() || arg[0] != L'-') {
            if (FieldNamed(arg) == Field::None) {
                *error = L"unknown key " + arg + L" (use title, artist, album or state)";
                return false;
            }
            // Keys are not in seen, so this also refuses the same key given twice.
            if (!keyName.empty()) {
                *error = L"one key at most: both " + keyName + L" and " + arg + L" were given";
                return false;
            }
            keyName = arg;
            options->key = FieldNamed(arg);
            continue;
        }
        static const wchar_t* const kFlags[] = {L"--json", L"--watch", L"--quiet"};
        static const wchar_t* const kValued[] = {L"--format", L"--stopped", L"--max-length", L"--interval", L"--output",
                                                 L"--output-dir", L"--encoding", L"--dll"};
        bool flag = false, valued = false;
        for (const wchar_t* name : kFlags)
            flag = flag || arg == name;
        for (const wchar_t* name : kValued)
            valued = valued || arg == name;
        if (!flag && !valued) {
            // --format={title}: the form other programs take, answered with the one this one does.
            const size_t equals = arg.find(L'=');
            // Compares everything before the = with the full name, so --output-dir=x is not taken
            // for --output. For --interval=50 the answer suggests --interval "50".
            for (const wchar_t* name : kValued) {
                if (equals != std::wstring::npos && arg.compare(0, equals, name) == 0) {
                    *error = L"unknown option " + arg + L": write the value after a space, " + name + L" \"" +
                             arg.substr(equals + 1) + L"\"";
                    return false;
                }
            }
            *error = L"unknown option " + arg;
            return false;
        }
        for (const std::wstring& before : seen) {
            if (before == arg) {
                *error = arg + L" is given twice";
                return false;
            }
        }
        seen.push_back(arg);
        if (arg == L"--json") {
            options->json = true;
            continue;
        }
        if (arg == L"--watch") {
            options->watch = true;
            continue;
        }
        if (arg == L"--quiet") {
            options->quiet = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = arg + L" needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like: --format --json prints the text
        // --json. The ++i keeps the loop from reading it again as an option.
        const std::wstring& value = args[++i];
        long number = 0;
        if (arg == L"--format") {
            if (value.empty()) {
                *error = L"--format needs a text (leave it out for \"artist - title\")";
                return false;
            }
            if (!ParseFormat(value, &options->format, error))
                return false;
            options->hasFormat = true;
        } else if (arg == L"--stopped") {
            if (!ParseEscapes(value, L"--stopped", &options->stopped, error))
                return false;
        } else if (arg == L"--max-length") {
            // The range stands as plain digits in the message and in kReaderUsage too, so a change
            // of the constant needs all three; the same goes for --interval.
            if (!ParseNumber(value, 1, kMaxLengthLimit, &number)) {
                *error = L"--max-length takes a number of characters from 1 to 10000, not \"" + value + L"\"";
                return false;
            }
            options->maxLength = int(number);
        } else if (arg == L"--interval") {
            if (!ParseNumber(value, kMinIntervalMs, kMaxIntervalMs, &number)) {
                *error = L"--interval takes milliseconds from 10 to 3600000, not \"" + value + L"\"";
                return false;
            }
            options->intervalMs = int(number);
        } else if (arg == L"--encoding") {
            if (value == L"utf8")
                options->encoding = Encoding::Utf8;
            else if (value == L"utf8-bom")
                options->encoding = Encoding::Utf8Bom;
            else if (value == L"utf16")
                options->encoding = Encoding::Utf16;
            else if (value == L"ansi")
                options->encoding = Encoding::Ansi;
            else {
                *error = L"unknown encoding " + value + L" (use utf8, utf8-bom, utf16 or ansi)";
                return false;
            }
        } else {
            // The three paths are left: --output, --output-dir and --dll.
            if (value.empty()) {
                *error = arg + (arg == L"--output" ? L" needs a file name" : arg == L"--dll" ? L" needs the library's path" : L" needs a folder") +
                         L", not an empty text";
                return false;
            }
            (arg == L"--output" ? options->outputPath : arg == L"--output-dir" ? options->outputDir : options->dllPath) = value;
        }
    }

    // Asks what was typed, not what options holds: a value equal to the default still counts as
    // given.
    auto given = [&](const wchar_t* name) {
        for (const std::wstring& before : seen)
            if (before == name)
                return true;
        return false;
    };
    const wchar_t* const kNotWithJson[] = {L"--format", L"--stopped", L"--max-length", L"--output-dir"};
    if (!keyName.empty()) {
        for (const wchar_t* other : {L"--format", L"--json", L"--stopped"}) {
            // With title, artist or album as the key, --stopped still has a use, as RenderLine
            // prints it while nothing plays. With state it would never be printed.
            if (std::wstring(other) == L"--stopped" && options->key != Field::State)
                continue;
            if (given(other)) {
                *error = L"the key " + keyName + L" and " + other + L" cannot be combined: " +
                         (std::wstring(other) == L"--stopped" ? L"the state says stopped itself" : L"each chooses what to print");
                return false;
            }
        }
    }
    if (options->json) {
        for (const wchar_t* other : kNotWithJson) {
            if (given(other)) {
                *error = std::wstring(L"--json and ") + other + L" cannot be combined: " +
                         (std::wstring(other) == L"--output-dir" ? L"the folder gets its nowplaying.json by itself"
                                                                  : L"the JSON object always holds every field, uncut");
                return false;
            }
        }
    }
    if (given(L"--interval") && !options->watch) {
        *error = L"--interval needs --watch: without it nowplaying reads once";
        return false;
    }
    if (options->quiet && options->outputPath.empty() && options->outputDir.empty()) {
        *error = L"--quiet needs --output or --output-dir: alone it would write nothing anywhere";
        return false;
    }
    return true;
}

// Cuts to maxLength characters, the ellipsis counted; zero or less means no limit. For abcdef and
// 4, keep becomes 3 at the d, the count ends at 6, and the result is abc with an ellipsis. A text
// of exactly 4 is returned whole.
std::wstring CutToLength(const std::wstring& text, int maxLength)
{
    // Counted in characters: a surrogate pair is one.
    size_t count = 0, keep = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // The low half of a pair is not counted, so keep can only be the index of a character's
        // first unit and the cut never splits a pair.
        if (i > 0 && IsLowSurrogate(text[i]) && IsHighSurrogate(text[i - 1]))
            continue;
        if (++count == size_t(maxLength))
            keep = i;  // where the ellipsis goes if the text goes on
    }
    if (maxLength <= 0 || count <= size_t(maxLength))
        return text;
    return text.substr(0, keep) + L"\x2026";
}

// Takes the texts as they came, without ellipses, and names the shortened ones in a cut list
// instead, such as "cut": ["title"]. The list is left out when no text was cut, so readers must
// not expect it.
std::wstring RenderJson(const ShownTrack& now, bool asciiOnly)
{
    std::wstring cut;
    for (auto [name, isCut] : {std::pair{L"\"title\"", now.cut.title}, std::pair{L"\"artist\"", now.cut.artist},
                               std::pair{L"\"album\"", now.cut.album}})
        if (isCut)
            cut += (cut.empty() ? L"" : L", ") + std::wstring(name);
    return L"{\"title\": " + JsonString(now.title, asciiOnly) + L", \"artist\": " + JsonString(now.artist, asciiOnly) +
           L", \"album\": " + JsonString(now.album, asciiOnly) + L", \"state\": " + JsonString(now.state, asciiOnly) +
           (cut.empty() ? L"" : L", \"cut\": [" + cut + L"]") + L"}";
}

// Takes the unmarked track: JSON needs it so, and the marks for the other forms are added here.
// JSON returns before --max-length could break the object.
std::wstring RenderLine(const ReaderOptions& options, const ShownTrack& whole)
{
    if (options.json)
        return RenderJson(whole, options.encoding == Encoding::Ansi);
    const ShownTrack now = MarkCutTexts(whole);
    std::wstring line;
    // The order matters: the state key comes before the stopped test, or it would print the
    // --stopped text instead of the word.
    if (options.key == Field::State)
        line = now.state;  // the state has text even while stopped
    else if (now.state == L"stopped")
        line = options.stopped;
    else if (options.key != Field::None)
        line = FieldText(now, options.key);
    else if (options.hasFormat)
        line = Fill(options.format, now);
    else if (now.artist.empty() || now.title.empty())
        line = now.artist + now.title;
    else
        line = now.artist + L" - " + now.title;
    // Applies to the --stopped text and a single key as well as to the full line.
    return CutToLength(line, options.maxLength);
}

std::vector<OutputFile> RenderOutputDir(const ReaderOptions& options, const ShownTrack& now)
{
    const ShownTrack marked = MarkCutTexts(now);
    return {
        {L"title.txt", marked.title, false},
        {L"artist.txt", marked.artist, false},
        {L"album.txt", marked.album, false},
        {L"state.txt", now.state, false},
        {L"nowplaying.txt", RenderLine(options, now), false},
        {L"nowplaying.json", RenderJson(now, options.encoding == Encoding::Ansi), true},
    };
}
