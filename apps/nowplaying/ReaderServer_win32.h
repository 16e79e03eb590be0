// nowplaying --serve: the overlay page, the texts and their event stream over HTTP on a local address.
#pragma once

#include <string>

// What the server answers with, in UTF-8: the texts as the folder's files hold them.
struct ServedTexts {
    std::string title, artist, album, state;
    std::string line;  // nowplaying.txt's
    std::string json;  // nowplaying.json's, on one line
};

struct ReaderServer;

enum class ServerStart { Started, PortInUse, Failed };

// Listens on address:port (port 0: one the system picks) and serves from a thread of its own.
// pageFolder, when not empty, is where a user's own overlay.html is looked for at each request for the
// page. On failure error says why, in words.
ServerStart StartServer(const std::string& address, int port, const std::wstring& pageFolder, const ServedTexts& texts,
                        ReaderServer** server, std::string* error);
// The port it listens on.
int ServerPort(const ReaderServer* server);
// The texts changed: the routes answer with them, and every event stream hears of it at once.
void ServePublish(ReaderServer* server, const ServedTexts& texts);
// Ends the server, for the process's end: the streams get what was published before (for kStopDrainMs
// at most, whatever the clients do), then all closes. The server is not freed.
void StopServer(ReaderServer* server);
