// The configuration line reader in both its forms.
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "engine/util/config_lines.h"
#include "tests/support/temp_dir.h"

namespace {

using FilePtr = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

FilePtr Open(const std::string& path, const char* mode)
{
    return FilePtr(std::fopen(path.c_str(), mode), &std::fclose);
}

int ParseLength(const std::string& line)
{
    return static_cast<int>(line.size());
}

TEST(ConfigLineSource, BothFormsAndTheEndOfTheFile)
{
    TempDir dir;
    // The last line has no line end.
    dir.Write("f.txt", "12\r\n1a\nabcdefghij\r\n1\n" + std::string(30, '9') + "\nhello\nlast");
    FilePtr f = Open(dir / "f.txt", "r");
    ASSERT_TRUE(f);
    ConfigLineSource in(f.get(), 8);

    int number = -7;
    EXPECT_TRUE(in.Number(number));
    EXPECT_EQ(number, 12);
    EXPECT_TRUE(in.Hex(number));
    EXPECT_EQ(number, 0x1A);
    std::string text;
    EXPECT_TRUE(in.Text(text, 4)); // cut to the field, CR gone
    EXPECT_EQ(text, "abcd");
    bool flag = false;
    EXPECT_TRUE(in.Flag(flag));
    EXPECT_TRUE(flag);
    // A number line is cut to the reader's size before it is read.
    EXPECT_EQ(in.NumberOr(-1), 99999999);
    EXPECT_EQ(in.TextOr("x"), "hello");
    EXPECT_EQ(in.ParsedOr(ParseLength, -1), 4);

    // Ended: the value forms give what the caller named, the field forms
    // leave the field, and every later line stays missing.
    EXPECT_EQ(in.NumberOr(162), 162);
    EXPECT_EQ(in.TextOr("127.0.0.1"), "127.0.0.1");
    EXPECT_EQ(in.ParsedOr(ParseLength, 0x6302), 0x6302);
    text = "kept";
    number = 5;
    flag = true;
    EXPECT_FALSE(in.Text(text));
    EXPECT_FALSE(in.Number(number));
    EXPECT_FALSE(in.Hex(number));
    EXPECT_FALSE(in.Flag(flag));
    EXPECT_EQ(text, "kept");
    EXPECT_EQ(number, 5);
    EXPECT_TRUE(flag);
    std::string line = "x";
    EXPECT_FALSE(in.Next(line));
    EXPECT_EQ(line, "");
}

TEST(ConfigLineSource, EmptyFileAndNoFileHaveNoLines)
{
    TempDir dir;
    dir.Write("empty.txt", "");
    FilePtr f = Open(dir / "empty.txt", "r");
    ConfigLineSource empty(f.get(), 10);
    EXPECT_EQ(empty.NumberOr(3), 3);
    ConfigLineSource none(nullptr, 10);
    EXPECT_EQ(none.TextOr("d"), "d");
}

} // namespace
