/* iTunesTintlamp.dll: the Lumawinky visualizer for the 32-bit iTunes player on Windows, and a now-playing
 * bridge that any 32-bit program on the same machine can read.
 *
 * The library is 32-bit only: the 32-bit player loads it, and so must any program that reads the texts.
 * This header is C and C++; every prototype names its calling convention. */
#ifndef ITUNESTINTLAMP_H
#define ITUNESTINTLAMP_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The answer GetNowPlayingInfo returns on every call. */
#define TINTLAMP_QUERY_RESULT 3

/* The least room the data buffer of GetNowPlayingInfo must have: an answer is at most 255 characters and
 * its NUL (texts the player stored are at most 254). */
#define TINTLAMP_TEXT_BUFFER 256

/* The player's entry point. code is a four-character code ('init' registers the visualizer, 'clr ' ends);
 * record is the player's message record for it. Returns 0 when done, -4 for a code it does not handle, or
 * the player's answer to the registration. The caller removes the arguments (cdecl).
 * Threads: the player's; it is not meant for other callers. */
int32_t __cdecl iTunesPluginMain(uint32_t code, void *record);
typedef int32_t(__cdecl *iTunesPluginMainProc)(uint32_t code, void *record);

/* The now-playing query. data holds a NUL-terminated key on entry, "title", "artist", "album" or
 * "state" (matched exactly, case-sensitive), and receives the answer, NUL-terminated, in its place:
 *   - "title", "artist", "album": the text the player last announced, in the player's 8-bit characters
 *     (the system's ANSI code page), empty after a stop. The texts live as long as any process keeps
 *     this DLL file loaded, so they outlive a player that exits without a stop;
 *   - "state": "playing", "paused" or "stopped"; "stopped" also as soon as the process that last set the
 *     state no longer runs (killed, crashed, or exited without a stop), while the texts stay;
 *   - any other key: the empty text.
 * Several players may load the same file at once: their writes never mix, and the texts are always
 * those of one whole track, from whichever wrote last.
 * Only the answer and its NUL are written; the rest of the buffer is left as it was. A null data pointer
 * is left alone. The other five arguments are ignored. Always returns TINTLAMP_QUERY_RESULT.
 * The buffer must have room for TINTLAMP_TEXT_BUFFER bytes.
 *
 * Threads: any thread of any process that loaded the very same DLL file as the player (each file has its
 * own shared texts). It never waits for the player and takes no lock: a read that overlaps a write of a new
 * track is retried for a few microseconds, after which it answers the empty text, so it never returns a
 * mix of two tracks. Removes its own 24 bytes of arguments (stdcall), as the system's exports do. */
int32_t __stdcall GetNowPlayingInfo(uint32_t unused1, uint32_t unused2, char *data, uint32_t unused4,
                                    uint32_t unused5, uint32_t unused6);
typedef int32_t(__stdcall *GetNowPlayingInfoProc)(uint32_t unused1, uint32_t unused2, char *data,
                                                  uint32_t unused4, uint32_t unused5, uint32_t unused6);

#ifdef __cplusplus
}
#endif

#endif /* ITUNESTINTLAMP_H */
