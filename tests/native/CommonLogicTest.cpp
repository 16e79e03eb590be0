// The programs' shared plain logic under the sanitizers: what a DLL path's bytes make it, the words for
// each way a library fails to load, and system messages with their inserts filled.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "apps/common/ProblemText.h"

namespace {

// The start of a PE file: the DOS header pointing at the signature at 0x80, then the file header.
std::vector<uint8_t> PeStart(uint16_t machine, uint16_t characteristics)
{
    // The zero fill matters: header fields not set below read as 0, and 512 bytes leave room for
    // the last one written, at 0x97.
    std::vector<uint8_t> bytes(512, 0);
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The header offset is a 32-bit little-endian field at 60 to 63. The other three bytes stay 0,
    // so this one byte makes it 0x80.
    bytes[60] = 0x80;
    // The explicit count of 4 copies the two NULs, which belong to the signature; a string copy
    // would stop at "PE".
    memcpy(&bytes[0x80], "PE\0\0", 4);
    // The machine follows the signature at +4, low byte first: 0x014C is stored as 4C 01.
    bytes[0x84] = uint8_t(machine);
    bytes[0x85] = uint8_t(machine >> 8);
    // The characteristics sit at +22 from the signature, 0x80 + 22 = 0x96. The bit that marks a
    // DLL, 0x2000, falls in the high byte at 0x97: 0x2102 has it, 0x0102 does not.
    bytes[0x96] = uint8_t(characteristics);
    bytes[0x97] = uint8_t(characteristics >> 8);
    return bytes;
}

// ClassifyModule gets the bytes read from the start of a file apart from the file's whole size, so
// a row can pair 512 bytes with a size of 24064. Rows that should be refused differ from a good
// DLL in one respect where they can, so a failure points at one check.
TEST(ModuleKind, TheFirstBytesTellWhatAFileIs)
{
    // At 26 bytes this ends before the header offset at byte 60, as the bare "MZ" row does, so
    // that field must not be read for either.
    const std::string text = "Glasvegas - Daddy's Gone\r\n";
    std::vector<uint8_t> farHeader = PeStart(0x014C, 0x2102);
    // With the next line this makes the offset 0x7FF0, or 32752: beyond the 512 bytes held but
    // inside the 40000 the row gives as file size. Checking the offset against the file size alone
    // would let it through.
    farHeader[60] = 0xF0;  // e_lfanew past what was read
    farHeader[61] = 0x7F;
    // Cut inside the file header, just short of the characteristics at +22: an exact allocation, so
    // the sanitizer sees a read past it.
    const std::vector<uint8_t> whole = PeStart(0x014C, 0x2102);
    // 150 bytes, the last at index 149, so both characteristics bytes (150 and 151) are gone. The
    // 23-byte cut keeps the low one and lacks only the high one, which a bounds check off by one
    // would read.
    const std::vector<uint8_t> cut22(whole.begin(), whole.begin() + 0x80 + 22);
    const std::vector<uint8_t> cut23(whole.begin(), whole.begin() + 0x80 + 23);
    std::vector<uint8_t> noSignature = PeStart(0x014C, 0x2102);
    noSignature[0x81] = 'X';
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint64_t size;
        ModuleKind kind;
    } cases[] = {
        {"empty", {}, 0, ModuleKind::Empty},
        {"a text file", std::vector<uint8_t>(text.begin(), text.end()), text.size(), ModuleKind::NotAProgram},
        {"MZ and nothing more", {'M', 'Z'}, 2, ModuleKind::NotAProgram},
        {"header offset past the bytes", farHeader, 40000, ModuleKind::NotAProgram},
        {"no PE signature", noSignature, 512, ModuleKind::NotAProgram},
        {"cut 22 bytes after the PE header", cut22, cut22.size(), ModuleKind::NotAProgram},
        {"cut 23 bytes after the PE header", cut23, cut23.size(), ModuleKind::NotAProgram},
        {"a 32-bit DLL", PeStart(0x014C, 0x2102), 24064, ModuleKind::Dll32},
        {"an x64 DLL", PeStart(0x8664, 0x2022), 30000, ModuleKind::Dll64},
        {"an ARM64 DLL", PeStart(0xAA64, 0x2022), 30000, ModuleKind::Dll64},
        {"a 32-bit program", PeStart(0x014C, 0x0102), 40000, ModuleKind::Program},
        {"a 64-bit program", PeStart(0x8664, 0x0022), 40000, ModuleKind::Program},
        {"an ARM32 DLL", PeStart(0x01C4, 0x2102), 30000, ModuleKind::OtherMachine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The empty row passes a count of 0 and a data() that may be null, so nothing may be read
        // through the pointer there. The casts to int make a failure print both kinds as numbers.
        EXPECT_EQ(int(ClassifyModule(c.bytes.data(), c.bytes.size(), c.size)), int(c.kind));
    }
}

// The facts are handed in, not gathered, so no row needs a real file or folder. They also fix an
// order of checks: the missing-file and folder rows carry Dll32 as their kind and must still get
// their own message, so the kind counts only once the path is known to be a file.
TEST(LibraryLoadProblem, EachCauseSaysWhatToDo)
{
    const std::string path = "C:\\Program Files\\iTunes\\Plug-ins\\iTunesTintlamp.dll";
    const struct {
        const char* name;
        std::string path;
        LibraryPathFacts facts;
        std::string message;
    } cases[] = {
        {"missing beside the program", path, {false, false, ModuleKind::Dll32, true, false, true},
         "cannot load " + path + ": there is no iTunesTintlamp.dll next to the program (looked for that file); give "
         "--dll the path of the DLL the player loads, in its plug-ins folder"},
        {"a bare name nowhere", "no-such.dll", {false, false, ModuleKind::Dll32, false, true, true},
         "cannot load no-such.dll: no file of that name was found (looked next to the program, in the current "
         "folder, the system's folders and the PATH); give --dll the DLL's whole path"},
        {"a missing folder", "D:\\gone\\iTunesTintlamp.dll", {false, false, ModuleKind::Dll32, false, false, false},
         "cannot load D:\\gone\\iTunesTintlamp.dll: there is no such file: the folder D:\\gone does not exist; check "
         "the path given to --dll"},
        {"a folder without the file", path, {false, false, ModuleKind::Dll32, false, false, true},
         "cannot load " + path + ": there is no such file (looked for that path exactly: the folder has no file of "
         "that name); check the path given to --dll"},
        {"a folder", "C:\\Plug-ins", {true, true, ModuleKind::Dll32, false, false, true},
         "cannot load C:\\Plug-ins: it is a folder, not the DLL; give --dll the path of the file, such as "
         "C:\\Plug-ins\\iTunesTintlamp.dll"},
        {"a folder with its backslash", "C:\\Plug-ins\\", {true, true, ModuleKind::Dll32, false, false, true},
         "cannot load C:\\Plug-ins\\: it is a folder, not the DLL; give --dll the path of the file, such as "
         "C:\\Plug-ins\\iTunesTintlamp.dll"},
        {"empty", path, {true, false, ModuleKind::Empty, false, false, true},
         "cannot load " + path + ": it is an empty file (0 bytes), not the DLL; copy iTunesTintlamp.dll from the "
         "release again"},
        {"text", path, {true, false, ModuleKind::NotAProgram, false, false, true},
         "cannot load " + path + ": it is not a DLL (no Windows program header: a text file, or a cut download); "
         "give --dll the path of iTunesTintlamp.dll"},
        {"64-bit", path, {true, false, ModuleKind::Dll64, false, false, true},
         "cannot load " + path + ": it is a 64-bit DLL, and this program is 32-bit: it loads only a 32-bit DLL, "
         "such as the iTunesTintlamp.dll of this release"},
        {"a program", path, {true, false, ModuleKind::Program, false, false, true},
         "cannot load " + path + ": it is a program (.exe), not a DLL; give --dll the path of iTunesTintlamp.dll"},
        {"another processor", path, {true, false, ModuleKind::OtherMachine, false, false, true},
         "cannot load " + path + ": it is a DLL for another kind of processor; this program loads only a 32-bit x86 "
         "DLL, such as the iTunesTintlamp.dll of this release"},
        {"a 32-bit DLL that fails anyway: the system's words", path, {true, false, ModuleKind::Dll32, false, false, true},
         "cannot load " + path + ": A dynamic link library (DLL) initialization routine failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Every row passes the same system words, but only the last, a 32-bit DLL whose facts show
        // nothing wrong, expects them in the message. Whole messages are compared, so any change
        // of wording has to be made here too.
        EXPECT_EQ(LibraryLoadProblem(c.path, c.facts, "A dynamic link library (DLL) initialization routine failed"),
                  c.message);
    }
}

// One insert fills every numbered place, whatever its number. All digits belong to the number: %12
// becomes X, not X2. A format such as !s! after the number is dropped with it, %% gives one
// percent sign, %n a space, and a percent sign with nothing after it stays.
TEST(FillInserts, NoPercentOneReachesAUser)
{
    const struct {
        const char* name;
        // An empty insert is filled in as "it", so the sentence still reads whole when the caller
        // has no name to give.
        std::string message, insert, filled;
    } cases[] = {
        {"Wine's bad format", "Bad EXE format for %1", "C:\\x.dll", "Bad EXE format for C:\\x.dll"},
        {"Windows' bad format", "%1 is not a valid Win32 application", "C:\\x.dll",
         "C:\\x.dll is not a valid Win32 application"},
        {"no insert given", "Bad EXE format for %1", "", "Bad EXE format for it"},
        {"two inserts and a two-digit one", "%1 then %2 then %12", "X", "X then X then X"},
        {"an insert with its printf format", "%1!s! failed", "X", "X failed"},
        {"a percent sign and a line break", "100%% done%nnext", "X", "100% done next"},
        {"a lone percent at the end", "50%", "X", "50%"},
        {"no inserts", "Access denied", "X", "Access denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(FillInserts(c.message, c.insert), c.filled);
    }
}

}  // namespace
