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

/* The longest a player's write is held up by another player that died or stalled inside its own, and the
 * longest "state" goes on answering "playing" after the process that set it ended, in milliseconds. */
#define TINTLAMP_WRITER_WAIT_MS 100
#define TINTLAMP_STOPPED_WITHIN_MS 100

/* The longest "wait:N" holds its caller, in milliseconds; a waiter that could get no wake-up of its own
 * (see "wait:N" below) returns within TINTLAMP_STOPPED_WITHIN_MS instead. */
#define TINTLAMP_CHANGE_WAIT_MS 1000

/* The longest text the library stores: a longer one from the player is cut to this many characters. */
#define TINTLAMP_TEXT_LIMIT 254

/* The least room the data buffer of GetNowPlayingInfo must have: an answer is at most 255 characters and
 * its NUL (texts the player stored are at most TINTLAMP_TEXT_LIMIT). */
#define TINTLAMP_TEXT_BUFFER 256

/* The player's entry point. code is a four-character code ('init' registers the visualizer, 'clr ' ends);
 * record is the player's message record for it. Returns 0 when done, -4 for a code it does not handle, or
 * the player's answer to the registration. The caller removes the arguments (cdecl).
 * Threads: the player's; it is not meant for other callers. */
int32_t __cdecl iTunesPluginMain(uint32_t code, void *record);
typedef int32_t(__cdecl *iTunesPluginMainProc)(uint32_t code, void *record);

/* The now-playing query. data holds a NUL-terminated key on entry, "title", "artist", "album", "state",
 * "changes", "wait:N" or "player" (matched exactly, case-sensitive), and receives the answer,
 * NUL-terminated, in its place:
 *   - "title", "artist", "album": the text the player last announced, in the player's 8-bit characters
 *     (the system's ANSI code page), empty after a stop. The texts live as long as any process keeps
 *     this DLL file loaded, so they outlive a player that exits without a stop;
 *   - "state": "playing", "paused" or "stopped"; "stopped" also, within TINTLAMP_STOPPED_WITHIN_MS, once
 *     the process that last set the state has ended (killed, crashed, or exited without a stop), whatever
 *     process the system later gives its id to; the texts stay. The library asks the owner's process
 *     itself (opened for SYNCHRONIZE and PROCESS_QUERY_LIMITED_INFORMATION: not ended, and created when
 *     the owner was), so nothing another program opens, keeps or creates, and no number of readers, can
 *     keep an ended player "playing" or make a running one read "stopped". A process the caller may not
 *     open so counts as ended: a player of the caller's own user and session can always be opened so,
 *     and a process of another user that was given the ended player's id must not pass for it;
 *   - "changes": the number of the write whose texts the three keys above answer, in decimal. It is the
 *     same number for as long as nothing new is written, and another one after each write;
 *   - "wait:N", N a "changes" answer in decimal (one to ten digits): answers "changes" as soon as it
 *     differs from N; at once when it differs already. It also returns when the process that last set the
 *     state ends (so a reader that looks at "state" then sees a dead player stopped at once), when a user
 *     APC queued to the waiting thread has run (the wait is alertable: a program's own stop can end it
 *     with QueueUserAPC), and after at most TINTLAMP_CHANGE_WAIT_MS when nothing else happens; each time
 *     with "changes" as it then stands. The write itself wakes the caller; nothing polls. Any number of
 *     threads and processes may wait at once; past sixteen at once (or when every wake-up object it tries
 *     is taken) a waiter returns within TINTLAMP_STOPPED_WITHIN_MS, and when another process of the same
 *     user meddles with the wake-up objects a waiter may wake only at TINTLAMP_CHANGE_WAIT_MS: never with
 *     another answer. The only key that waits; an older library answers it with the empty text at once;
 *   - "player": the id of the process that last set the state, in decimal, while it runs (the test that
 *     "state" makes); the empty text once it has ended, or when nothing has set the state. An older
 *     library answers the empty text;
 *   - any other key: the empty text.
 *
 * What a caller can count on, with any number of players (threads or processes of any number of
 * processors) loading the same file, each of them preempted, suspended or killed at any point of a write,
 * any number of times:
 *   - each text answered is a text exactly as one write stored it, never part of one and part of another;
 *   - a player that stops in the middle of a write leaves readers the texts and the state of the last
 *     write that was whole, for as long as it is stopped;
 *   - a player killed or stalled inside a write holds up the next player's write for at most
 *     TINTLAMP_WRITER_WAIT_MS, counted from when that player began to wait, whoever holds the writers'
 *     turn meanwhile: players take turns in the order they came, so one that writes again and again,
 *     stalling a little inside each write, holds another up only for the writes queued ahead of it;
 *   - once the players stop writing, the three texts are one whole track, the one whose write returned
 *     last;
 *   - the three texts are one track when "changes" answers the same before and after reading them (see
 *     the README's example):
 *         changes = ask("changes"); title = ask("title"); artist = ask("artist"); album = ask("album");
 *         whole = ask("changes") == changes;   otherwise read again
 *   - whatever the players do (stalled, preempted, taken over, resumed or killed at any point, in any
 *     order), each answer is one a write stored, from the last whole write or, while a write is under way,
 *     the one before it: never an empty text that no write stored, never a state other than the three.
 *     Only another process writing the section's bytes itself gets the empty text answered (for a text
 *     or the state whose stored copy no longer checks out). With three players stalled in the middle of
 *     their writes at once, a fourth player's write may be dropped, never half made;
 *   - a read never waits for a player ("wait:N" waits for the next write only, within its bound).
 * Only the answer and its NUL are written; the rest of the buffer is left as it was. A null data pointer
 * is left alone. The other five arguments are ignored. Always returns TINTLAMP_QUERY_RESULT.
 * The buffer must have room for TINTLAMP_TEXT_BUFFER bytes.
 *
 * Threads: any thread of any process that loaded the very same DLL file as the player (each file has its
 * own shared texts); threads read side by side, without a lock. Removes its own 24 bytes of arguments
 * (stdcall), as the system's exports do. */
int32_t __stdcall GetNowPlayingInfo(uint32_t unused1, uint32_t unused2, char *data, uint32_t unused4,
                                    uint32_t unused5, uint32_t unused6);
typedef int32_t(__stdcall *GetNowPlayingInfoProc)(uint32_t unused1, uint32_t unused2, char *data,
                                                  uint32_t unused4, uint32_t unused5, uint32_t unused6);

#ifdef __cplusplus
}
#endif

#endif /* ITUNESTINTLAMP_H */
