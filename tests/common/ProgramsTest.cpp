// What the programs share: every shipped file carries the one version, and system failures come out in words.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "TintlampVersion.h"
#include "apps/common/WinText.h"
#include "harness/TestFiles.h"
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/Programs.h"
#include "harness/ChildProcess.h"
#include "apps/common/PlayerHost.h"

namespace {

// The version a binary's VERSIONINFO gives, as major, minor, patch, build.
std::vector<int> FileVersion(const std::string& path, std::string* productVersion)
{
    const std::wstring wide = WideFromUtf8(path);
    DWORD ignored;
    std::vector<uint8_t> info(GetFileVersionInfoSizeW(wide.c_str(), &ignored));
    VS_FIXEDFILEINFO* fixed = nullptr;
    wchar_t* product = nullptr;
    UINT size = 0;
    if (info.empty() || !GetFileVersionInfoW(wide.c_str(), 0, DWORD(info.size()), info.data()) ||
        !VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &size) || !fixed)
        return {};
    if (VerQueryValueW(info.data(), L"\\StringFileInfo\\040904B0\\ProductVersion", reinterpret_cast<void**>(&product),
                       &size) && product)
        *productVersion = Utf8FromWide(product);
    return {int(HIWORD(fixed->dwFileVersionMS)), int(LOWORD(fixed->dwFileVersionMS)),
            int(HIWORD(fixed->dwFileVersionLS)), int(LOWORD(fixed->dwFileVersionLS))};
}

TEST(Release, EveryBinaryCarriesTheVersionTheRegistrationAnnounces)
{
    PlayerHost host;
    std::string error;
    ASSERT_TRUE(StartPlugin(WideFromUtf8(TestDirectory() + "iTunesTintlamp.dll"), &host, &error)) << error;
    const uint8_t* announced = host.registration.version;
    EXPECT_EQ(announced[0], TINTLAMP_VERSION_MAJOR);
    EXPECT_EQ(announced[1], TINTLAMP_VERSION_MINOR);
    EXPECT_EQ(announced[2], 0x80) << "final release stage";
    EXPECT_EQ(announced[3], 0);
    const std::vector<int> expected = {announced[0], announced[1], TINTLAMP_VERSION_PATCH, 0};
    StopPlugin(&host);
    for (const char* binary : {"iTunesTintlamp.dll", "tintplay.exe", "nowplaying.exe"}) {
        SCOPED_TRACE(binary);
        std::string product;
        EXPECT_EQ(FileVersion(TestDirectory() + binary, &product), expected);
        EXPECT_EQ(product, TINTLAMP_VERSION_TEXT);
    }
    for (const char* program : {"tintplay", "nowplaying"}) {
        SCOPED_TRACE(program);
        ChildProcess child = StartProgram(ProgramCommand(program, "--version"), true);
        DWORD exitCode;
        EXPECT_EQ(Trimmed(FinishChild(&child, &exitCode)), std::string(program) + " " TINTLAMP_VERSION_TEXT);
        EXPECT_EQ(exitCode, 0u);
    }
}

// The failures Media Foundation and WIC give a user come out in words: the system's table has none
// for them, and a bare number tells a user nothing.
TEST(SystemMessage, MediaFoundationAndWicFailuresInWords)
{
    const struct {
        const char* name;
        DWORD code;
    } cases[] = {
        {"MF_E_UNSUPPORTED_BYTESTREAM_TYPE", 0xC00D36C4}, {"MF_E_INVALID_FILE_FORMAT", 0xC00D36BE},
        {"MF_E_INVALIDMEDIATYPE", 0xC00D36B4},            {"MF_E_UNSUPPORTED_FORMAT", 0xC00D3E98},
        {"WINCODEC_ERR_COMPONENTNOTFOUND", 0x88982F50},   {"WINCODEC_ERR_UNKNOWNIMAGEFORMAT", 0x88982F07},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = SystemMessage(c.code);
        EXPECT_EQ(text.find("0x"), std::string::npos) << "got: " << text;
        EXPECT_GT(text.size(), 8u) << "got: " << text;
    }
    // A code nobody has words for still says its number.
    EXPECT_EQ(SystemMessage(0xA0010203), "error 0xA0010203");
}

}  // namespace
