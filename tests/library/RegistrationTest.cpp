// The entry point and the registration block the player receives.
#include "tests/support/LibraryUnderTest.h"
#include "tests/support/TestPlayer.h"
#include "tests/support/CallMeasured.h"
#include "tests/support/Hex.h"
#include "tests/support/LittleEndian.h"
#include "harness/ImageSections.h"
#include "apps/common/LibraryExports_win32.h"

#include <gtest/gtest.h>

#include <cstring>

#include "TintlampVersion.h"

namespace {

// Calls the library's plug-in entry point as a player would and checks what it registers, what it
// returns and which codes it refuses. Each test loads the library anew and clears the global
// record that the test player's callback fills. An init call makes the entry point call back with
// the registration block, and the tests then read that block and the number of calls from the
// global.
class EntryTest : public testing::Test {
protected:
    HMODULE module = nullptr;
    iTunesPluginMainProc entry = nullptr;

    void SetUp() override
    {
        module = LoadTintlamp();
        ASSERT_NE(module, nullptr);
        entry = FindPluginEntry(module);
        ASSERT_NE(entry, nullptr);
        g_Registration = {};
        g_CallbackResult = 0;
    }
    // Google Test runs this even when an assertion in SetUp failed, so a library that loaded but
    // had no entry point is still released.
    void TearDown() override { FreeLibrary(module); }
};

TEST_F(EntryTest, RegistrationBlockIsExactlyAsDescribed)
{
    ASSERT_EQ(CallEntryInit(entry, 0x1234ABCD), 0);
    ASSERT_EQ(g_Registration.calls, 1);
    EXPECT_EQ(Hex(g_Registration.code), Hex(0x72766973u));  // 'rvis'
    EXPECT_EQ(g_Registration.cookie, 0x1234ABCDu);

    // The handler must point into the library's own image.
    const uint8_t* got = g_Registration.bytes;
    // The address depends on where the library was loaded, so it is taken from the block, checked
    // against the image's bounds and then copied into the expected bytes.
    uint32_t handler;
    memcpy(&handler, got + 12 + 76, 4);
    {
        auto base = reinterpret_cast<uintptr_t>(module);
        EXPECT_GT(handler, base);
        EXPECT_LT(handler, base + ImageHeaders(module)->OptionalHeader.SizeOfImage);
    }

    // A 12-byte head and a 112-byte record make 124. Bytes not set below stay 0 and are compared
    // too, such as the rest of the name field and the last 8 bytes of the record.
    uint8_t expected[124] = {};
    Put32(expected + 0, 10);
    Put32(expected + 4, 5);
    Put32(expected + 8, 124);
    uint8_t* record = expected + 12;
    // The name starts with its length, 9, and has no NUL of its own; the 9 letters fill bytes 1 to
    // 9.
    record[0] = 9;
    memcpy(record + 1, "Lumawinky", 9);
    Put32(record + 64, 0x28);
    Put32(record + 68, 0x3F3F3F3F);
    record[72] = TINTLAMP_VERSION_MAJOR;  // the project's version, whatever it is raised to
    record[73] = TINTLAMP_VERSION_MINOR;
    record[74] = 0x80;
    record[75] = 0;
    Put32(record + 76, handler);
    Put32(record + 80, 0);
    Put32(record + 84, 0xFFFFFFFF);
    Put32(record + 88, 2);
    Put32(record + 92, 2);
    Put16(record + 96, 64);
    Put16(record + 98, 64);
    Put16(record + 100, 0x7FFF);
    Put16(record + 102, 0x7FFF);
    for (int i = 0; i < 124; ++i)
        EXPECT_EQ(got[i], expected[i]) << "block byte " << i;
}

TEST_F(EntryTest, CallbackResultIsReturnedUnchanged)
{
    // Success, errors and both ends of the 32-bit range, so a result that was clamped or mapped to
    // another code would show.
    for (int32_t answer : {0, 1, -4, -50, 0x7FFFFFFF, int32_t(0x80000000)}) {
        SCOPED_TRACE(answer);
        g_CallbackResult = answer;
        g_Registration.calls = 0;
        EXPECT_EQ(CallEntryInit(entry, 7), answer);
        EXPECT_EQ(g_Registration.calls, 1);
    }
}

TEST_F(EntryTest, ClearWithoutInitIsDone)
{
    EXPECT_EQ(entry(FourCC("clr "), nullptr), 0);
    EXPECT_EQ(g_Registration.calls, 0);
}

TEST_F(EntryTest, EveryOtherCodeIsRefused)
{
    uint8_t record[64];
    memset(record, 0, sizeof record);
    // Two of the numbers miss a known code by their last byte alone: 0x636C7200 has 0 where "clr "
    // has a blank, and 0x696E6975 is one more than "init". All four characters must therefore be
    // compared.
    for (uint32_t code : {FourCC("rvis"), FourCC("INIT"), 0x636C7200u, FourCC("show"), FourCC("vrnd"),
                          FourCC("idle"), 0u, 0xFFFFFFFFu, 0x696E6975u}) {
        SCOPED_TRACE("code " + Hex(code));
        EXPECT_EQ(entry(code, record), -4);
    }
    EXPECT_EQ(g_Registration.calls, 0);
}

TEST_F(EntryTest, CallerRemovesTheEntryArguments)
{
    uint32_t args[] = {FourCC("clr "), 0};
    uint32_t left = 0;
    EXPECT_EQ(CallMeasured(reinterpret_cast<const void*>(entry), 2, args, &left), 0);
    // Two arguments of 4 bytes each are left for the caller to remove.
    EXPECT_EQ(left, 8u);
}

}  // namespace
