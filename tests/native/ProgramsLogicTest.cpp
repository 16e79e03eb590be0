// The reader's plain logic under the sanitizers: its options and output text.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "apps/nowplaying/ReaderText.h"

namespace {

NowPlayingTexts Texts()
{
    return {L"Title", L"Artist", L"Album"};
}

std::wstring Render(std::vector<std::wstring> args, const NowPlayingTexts& texts = Texts())
{
    ReaderOptions options;
    std::string error;
    EXPECT_TRUE(ParseReaderOptions(args, &options, &error)) << error;
    return RenderTexts(options, texts);
}

TEST(ReaderText, LinesForKeysAndFormats)
{
    EXPECT_EQ(Render({}), L"Artist - Title");
    EXPECT_EQ(Render({L"album"}), L"Album");
    EXPECT_EQ(Render({L"--format", L"{title}{{}}{album}}"}), L"Title{}Album}");
    EXPECT_EQ(Render({L"--format", L"no placeholders"}), L"no placeholders");
    EXPECT_EQ(Render({}, {L"Only a title", L"", L""}), L"Only a title");
    EXPECT_EQ(Render({L"--stopped", L"-"}, {}), L"-");
    EXPECT_EQ(Render({L"title", L"--stopped", L"-"}, {L"", L"", L"Album"}), L"") << "something plays";
    EXPECT_EQ(Render({L"--json"}, {L"a\"b\\c", L"\x01", L"\x00e4"}),
              L"{\"title\": \"a\\\"b\\\\c\", \"artist\": \"\\u0001\", \"album\": \"\x00e4\"}");
}

TEST(ReaderText, BadArgumentsAreRefused)
{
    const std::vector<std::vector<std::wstring>> cases = {
        {L"year"},
        {L"title", L"artist"},
        {L"--format", L"{year}"},
        {L"--format", L"{title"},
        {L"--format", L"{}"},
        {L"--interval", L"5"},
        {L"--interval", L"abc"},
        {L"--encoding", L"latin1"},
        {L"--output"},
        {L"--bogus"},
        {L"title", L"--json"},
    };
    for (const auto& args : cases) {
        ReaderOptions options;
        std::string error;
        EXPECT_FALSE(ParseReaderOptions(args, &options, &error)) << args[0];
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
