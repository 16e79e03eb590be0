// The tag formats, each read as a walk over bounded fields of the file.
#include "TagReader.h"

#include <cstring>
#include <vector>

#include "apps/common/TextCodec.h"
#include "WaveParse.h"

namespace {

void Fill(TagText* field, TagText text)
{
    if (field->bytes.empty() && !text.bytes.empty())
        *field = std::move(text);
}

// Bytes read from a field, up to a NUL and the cap; when the cap (here or the caller's) cut the
// text, without the UTF-8 sequence the cut split.
TagText TextFromRead(const uint8_t* bytes, size_t size, bool capped)
{
    if (size > kMaxTagTextBytes) {
        size = kMaxTagTextBytes;
        capped = true;
    }
    if (size == 0)
        return {};
    const void* nul = memchr(bytes, 0, size);
    if (nul)
        return TextFromBytes(bytes, size_t(static_cast<const uint8_t*>(nul) - bytes));
    if (capped) {
        size_t whole = Utf8PrefixLength(reinterpret_cast<const char*>(bytes), size);
        if (IsValidUtf8(reinterpret_cast<const char*>(bytes), whole))
            size = whole;
    }
    return TextFromBytes(bytes, size);
}

// A field of `stored` bytes at offset, read up to the cap.
TagText ReadText(const ByteSource& source, uint64_t offset, uint64_t stored)
{
    const size_t size = stored < kMaxTagTextBytes ? size_t(stored) : kMaxTagTextBytes;
    std::vector<uint8_t> bytes(size);
    if (!ReadExactly(source, offset, bytes.data(), size))
        return {};
    return TextFromRead(bytes.data(), size, stored > size);
}

// UTF-16 up to its first NUL unit, which must lie on a unit boundary.
TagText Utf16Text(const uint8_t* bytes, size_t size, bool bigEndian)
{
    size &= ~size_t(1);
    if (size > 2 * kMaxTagTextBytes)
        size = 2 * kMaxTagTextBytes;
    for (size_t i = 0; i + 1 < size; i += 2)
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            size = i;
            break;
        }
    return {Utf8FromUtf16Bytes(bytes, size, bigEndian), true};
}

// An ID3v2 text frame's body: an encoding byte, then the text (several values NUL-separated in
// v2.4: the first is taken).
TagText Id3TextFrame(const uint8_t* p, size_t n, bool capped)
{
    if (n < 1)
        return {};
    const uint8_t encoding = p[0];
    ++p, --n;
    switch (encoding) {
    case 0:  // ISO-8859-1 by the format; in practice whatever the tagging machine used
    case 3:  // UTF-8
        return TextFromRead(p, n, capped);
    case 1:  // UTF-16 with a byte-order mark; without one, little-endian as Windows writes it
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            return Utf16Text(p + 2, n - 2, true);
        if (n >= 2 && p[0] == 0xFF && p[1] == 0xFE)
            return Utf16Text(p + 2, n - 2, false);
        return Utf16Text(p, n, false);
    case 2:  // UTF-16BE
        if (n >= 2 && p[0] == 0xFE && p[1] == 0xFF)
            p += 2, n -= 2;
        return Utf16Text(p, n, true);
    }
    return {};
}

// Removes the zero byte that unsynchronisation puts after each 0xFF.
std::vector<uint8_t> Resynchronise(const uint8_t* bytes, size_t size)
{
    std::vector<uint8_t> out;
    out.reserve(size);
    for (size_t i = 0; i < size; ++i) {
        out.push_back(bytes[i]);
        if (bytes[i] == 0xFF && i + 1 < size && bytes[i + 1] == 0)
            ++i;
    }
    return out;
}

bool Syncsafe(const uint8_t* p, uint32_t* value)
{
    if ((p[0] | p[1] | p[2] | p[3]) & 0x80)
        return false;
    *value = uint32_t(p[0]) << 21 | uint32_t(p[1]) << 14 | uint32_t(p[2]) << 7 | p[3];
    return true;
}

TagText* Id3Field(TrackTags* tags, const uint8_t* id, int major)
{
    if (major == 2) {
        if (memcmp(id, "TT2", 3) == 0)
            return &tags->title;
        if (memcmp(id, "TP1", 3) == 0)
            return &tags->artist;
        if (memcmp(id, "TAL", 3) == 0)
            return &tags->album;
        return nullptr;
    }
    if (memcmp(id, "TIT2", 4) == 0)
        return &tags->title;
    if (memcmp(id, "TPE1", 4) == 0)
        return &tags->artist;
    if (memcmp(id, "TALB", 4) == 0)
        return &tags->album;
    return nullptr;
}

// The frames of an ID3v2 tag between start and end of `frames` (the file, or the resynchronised tag).
void ReadId3Frames(const ByteSource& frames, uint64_t position, uint64_t end, int major, bool unsynchronised,
                   TrackTags* tags)
{
    const uint64_t headerSize = major == 2 ? 6 : 10;
    for (int n = 0; n < kMaxTagItems && end - position >= headerSize; ++n) {
        uint8_t h[10];
        if (!ReadExactly(frames, position, h, size_t(headerSize)) || h[0] == 0)
            return;  // the end, or the padding after the last frame
        uint32_t size;
        if (major == 2)
            size = Big24(h + 3);
        else if (major == 3 || !Syncsafe(h + 4, &size))
            size = Big32(h + 4);  // some v2.4 writers store plain sizes; their high bits give them away
        const uint64_t body = position + headerSize;
        if (size > end - body)
            return;
        position = body + size;
        TagText* field = Id3Field(tags, h, major);
        if (!field || !field->bytes.empty())
            continue;
        uint64_t skip = 0;
        bool frameUnsync = false;
        if (major == 3) {
            if (h[9] & 0xC0)
                continue;  // compressed or encrypted
            skip = h[9] & 0x20 ? 1 : 0;  // group byte
        } else if (major == 4) {
            if (h[9] & 0x0C)
                continue;  // compressed or encrypted
            skip = (h[9] & 0x40 ? 1 : 0) + (h[9] & 0x01 ? 4 : 0);  // group byte, data length
            frameUnsync = unsynchronised || (h[9] & 0x02);
        }
        if (skip >= size)
            continue;
        // Room for the cap's worth of UTF-16 and the encoding byte, doubled where zeros are to be removed.
        const uint64_t stored = size - skip;
        const uint64_t want = (2 * kMaxTagTextBytes + 3) * (frameUnsync ? 2 : 1);
        const size_t read = size_t(stored < want ? stored : want);
        std::vector<uint8_t> bytes(read);
        if (!ReadExactly(frames, body + skip, bytes.data(), read))
            return;
        if (frameUnsync)
            bytes = Resynchronise(bytes.data(), bytes.size());
        TagText text = Id3TextFrame(bytes.data(), bytes.size(), stored > read);
        Fill(field, std::move(text));
    }
}

bool IsInfoField(uint32_t id, TrackTags* tags, TagText** field)
{
    *field = id == ChunkId("INAM") ? &tags->title
             : id == ChunkId("IART") ? &tags->artist
             : id == ChunkId("IPRD") ? &tags->album
                                     : nullptr;
    return *field != nullptr;
}

// The chunks of a LIST/INFO from offset to end.
void ReadInfoList(const ByteSource& source, uint64_t offset, uint64_t end, TrackTags* tags)
{
    RiffChunk item;
    for (int n = 0; n < kMaxTagItems && end - offset >= 8 && ReadRiffChunk(source, offset, &item); ++n) {
        const uint64_t inList = end - item.offset;
        const uint64_t stored = item.available < inList ? item.available : inList;
        TagText* field;
        if (IsInfoField(item.id, tags, &field))
            Fill(field, ReadText(source, item.offset, stored));
        if (item.size > inList)
            return;
        offset = NextRiffChunk(item);
        if (offset > end)
            return;
    }
}

}  // namespace

TagText TextFromBytes(const uint8_t* bytes, size_t size)
{
    const void* nul = size ? memchr(bytes, 0, size) : nullptr;
    if (nul)
        size = size_t(static_cast<const uint8_t*>(nul) - bytes);
    TagText text;
    text.bytes.assign(reinterpret_cast<const char*>(bytes), size);
    text.utf8 = IsValidUtf8(text.bytes);
    return text;
}

void ReadWaveTags(const ByteSource& source, const WaveChunks& chunks, TrackTags* tags)
{
    for (const RiffChunk& list : chunks.infoLists)
        ReadInfoList(source, list.offset + 4, list.offset + list.available, tags);
    if (chunks.haveId3)
        ReadId3v2(source, chunks.id3.offset, tags);
}

uint64_t ReadId3v2(const ByteSource& source, uint64_t offset, TrackTags* tags)
{
    uint8_t h[10];
    uint32_t size;
    if (!ReadExactly(source, offset, h, sizeof h) || memcmp(h, "ID3", 3) != 0 || !Syncsafe(h + 6, &size))
        return 0;
    const int major = h[3];
    const uint8_t flags = h[5];
    const uint64_t length = 10 + uint64_t(size) + (major == 4 && (flags & 0x10) ? 10 : 0);
    if (major < 2 || major > 4 || h[4] == 0xFF || (major == 2 && (flags & 0x40)))
        return length;  // a version we do not read, or v2.2's compression: skipped whole
    uint64_t start = offset + 10;
    uint64_t end = source.size - start < size ? source.size : start + size;

    // Before v2.4, unsynchronisation covers the whole tag and frame sizes count the resynchronised
    // bytes: the tag is resynchronised in memory, its first cap bytes only. The texts come first in
    // practice, so they survive cover art that runs past the cap; that frame ends the walk.
    const bool unsynchronised = flags & 0x80;
    ByteSource frames = source;
    std::vector<uint8_t> resynchronised;
    if (unsynchronised && major < 4) {
        std::vector<uint8_t> raw(size_t(end - start < kMaxUnsynchronisedTag ? end - start : kMaxUnsynchronisedTag));
        if (!ReadExactly(source, start, raw.data(), raw.size()))
            return length;
        resynchronised = Resynchronise(raw.data(), raw.size());
        frames = MemorySource(resynchronised.data(), resynchronised.size());
        start = 0;
        end = resynchronised.size();
    }
    if (flags & 0x40) {  // an extended header, skipped
        uint8_t e[4];
        uint32_t stored;
        uint64_t extended;  // 64 bits: a v2.3 size near 4 GiB plus its own field must not wrap to a small one
        if (end - start < 4 || !ReadExactly(frames, start, e, 4))
            return length;
        if (major == 3)
            extended = uint64_t(Big32(e)) + 4;  // its size leaves out the size field itself
        else if (Syncsafe(e, &stored))
            extended = stored;
        else
            return length;
        if (extended > end - start)
            return length;
        start += extended;
    }
    ReadId3Frames(frames, start, end, major, unsynchronised && major == 4, tags);
    return length;
}

bool ReadId3v1Tag(const ByteSource& source, TrackTags* tags)
{
    uint8_t t[128];
    if (source.size < sizeof t || !ReadExactly(source, source.size - sizeof t, t, sizeof t) || memcmp(t, "TAG", 3) != 0)
        return false;
    // Fixed 30-byte fields, padded with NULs or spaces.
    auto field = [&](int at) {
        size_t n = 0;
        while (n < 30 && t[at + n])
            ++n;
        while (n > 0 && t[at + n - 1] == ' ')
            --n;
        return TextFromBytes(t + at, n);
    };
    Fill(&tags->title, field(3));
    Fill(&tags->artist, field(33));
    Fill(&tags->album, field(63));
    return true;
}

static bool KeyIs(const uint8_t* p, const char* key, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        uint8_t c = p[i];
        if (c >= 'a' && c <= 'z')
            c = uint8_t(c - 32);
        if (c != uint8_t(key[i]))
            return false;
    }
    return true;
}

// A Vorbis comment block: vendor string, then "KEY=value" comments, all little-endian lengths.
static void ReadVorbisComments(const ByteSource& source, uint64_t position, uint64_t end, TrackTags* tags)
{
    uint8_t n[4];
    if (end - position < 4 || !ReadExactly(source, position, n, 4) || Little32(n) > end - position - 4)
        return;
    position += 4 + Little32(n);
    if (end - position < 4 || !ReadExactly(source, position, n, 4))
        return;
    const uint32_t count = Little32(n);
    position += 4;
    static const struct {
        const char* key;
        TagText TrackTags::*field;
    } keys[] = {{"TITLE=", &TrackTags::title}, {"ARTIST=", &TrackTags::artist}, {"ALBUM=", &TrackTags::album}};
    for (uint32_t i = 0; i < count && i < uint32_t(kMaxTagItems) && end - position >= 4; ++i) {
        if (!ReadExactly(source, position, n, 4))
            return;
        const uint32_t length = Little32(n);
        position += 4;
        if (length > end - position)
            return;
        uint8_t head[7] = {};
        const size_t headSize = length < sizeof head ? length : sizeof head;
        if (ReadExactly(source, position, head, headSize)) {
            for (const auto& k : keys) {
                const size_t keyLength = strlen(k.key);
                if (headSize >= keyLength && KeyIs(head, k.key, keyLength))
                    Fill(&(tags->*k.field), ReadText(source, position + keyLength, length - keyLength));
            }
        }
        position += length;
    }
}

bool ReadFlacTags(const ByteSource& source, uint64_t position, TrackTags* tags)
{
    uint8_t h[4];
    if (!ReadExactly(source, position, h, 4) || memcmp(h, "fLaC", 4) != 0)
        return false;
    position += 4;
    for (int n = 0; n < kMaxTagItems && ReadExactly(source, position, h, 4); ++n) {
        const uint64_t body = position + 4;
        const uint64_t length = Big24(h + 1);
        const uint64_t end = source.size - body < length ? source.size : body + length;
        if ((h[0] & 0x7F) == 4) {
            ReadVorbisComments(source, body, end, tags);
            break;
        }
        if (h[0] & 0x80)
            break;  // the last metadata block
        position = body + length;
    }
    return true;
}

// Parses the comment header once reassembled: "\x03vorbis" or "OpusTags", then a Vorbis comment block.
static void ReadOggCommentPacket(const std::vector<uint8_t>& packet, TrackTags* tags)
{
    const ByteSource bytes = MemorySource(packet.data(), packet.size());
    if (packet.size() >= 7 && memcmp(packet.data(), "\x03vorbis", 7) == 0)
        ReadVorbisComments(bytes, 7, packet.size(), tags);
    else if (packet.size() >= 8 && memcmp(packet.data(), "OpusTags", 8) == 0)
        ReadVorbisComments(bytes, 8, packet.size(), tags);
}

bool ReadOggTags(const ByteSource& source, uint64_t position, TrackTags* tags)
{
    // Pages: "OggS", version 0, flags, granule (8), serial (4), sequence (4), checksum (4), then a count
    // of segments and their lacing values; a packet ends with the first lacing value below 255. The
    // comment header is the second packet of a stream: of the first stream's, pages of others skipped.
    bool first = true;
    uint32_t serial = 0;
    int packet = 0;
    std::vector<uint8_t> comment;
    for (int n = 0; n < kMaxTagItems; ++n) {
        uint8_t h[27], lacing[255];
        if (!ReadExactly(source, position, h, sizeof h) || memcmp(h, "OggS", 4) != 0 || h[4] != 0)
            return !first;
        const int segments = h[26];
        if (!ReadExactly(source, position + sizeof h, lacing, size_t(segments)))
            return !first;
        if (first)
            serial = Little32(h + 14);
        first = false;
        uint64_t at = position + sizeof h + uint64_t(segments);
        const bool ours = Little32(h + 14) == serial;
        for (int s = 0; s < segments; ++s) {
            if (ours && packet == 1) {
                // Up to the cap, and to the end of a file cut short: what it holds is parsed.
                const size_t room = kMaxOggCommentPacket - comment.size();
                const uint64_t inFile = at < source.size ? source.size - at : 0;
                size_t take = lacing[s] < room ? lacing[s] : room;
                const bool cut = inFile < take;
                if (cut)
                    take = size_t(inFile);
                const size_t was = comment.size();
                comment.resize(was + take);
                if (!ReadExactly(source, at, comment.data() + was, take))
                    comment.resize(was);
                if (cut || comment.size() == kMaxOggCommentPacket) {
                    ReadOggCommentPacket(comment, tags);
                    return true;
                }
            }
            at += lacing[s];
            if (ours && lacing[s] < 255 && packet++ == 1) {
                ReadOggCommentPacket(comment, tags);
                return true;
            }
        }
        position = at;
    }
    return true;
}

void ReadTags(const ByteSource& source, const WaveChunks& chunks, TrackTags* tags)
{
    *tags = {};
    if (chunks.wave) {
        tags->format = TagFormat::Wave;
        ReadWaveTags(source, chunks, tags);
        return;
    }
    // Taggers that prepend a tag without removing the old one leave several in a row.
    uint64_t offset = 0;
    bool id3 = false;
    for (int i = 0; i < 4; ++i) {
        uint64_t length = ReadId3v2(source, offset, tags);
        if (length == 0)
            break;
        id3 = true;
        offset += length;
    }
    const TagFormat stream = ReadFlacTags(source, offset, tags)  ? TagFormat::Flac
                             : ReadOggTags(source, offset, tags) ? TagFormat::Ogg
                                                                 : TagFormat::None;
    id3 |= ReadId3v1Tag(source, tags);
    tags->format = stream != TagFormat::None ? stream : id3 ? TagFormat::Id3 : TagFormat::None;
}
