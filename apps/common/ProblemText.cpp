// Messages in words for the programs' failures to load a library, and system messages made whole.
#include "apps/common/ProblemText.h"

namespace {

uint32_t Read16(const uint8_t* p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8;
}

uint32_t Read32(const uint8_t* p)
{
    return Read16(p) | Read16(p + 2) << 16;
}

constexpr uint32_t kMachineI386 = 0x014C, kMachineAmd64 = 0x8664, kMachineArm64 = 0xAA64;
constexpr uint32_t kCharacteristicDll = 0x2000;

std::string FolderOf(const std::string& path)
{
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

ModuleKind ClassifyModule(const uint8_t* bytes, size_t available, uint64_t size)
{
    if (size == 0)
        return ModuleKind::Empty;
    if (available < 64 || bytes[0] != 'M' || bytes[1] != 'Z')
        return ModuleKind::NotAProgram;
    const uint32_t header = Read32(bytes + 60);
    // The signature, then the file header: machine at +4, characteristics at +22.
    if (header > available || available - header < 24 || Read32(bytes + header) != 0x00004550)
        return ModuleKind::NotAProgram;
    const uint32_t machine = Read16(bytes + header + 4);
    const bool dll = (Read16(bytes + header + 22) & kCharacteristicDll) != 0;
    if (!dll)
        return ModuleKind::Program;
    if (machine == kMachineI386)
        return ModuleKind::Dll32;
    if (machine == kMachineAmd64 || machine == kMachineArm64)
        return ModuleKind::Dll64;
    return ModuleKind::OtherMachine;
}

std::string LibraryLoadProblem(const std::string& path, const LibraryPathFacts& facts, const std::string& systemText)
{
    const std::string head = "cannot load " + path + ": ";
    if (!facts.exists) {
        if (facts.besideProgram)
            return head + "there is no iTunesTintlamp.dll next to the program (looked for that file); give --dll "
                          "the path of the DLL the player loads, in its plug-ins folder";
        if (facts.bareName)
            return head + "no file of that name was found (looked next to the program, in the current folder, "
                          "the system's folders and the PATH); give --dll the DLL's whole path";
        if (!facts.parentExists)
            return head + "there is no such file: the folder " + FolderOf(path) +
                   " does not exist; check the path given to --dll";
        return head + "there is no such file (looked for that path exactly: the folder has no file of that "
                      "name); check the path given to --dll";
    }
    if (facts.folder)
        return head + "it is a folder, not the DLL; give --dll the path of the file, such as " + path +
               (path.empty() || path.back() == '\\' ? "" : "\\") + "iTunesTintlamp.dll";
    switch (facts.kind) {
    case ModuleKind::Empty:
        return head + "it is an empty file (0 bytes), not the DLL; copy iTunesTintlamp.dll from the release again";
    case ModuleKind::NotAProgram:
        return head + "it is not a DLL (no Windows program header: a text file, or a cut download); give --dll the "
                      "path of iTunesTintlamp.dll";
    case ModuleKind::Dll64:
        return head + "it is a 64-bit DLL, and this program is 32-bit: it loads only a 32-bit DLL, such as the "
                      "iTunesTintlamp.dll of this release";
    case ModuleKind::Program:
        return head + "it is a program (.exe), not a DLL; give --dll the path of iTunesTintlamp.dll";
    case ModuleKind::OtherMachine:
        return head + "it is a DLL for another kind of processor; this program loads only a 32-bit x86 DLL, "
                      "such as the iTunesTintlamp.dll of this release";
    case ModuleKind::Dll32:
        break;
    }
    // A 32-bit DLL that still does not load: a DLL it needs is missing, or its start failed.
    return head + systemText;
}

std::string FillInserts(const std::string& message, const std::string& insert)
{
    std::string out;
    for (size_t i = 0; i < message.size(); ++i) {
        const char c = message[i];
        if (c != '%' || i + 1 == message.size()) {
            out += c;
            continue;
        }
        const char next = message[i + 1];
        if (next == '%') {
            out += '%';
            ++i;
        } else if (next == 'n') {
            out += ' ';
            ++i;
        } else if (next >= '1' && next <= '9') {
            size_t end = i + 2;
            if (end < message.size() && message[end] >= '0' && message[end] <= '9')
                ++end;
            if (end < message.size() && message[end] == '!') {
                const size_t close = message.find('!', end + 1);
                if (close != std::string::npos)
                    end = close + 1;
            }
            out += insert.empty() ? "it" : insert;
            i = end - 1;
        } else {
            out += c;
        }
    }
    return out;
}
