// The --format language: placeholders, [ ] parts shown only when their placeholders have text,
// and the escapes it shares with --stopped.
#include "apps/nowplaying/ReaderFormat.h"

#include "apps/common/TextCodec.h"

namespace {

// A backslash escape at text[i] (the backslash): appends what it stands for and steps past it.
bool TakeEscape(const std::wstring& text, size_t* i, std::wstring* out, const wchar_t* option, std::wstring* error)
{
    if (*i + 1 >= text.size()) {
        *error = std::wstring(option) + L" ends with a lone \\ (write \\\\ for a backslash)";
        return false;
    }
    // The index is left on the escaped character, not after it; the callers' own loop increment
    // takes the last step.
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

// Adds literal text, joining it to a plain text part just before it, so that a run of characters
// becomes one part. A section also has Field::None, hence the separate test that keeps text after
// a ] out of the finished section.
void AppendText(std::vector<FormatPart>* parts, const std::wstring& wide)
{
    if (wide.empty())
        return;
    const std::string text = Utf8FromWideText(wide);
    if (!parts->empty() && parts->back().field == Field::None && !parts->back().section)
        parts->back().text += text;
    else
        parts->push_back(FormatPart{text, Field::None, {}, false});
}

// True for a list without placeholders, which is why ParseFormat refuses such a section: it would
// show every time.
bool AllFieldsHaveText(const std::vector<FormatPart>& parts, const ShownTrack& now)
{
    for (const FormatPart& part : parts)
        if (part.field != Field::None && FieldText(now, part.field).empty())
            return false;
    return true;
}

}  // namespace

// One pass over the format, with parts pointing at the list being filled: top, or the open
// section's own. "{title}[ - {artist}]" becomes a title part and a section holding " - " and an
// artist part. On failure out is left untouched and error says why.
bool ParseFormat(const std::wstring& format, std::vector<FormatPart>* out, std::wstring* error)
{
    std::vector<FormatPart> top;
    std::vector<FormatPart>* parts = &top;
    FormatPart section;
    bool inSection = false, sectionHasField = false;
    for (size_t i = 0; i < format.size(); ++i) {
        const wchar_t c = format[i];
        // Doubling is tested before the single brackets, so "{{title}}" is the literal text
        // "{title}". Inside a section too, "]]" is a literal bracket and does not close it.
        const bool doubled = i + 1 < format.size() && format[i + 1] == c;
        std::wstring literal;
        if (c == L'\\') {
            if (!TakeEscape(format, &i, &literal, L"--format", error))
                return false;
            AppendText(parts, literal);
        } else if ((c == L'{' || c == L'}' || c == L'[' || c == L']') && doubled) {
            AppendText(parts, std::wstring(1, c));
            ++i;
        } else if (c == L'{') {
            const size_t close = format.find(L'}', i);
            if (close == std::wstring::npos) {
                *error = L"{ without its } in --format (write {{ for a brace)";
                return false;
            }
            // The name is taken as written up to the first }, with no escapes read inside it.
            const std::wstring name = format.substr(i + 1, close - i - 1);
            const Field field = FieldNamed(name);
            if (field == Field::None) {
                *error = L"unknown placeholder {" + name + L"} in --format (use {title}, {artist}, {album} or {state})";
                return false;
            }
            parts->push_back(FormatPart{"", field, {}, false});
            // Also set by placeholders outside a section, which does no harm, as each [ resets it.
            sectionHasField = true;
            i = close;
        } else if (c == L'[') {
            if (inSection) {
                *error = L"a [ inside a [ ] part in --format (parts do not nest; write [[ for a bracket)";
                return false;
            }
            inSection = true;
            sectionHasField = false;
            section = FormatPart{"", Field::None, {}, true};
            parts = &section.parts;
        } else if (c == L']' && inSection) {
            if (!sectionHasField) {
                *error = L"a [ ] part without a placeholder in --format (it shows when its placeholders have text)";
                return false;
            }
            inSection = false;
            // The section is copied into top, so the next [ can reuse the variable; parts must
            // then return to top, or later text would land in the closed section.
            top.push_back(section);
            parts = &top;
        } else {
            AppendText(parts, std::wstring(1, c));  // a lone } or ] is itself
        }
    }
    if (inSection) {
        *error = L"[ without its ] in --format (write [[ for a bracket)";
        return false;
    }
    *out = top;
    return true;
}


// Brackets and braces have no meaning of their own here; only backslashes are special. On failure
// out holds the text decoded before the bad escape.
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

// The recursion goes one level deep for parsed formats, since ParseFormat refuses nested sections.
// With "{title}[ - {artist}]", title "Song" and no artist, the section drops out with its dash and
// "Song" remains; with artist "Band" it gives "Song - Band".
std::string FillFormat(const std::vector<FormatPart>& parts, const ShownTrack& now)
{
    std::string out;
    for (const FormatPart& part : parts) {
        if (part.section) {
            if (AllFieldsHaveText(part.parts, now))
                out += FillFormat(part.parts, now);
        } else if (part.field != Field::None) {
            // Outside a section an empty field simply adds nothing, and the text around it stays.
            out += FieldText(now, part.field);
        } else {
            out += part.text;
        }
    }
    return out;
}
