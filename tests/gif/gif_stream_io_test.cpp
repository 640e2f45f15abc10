/*
 * Tests the helpers that move GIF data between streams and memory. Most of them deal with
 * sub-blocks: runs of a length byte followed by that many data bytes, closed by a zero length.
 * Strings are written as such runs and read back, and other runs are skipped or handed to a
 * callback. Much of the checking concerns where the stream stands afterwards and how data that
 * ends too early is treated, which differs from helper to helper.
 */
#include "gif/gif_stream_io.h"

#include <gtest/gtest.h>

#include "platform/exceptions.h"

namespace tolvo {

namespace {

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(GifStreamIo, WriteStringsAsSubBlocks) {
  struct TCase {
    const char* Name;
    std::vector<std::string> Strings;
    std::vector<std::uint8_t> Expected;
  };
  const std::string long300(300, 'x');
  // A length byte holds at most 255, so 300 characters become blocks of 255 and 45 before the
  // terminator.
  std::vector<std::uint8_t> split = {255};
  split.insert(split.end(), 255, 'x');
  split.push_back(45);
  split.insert(split.end(), 45, 'x');
  split.push_back(0);
  // A string that fills its block exactly is followed by the terminator alone, with no empty block
  // of its own.
  std::vector<std::uint8_t> exact = {255};
  exact.insert(exact.end(), 255, 'y');
  exact.push_back(0);
  // An empty string must not write its length, because a zero byte would end the run and hide the
  // strings after it.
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

TEST(GifStreamIo, ReadStringsFromSubBlocksGivesOneStringPerSubBlock) {
  TMemoryStream stream;
  // String boundaries are not stored. One string of 300 characters therefore comes back as two,
  // one for each sub-block.
  WriteStringsAsSubBlocks(stream, {std::string(300, 'z')});
  stream.WriteBuffer(Bytes("after"));
  stream.SetPosition(0);
  // The old content must be replaced, not added to, so the size checked below is 2.
  std::vector<std::string> strings = {"old"};
  ReadStringsFromSubBlocks(stream, strings);
  ASSERT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings[0], std::string(255, 'z'));
  EXPECT_EQ(strings[1], std::string(45, 'z'));
  EXPECT_EQ(stream.Position(), 1 + 255 + 1 + 45 + 1);  // stops after the terminator
}

TEST(GifStreamIo, ReadStringsFromSubBlocksAtTheEnd) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    std::vector<std::string> Strings;
  };
  // The end of the stream is accepted in place of a length byte, so a missing terminator is no
  // error and the strings read so far are kept.
  for (const TCase& c : {TCase{"empty stream", {}, {}}, TCase{"terminator only", {0}, {}},
                         TCase{"no terminator", {1, 'a'}, {"a"}}}) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.Data);
    std::vector<std::string> strings = {"old"};
    ReadStringsFromSubBlocks(stream, strings);
    EXPECT_EQ(strings, c.Strings);
  }
  // Here the end falls inside a block: the length promises 3 bytes and one is there. That does
  // raise an error.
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

TEST(GifStreamIo, ByteIo) {
  TMemoryStream stream;
  WriteByteTo(stream, 0xAB);
  WriteByteTo(stream, 0x01);
  stream.SetPosition(0);
  EXPECT_EQ(ReadByteFrom(stream), 0xAB);
  std::uint8_t buffer[2] = {};
  // One byte is left and two are asked for. The failed read still uses up that byte, which is why
  // the next read finds the end and not 0x01.
  EXPECT_THROW(ReadExactly(stream, buffer, 2), GIFException);
  EXPECT_EQ(ReadByteFrom(stream), 0);  // at the end: 0, no error
  stream.SetPosition(0);
  ReadExactly(stream, buffer, 2);
  EXPECT_EQ(buffer[1], 0x01);
  // Asking for nothing succeeds even at the end of the stream.
  ReadExactly(stream, buffer, 0);
}

// Two sub-blocks, the terminator and a byte after them; then the same run cut inside its
// second sub-block, whose length byte promises 4 bytes where only 1 is left.
TEST(GifStreamIo, SkipSubBlocksStopsAfterTheTerminatorOrAtTheEnd) {
  struct TCase {
    const char* Name;
    std::vector<std::uint8_t> Data;
    TSkipOverrun Overrun;
    std::int64_t EndPosition;
  };
  // In the whole run the blocks take 3 and 2 bytes and the terminator one, so the position is 6
  // under both settings. In the cut run the second length byte ends at position 4. Seeking past
  // adds the promised 4 and reaches 8, beyond the 5 bytes present, while the other setting stops
  // at 5.
  const std::vector<std::uint8_t> whole = {2, 'a', 'b', 1, 'c', 0, 0x3B};
  const std::vector<std::uint8_t> cut = {2, 'a', 'b', 4, 'c'};
  for (const TCase& c : {TCase{"whole, seek past", whole, TSkipOverrun::ovSeekPast, 6},
                         TCase{"whole, stop at end", whole, TSkipOverrun::ovStopAtEnd, 6},
                         TCase{"cut, seek past", cut, TSkipOverrun::ovSeekPast, 8},
                         TCase{"cut, stop at end", cut, TSkipOverrun::ovStopAtEnd, 5},
                         TCase{"empty", {}, TSkipOverrun::ovSeekPast, 0},
                         TCase{"terminator only", {0, 1}, TSkipOverrun::ovStopAtEnd, 1}}) {
    SCOPED_TRACE(c.Name);
    TBytesStream stream(c.Data);
    SkipSubBlocks(stream, c.Overrun);
    EXPECT_EQ(stream.Position(), c.EndPosition);
  }
}

TEST(GifStreamIo, ForEachSubBlockHandsOverEachLength) {
  const std::vector<std::uint8_t> data = {3, 'x', 'y', 'z', 1, 'w', 0, 9};
  TBytesStream stream(data);
  std::vector<std::string> blocks;
  // The callback has to consume exactly the given length, since the next length byte is read from
  // wherever it leaves the stream.
  ForEachSubBlock(stream, [&](std::uint8_t length) {
    std::string text(length, '\0');
    ReadExactly(stream, text.data(), length);
    blocks.push_back(text);
  });
  EXPECT_EQ(blocks, (std::vector<std::string>{"xyz", "w"}));
  // 4 + 2 + 1 bytes are consumed; the 9 after the terminator stays unread.
  EXPECT_EQ(stream.Position(), 7);
}

}  // namespace

}  // namespace tolvo
