/*
 * Pins down the byte-level helpers around image data: padded row sizes, bits per color count,
 * length-prefixed sub-blocks, byte reads and writes, and the check of a system call's result. The
 * stream tests write into memory, rewind and read back, so the stream position is part of what
 * they check. Most cases sit on a boundary, such as 255 bytes, an empty list or the end of the
 * data.
 */
#include "color/codec_helpers.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/exceptions.h"

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// A row takes Count times Bits bits, rounded up to a multiple of Alignment bits and given in
// bytes. For example, 5 pixels of 8 bits are 40 bits, which round up to 64, so 8 bytes.
TEST(CodecHelpers, AlignedRowBytes) {
  struct TCase {
    std::int64_t Count;
    int Bits;
    int Alignment;
    std::int64_t Bytes;
  };
  for (const TCase& c :
       {TCase{1, 24, 32, 4}, TCase{5, 8, 32, 8}, TCase{4, 8, 32, 4}, TCase{0, 8, 32, 0},
        TCase{33, 1, 32, 8}, TCase{3, 4, 32, 4}, TCase{17, 1, 16, 4}, TCase{16, 1, 16, 2},
        TCase{3, 1, 8, 1}, TCase{100000, 24, 32, 300000}}) {
    EXPECT_EQ(AlignedRowBytes(c.Count, c.Bits, c.Alignment), c.Bytes)
        << c.Count << " x " << c.Bits << " / " << c.Alignment;
  }
}

// The result is the smallest number of bits whose power of two reaches the count: 16 gives 4, 17
// gives 5. A single color still needs 1 bit, while zero and negative counts give 0. INT_MAX gives
// 31, although 2 to the 31st no longer fits in an int.
TEST(CodecHelpers, BitsForColors) {
  const std::pair<int, int> cases[] = {{0, 0},       {1, 1},   {2, 1},  {3, 2},
                                       {4, 2},       {5, 3},   {16, 4}, {17, 5},
                                       {256, 8},     {257, 9}, {-1, 0}, {(1 << 30) + 1, 31},
                                       {INT_MAX, 31}};
  for (const auto& [count, bits] : cases) EXPECT_EQ(BitsForColors(count), bits) << count;
}

TEST(CodecHelpers, WriteStringsAsSubBlocks) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Strings;
    std::vector<std::uint8_t> Expected;
  };
  const std::string long300(300, 'x');
  // A sub-block's length is one byte, so it holds at most 255 bytes: 300 becomes 255 plus 45, and
  // a zero length ends the list.
  std::vector<std::uint8_t> split = {255};
  split.insert(split.end(), 255, 'x');
  split.push_back(45);
  split.insert(split.end(), 45, 'x');
  split.push_back(0);
  std::vector<std::uint8_t> exact = {255};
  exact.insert(exact.end(), 255, 'y');
  exact.push_back(0);
  // An empty string must write nothing, because its length byte of 0 would read back as the
  // terminator and cut off the strings after it.
  for (const TCase& c : {TCase{"empty list", {}, {0}}, TCase{"300 bytes", {long300}, split},
                         TCase{"255 bytes", {std::string(255, 'y')}, exact},
                         TCase{"empty strings write nothing", {"", "ab", ""}, {2, 'a', 'b', 0}},
                         TCase{"strings run together", {"ab", "c"}, {2, 'a', 'b', 1, 'c', 0}}}) {
    SCOPED_TRACE(c.Name);
    TMemoryStream stream;
    WriteStringsAsSubBlocks(stream, c.Strings);
    EXPECT_EQ(stream.Bytes(), c.Expected);
  }
}

TEST(CodecHelpers, ReadStringsFromSubBlocksGivesOneStringPerSubBlock) {
  TMemoryStream stream;
  WriteStringsAsSubBlocks(stream, {std::string(300, 'z')});
  stream.WriteBuffer(Bytes("after"));
  stream.SetPosition(0);
  // The old entry must vanish: reading replaces the list and does not append to it.
  std::vector<std::string> strings = {"old"};
  ReadStringsFromSubBlocks(stream, strings);
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0], std::string(255, 'z'));
  EXPECT_EQ(strings[1], std::string(45, 'z'));
  EXPECT_EQ(stream.Position(), 1 + 255 + 1 + 45 + 1);  // stops after the terminator
}

TEST(CodecHelpers, ReadStringsFromSubBlocksAtTheEnd) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    std::vector<std::string> Strings;
  };
  for (const TCase& c : {TCase{"empty stream", {}, {}}, TCase{"terminator only", {0}, {}},
                         TCase{"no terminator", {1, 'a'}, {"a"}}}) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.Data);
    std::vector<std::string> strings = {"old"};
    ReadStringsFromSubBlocks(stream, strings);
    EXPECT_EQ(strings, c.Strings);
  }
  // Data may end between sub-blocks, but not inside one: here the length promises 3 bytes and only
  // 1 follows.
  const std::vector<std::uint8_t> cut = {3, 'a'};
  TBytesStream stream(cut);
  std::vector<std::string> strings;
  try {
    ReadStringsFromSubBlocks(stream, strings);
    FAIL();
  } catch (const GIFException& error) {
    EXPECT_STREQ(error.what(), "Premature end of data");
  }
}

TEST(CodecHelpers, ByteIo) {
  TMemoryStream stream;
  WriteByteTo(stream, 0xAB);
  WriteByteTo(stream, 0x01);
  stream.SetPosition(0);
  EXPECT_EQ(ReadByteFrom(stream), 0xAB);
  std::uint8_t buffer[2] = {};
  // One byte is left and two are asked for, so this throws; the leftover byte is used up as well,
  // which is why the next read finds the end.
  EXPECT_THROW(ReadExactly(stream, buffer, 2), GIFException);
  EXPECT_EQ(ReadByteFrom(stream), 0);  // at the end: 0, no error
  stream.SetPosition(0);
  ReadExactly(stream, buffer, 2);
  EXPECT_EQ(buffer[1], 0x01);
  ReadExactly(stream, buffer, 0);
}

TEST(CodecHelpers, CheckGdiResult) {
  EXPECT_EQ(CheckGdiResult(42), 42);
  // The message depends on errno, so it is cleared first; a value left by an earlier call would
  // replace the general text.
  errno = 0;
  try {
    CheckGdiResult(0);
    FAIL();
  } catch (const EOutOfResources& error) {
    EXPECT_STREQ(error.what(), "Out of system resources");
  }
  errno = ENOMEM;
  try {
    CheckGdiResult(0);
    FAIL();
  } catch (const EOutOfResources& error) {
    EXPECT_STREQ(error.what(), std::strerror(ENOMEM));
  }
}

}  // namespace
