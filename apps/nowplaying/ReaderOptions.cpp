// nowplaying's arguments: each option once, its value checked, and the combinations refused in words.
#include "apps/nowplaying/ReaderOptions.h"

#include <algorithm>
#include <cwchar>

#include "apps/common/TextCodec.h"

namespace {

// The words ParseReaderOptions accepts as options. --help and --version are not here: they end the
// parsing before this table is looked at.
const struct {
    const wchar_t* name;
    // False for --serve although a port may follow it: ParseReaderOptions takes that optional word
    // itself.
    bool takesValue;
} kOptions[] = {
    {L"--json", false},     {L"--watch", false},      {L"--quiet", false},    {L"--format", true},
    {L"--stopped", true},   {L"--max-length", true},  {L"--interval", true},  {L"--output", true},
    {L"--output-dir", true}, {L"--encoding", true},   {L"--dll", true},      {L"--serve", false},
    {L"--bind", true},
};

// Digits only: no sign, space or hex. *number may be written even when the result is false, so it
// is to be used only after true.
bool ParseNumber(const std::wstring& value, long low, long high, long* number)
{
    // Nine digits at most keep wcstol from overflowing a 32-bit long: 999999999 is below
    // 2147483647. Leading zeros count towards the nine.
    if (value.empty() || value.size() > 9)
        return false;
    for (wchar_t c : value)
        if (c < L'0' || c > L'9')
            return false;
    *number = wcstol(value.c_str(), nullptr, 10);
    return *number >= low && *number <= high;
}

// In the rules below, a key stands for itself (state) or for any of the four keys.
constexpr wchar_t kAnyKey[] = L"a key";

// What cannot be given together, and why, in the order the rules are checked.
const struct {
    // A key goes in this column, not in conflictsWith: only this one is put into the message as
    // "the key title".
    const wchar_t* option;
    const wchar_t* conflictsWith;
    const wchar_t* why;
} kConflicts[] = {
    {kAnyKey, L"--format", L"each chooses what to print"},
    {kAnyKey, L"--json", L"each chooses what to print"},
    {L"state", L"--stopped", L"the state says stopped itself"},
    {L"--json", L"--format", L"the JSON object always holds every field, uncut"},
    {L"--json", L"--stopped", L"the JSON object always holds every field, uncut"},
    {L"--json", L"--max-length", L"the JSON object always holds every field, uncut"},
    {L"--json", L"--output-dir", L"the folder gets its nowplaying.json by itself"},
};

// What means nothing without one of the options it needs.
const struct {
    const wchar_t* option;
    // The nulls must come last, as the loop that words the message stops at the first one.
    const wchar_t* needs[3];  // one of them; the last ones may be null
    const wchar_t* why;
} kRequirements[] = {
    {L"--interval", {L"--watch", L"--serve", nullptr}, L"without either nowplaying reads once"},
    {L"--quiet", {L"--output", L"--output-dir", L"--serve"}, L"alone it would write nothing anywhere"},
    {L"--bind", {L"--serve", nullptr, nullptr}, L"it is the address --serve listens on"},
};

// A dotted IPv4 address: four numbers from 0 to 255.
bool IsIpv4Address(const std::wstring& text)
{
    int parts = 0;
    // start may equal the size, so that an empty last part is looked at and refused: "1.2.3."
    // fails there. After a good last part dot is the size, start goes one past it and the loop
    // ends.
    for (size_t start = 0; start <= text.size(); ++parts) {
        const size_t dot = std::min(text.find(L'.', start), text.size());
        long number = 0;
        // The length is checked as well as the range, since "0001" would pass as 1.
        if (dot - start > 3 || !ParseNumber(text.substr(start, dot - start), 0, 255, &number))
            return false;
        start = dot + 1;
    }
    return parts == 4;
}

// What the word after --serve is when it is not its port.
bool IsOptionOrKey(const std::wstring& arg)
{
    // A word that merely starts with one dash, such as -1, is none of these, so it is taken as the
    // port and refused with the message about ports.
    return arg.rfind(L"--", 0) == 0 || arg == L"-h" || arg == L"/?" || FieldNamed(arg) != Field::None;
}

// One option's value into the options; on failure error says why.
bool TakeValue(const std::wstring& option, const std::wstring& value, ReaderOptions* options, std::wstring* error)
{
    // Called with a name from kOptions that takes a value. An option added there needs its branch
    // or its kPaths row here, else it ends at the "unknown option" below.
    long number = 0;
    if (option == L"--format") {
        if (value.empty()) {
            *error = L"--format needs a text (leave it out for \"artist - title\")";
            return false;
        }
        options->hasFormat = true;
        return ParseFormat(value, &options->format, error);
    }
    if (option == L"--stopped") {
        std::wstring stopped;
        if (!ParseEscapes(value, L"--stopped", &stopped, error))
            return false;
        options->stopped = Utf8FromWideText(stopped);
        return true;
    }
    if (option == L"--max-length") {
        // The range in the message is written out by hand: a change of kMaxLengthLimit needs one
        // there too. It starts at 1 because 0 in maxLength means uncut.
        if (!ParseNumber(value, 1, kMaxLengthLimit, &number)) {
            *error = L"--max-length takes a number of characters from 1 to 10000, not \"" + value + L"\"";
            return false;
        }
        options->maxLength = int(number);
        return true;
    }
    if (option == L"--interval") {
        // Here too the message repeats the limits as text, and must follow kMinIntervalMs and
        // kMaxIntervalMs.
        if (!ParseNumber(value, kMinIntervalMs, kMaxIntervalMs, &number)) {
            *error = L"--interval takes milliseconds from 10 to 3600000, not \"" + value + L"\"";
            return false;
        }
        options->intervalMs = int(number);
        return true;
    }
    if (option == L"--encoding") {
        const struct {
            const wchar_t* name;
            Encoding encoding;
        } kEncodings[] = {{L"utf8", Encoding::Utf8}, {L"utf8-bom", Encoding::Utf8Bom}, {L"utf16", Encoding::Utf16},
                          {L"ansi", Encoding::Ansi}};
        // In any case, as Windows users type it (UTF8, Utf8).
        std::wstring lower = value;
        // Folds A to Z only, whatever the locale; the known names are plain ASCII.
        for (wchar_t& c : lower)
            c = c >= L'A' && c <= L'Z' ? wchar_t(c - L'A' + L'a') : c;
        for (const auto& known : kEncodings) {
            if (lower == known.name) {
                options->encoding = known.encoding;
                return true;
            }
        }
        *error = L"unknown encoding " + value + L" (use utf8, utf8-bom, utf16 or ansi)";
        return false;
    }
    if (option == L"--bind") {
        if (!IsIpv4Address(value)) {
            *error = L"--bind takes an IPv4 address such as 127.0.0.1, not \"" + value + L"\"";
            return false;
        }
        options->bindAddress = value;
        return true;
    }
    // These three differ only in the member they fill and the words of their error, so each row
    // holds a pointer to its member.
    const struct {
        const wchar_t* name;
        std::wstring ReaderOptions::*path;
        const wchar_t* what;
    } kPaths[] = {{L"--output", &ReaderOptions::outputPath, L"a file name"},
                  {L"--output-dir", &ReaderOptions::outputDir, L"a folder"},
                  {L"--dll", &ReaderOptions::dllPath, L"the library's path"}};
    for (const auto& path : kPaths) {
        if (option == path.name) {
            if (value.empty()) {
                *error = option + L" needs " + path.what + L", not an empty text";
                return false;
            }
            options->*path.path = value;
            return true;
        }
    }
    *error = L"unknown option " + option;
    return false;
}

}  // namespace

// Reads the words from left to right, filling options as it goes, then checks the rules between
// options against the list of what was given. The order of the arguments therefore does not matter
// to the rules. After a failure options may be partly filled.
bool ParseReaderOptions(const std::vector<std::wstring>& args, ReaderOptions* options, std::wstring* error)
{
    std::vector<std::wstring> given;  // the options given, and the key as itself and as kAnyKey
    std::wstring keyName;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::wstring& arg = args[i];
        // Ends the parsing with success: the words after it are not looked at, and the conflicts
        // and requirements are not checked. A mistake before it is still reported.
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            options->help = true;
            return true;
        }
        if (arg == L"--version") {
            options->version = true;
            return true;
        }
        // An empty word is handled here as a key, which also keeps arg[0] from being read on an
        // empty text.
        if (arg.empty() || arg[0] != L'-') {
            if (FieldNamed(arg) == Field::None) {
                *error = L"unknown key " + arg + L" (use title, artist, album or state)";
                return false;
            }
            if (!keyName.empty()) {
                *error = L"one key at most: both " + keyName + L" and " + arg + L" were given";
                return false;
            }
            keyName = arg;
            options->key = FieldNamed(arg);
            // Entered twice, so that a rule for any key and a rule for this one alone (state with
            // --stopped) are both found by a plain search.
            given.insert(given.end(), {kAnyKey, arg});
            continue;
        }
        const auto* known = std::find_if(std::begin(kOptions), std::end(kOptions), [&](const auto& o) { return arg == o.name; });
        if (known == std::end(kOptions)) {
            // --format={title}: the form other programs take, answered with the one this one does.
            const size_t equals = arg.find(L'=');
            for (const auto& o : kOptions) {
                // For --format={title} equals is 8, and the eight characters before it must be the
                // whole name. The message then shows --format "{title}". A flag such as --json=1
                // gets the plain error below.
                if (o.takesValue && equals != std::wstring::npos && arg.compare(0, equals, o.name) == 0) {
                    *error = L"unknown option " + arg + L": write the value after a space, " + o.name + L" \"" +
                             arg.substr(equals + 1) + L"\"";
                    return false;
                }
            }
            *error = L"unknown option " + arg;
            return false;
        }
        if (std::find(given.begin(), given.end(), arg) != given.end()) {
            *error = arg + L" is given twice";
            return false;
        }
        given.push_back(arg);
        if (arg == L"--serve") {
            // Its port is optional: the word after it is the port, unless it is an option or a key.
            options->serve = true;
            // So "--serve 9000" takes the port, "--serve title" leaves title to the next round as
            // the key, and "--serve 99999" is an error.
            if (i + 1 < args.size() && !IsOptionOrKey(args[i + 1])) {
                long port = 0;
                if (!ParseNumber(args[++i], 0, 65535, &port)) {
                    *error = L"--serve takes a port from 0 to 65535 (0: any free one), not \"" + args[i] + L"\"";
                    return false;
                }
                options->servePort = int(port);
            }
            continue;
        }
        // Whatever flag is not --json or --watch sets quiet: a new flag in kOptions needs its own
        // case here.
        if (!known->takesValue) {
            (arg == L"--json" ? options->json : arg == L"--watch" ? options->watch : options->quiet) = true;
            continue;
        }
        if (i + 1 >= args.size()) {
            *error = arg + L" needs a value";
            return false;
        }
        // The next word is the value whatever it looks like: after --format, even --json is taken
        // as the text.
        if (!TakeValue(arg, args[++i], options, error))
            return false;
    }

    auto isGiven = [&](const wchar_t* name) { return std::find(given.begin(), given.end(), name) != given.end(); };
    auto named = [&](const wchar_t* name) {
        // kAnyKey is told by its address, a single key by its name; either way the message shows
        // the key the user typed.
        return name == kAnyKey || FieldNamed(name) != Field::None ? L"the key " + keyName : std::wstring(name);
    };
    // The first broken rule is the one reported, so the order of the table decides which message
    // is seen.
    for (const auto& rule : kConflicts) {
        if (isGiven(rule.option) && isGiven(rule.conflictsWith)) {
            *error = named(rule.option) + L" and " + rule.conflictsWith + L" cannot be combined: " + rule.why;
            return false;
        }
    }
    for (const auto& rule : kRequirements) {
        // Searches the words as given, where --serve has not yet turned watch on; that is why
        // --interval lists --serve beside --watch.
        if (!isGiven(rule.option) ||
            std::any_of(std::begin(rule.needs), std::end(rule.needs), [&](const wchar_t* need) { return need && isGiven(need); }))
            continue;
        std::wstring needs;
        // A comma goes before a need that has another after it, "or" before the last: "--output,
        // --output-dir or --serve", and "--watch or --serve" where the third is null.
        for (size_t n = 0; n < std::size(rule.needs) && rule.needs[n]; ++n)
            needs += (n == 0 ? L"" : n + 1 < std::size(rule.needs) && rule.needs[n + 1] ? L", " : L" or ") + std::wstring(rule.needs[n]);
        *error = std::wstring(rule.option) + L" needs " + needs + L": " + rule.why;
        return false;
    }
    // A server keeps its texts current: it watches, whether or not --watch is given.
    options->watch = options->watch || options->serve;
    return true;
}
