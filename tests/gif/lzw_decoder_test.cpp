/*
 * Checks the LZW pixel decoder against fixed answers and against a second, reference decoder.
 * Encoded bytes go through the helpers Fast, FastVia or Reference, which differ in the stream
 * class, the starting content of the pixel buffer and the decoder called. Each returns a
 * DecodeOutcome holding pixels, stream position, warnings and error, so one equality check
 * compares a whole decode. The inputs are corpus files with hashes from a table, small hand-packed
 * code lists, and random or damaged data from generators with fixed seeds. Because those
 * generators are drawn from in sequence, adding or removing a draw changes the cases that follow
 * it.
 */
#include "gif/lzw_decoder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lzw_test_util.h"
#include "platform/exceptions.h"

namespace tolvo {

using namespace lzw_test;

namespace {

// A stream that is neither a memory nor a file stream, with the base class's Size.
class PlainStream : public TStream {
 public:
  explicit PlainStream(const Bytes& bytes) : FBytes(bytes) {}
  std::int64_t Read(void* buffer, std::int64_t count) override {
    // The outer max covers a position that Seek has put past the end: the remaining size is then
    // negative, and Read returns 0 without moving FPos.
    const std::int64_t n = std::max<std::int64_t>(0, std::min<std::int64_t>(count, Size() - FPos));
    if (n > 0) std::memcpy(buffer, FBytes.data() + FPos, static_cast<std::size_t>(n));
    FPos += n;
    return n;
  }
  // Returning 0 means nothing was written; the decoder only has to read.
  std::int64_t Write(const void*, std::int64_t) override { return 0; }
  // The new position is stored without clamping, so Read has to cope with one beyond the data.
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override {
    const std::int64_t size = static_cast<std::int64_t>(FBytes.size());
    FPos = origin == TSeekOrigin::soBeginning ? offset
           : origin == TSeekOrigin::soCurrent ? FPos + offset
                                              : size + offset;
    return FPos;
  }

 private:
  Bytes FBytes;
  std::int64_t FPos = 0;
};

// The decoder as a frame uses it: into a buffer holding anything (here a byte that is not
// the fill), told the fill, so every pixel the data does not reach must be written by it.
DecodeOutcome Fast(const Bytes& data, int width, int height, bool interlaced = false,
                   std::uint8_t fill = 0, std::size_t offset = 0) {
  // XOR with a nonzero constant cannot give the fill back, so a pixel the decoder forgets to write
  // shows up as a wrong value. With fill 9 the buffer starts as 0xAC, with fill 0 as 0xA5.
  const auto stale = static_cast<std::uint8_t>(fill ^ 0xA5);
  return RunDecode<TBytesStream>(data, offset, width, height, stale,
                                 [&](TStream& s, std::uint8_t* p, std::vector<std::string>& w) {
                                   DecodeLzwPixels(s, p, width, height, interlaced, fill,
                                                   [&](std::string_view m) { w.emplace_back(m); });
                                 });
}

// Uses the DecodeLzwPixels call that is not told a fill, so the buffer is prepared with the fill
// beforehand and pixels the data does not reach simply keep it. S picks the stream class, which
// lets one set of data be decoded through different kinds of stream.
template <typename S = TBytesStream>
DecodeOutcome FastVia(const Bytes& data, int width, int height, bool interlaced, std::uint8_t fill,
                      std::size_t offset = 0) {
  return RunDecode<S>(data, offset, width, height, fill,
                      [&](TStream& s, std::uint8_t* p, std::vector<std::string>& w) {
                        DecodeLzwPixels(s, p, width, height, interlaced,
                                        [&](std::string_view m) { w.emplace_back(m); });
                      });
}

// The buffer starts at the fill here, while Fast starts from a stale byte. Equal outcomes
// therefore also show that Fast filled the pixels its data did not reach.
DecodeOutcome Reference(const Bytes& data, int width, int height, bool interlaced = false,
                        std::uint8_t fill = 0, std::size_t offset = 0) {
  return RunDecode<TBytesStream>(data, offset, width, height, fill,
                                 [&](TStream& s, std::uint8_t* p, std::vector<std::string>& w) {
                                   ReferenceDecoder(s, w).Decode(p, width, height, interlaced);
                                 });
}

Bytes Pixels(std::initializer_list<int> values) {
  Bytes out;
  for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
  return out;
}

const std::string kTestData = TOLVO_TESTDATA_DIR;

// fnv1a64 of every frame's index buffer in the corpus table, by file.
std::map<std::string, std::vector<std::uint64_t>> ExpectedHashes() {
  std::map<std::string, std::vector<std::uint64_t>> result;
  // If the table cannot be opened the loop reads nothing and the map stays empty, which the corpus
  // test catches with its minimum file count.
  std::ifstream in(kTestData + "/gif/EXPECTED.tsv");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cols;
    std::stringstream ss(line);
    std::string col;
    while (std::getline(ss, col, '\t')) cols.push_back(col);
    // The hash is the 21st column, index 20. The size check must come first, because getline
    // yields no field after a trailing tab and such a row is one column short. The header row and
    // rows with "-" for a hash are skipped too.
    if (cols.size() < 21 || cols[0] == "file" || cols[20] == "-" || cols[20].empty()) continue;
    // Rows are appended in table order, and the corpus test matches them by index to the frames
    // found in the file, so a file's rows must stay in frame order.
    result[cols[0]].push_back(std::stoull(cols[20], nullptr, 16));
  }
  return result;
}

}  // namespace

TEST(LzwDecoder, DecodesEveryCorpusFrameAsTheTableSays) {
  const auto expected = ExpectedHashes();
  // Without this minimum, a missing or nearly empty table would let the loop below pass without
  // decoding anything.
  ASSERT_GT(expected.size(), 100u);
  int frames = 0;
  for (const auto& [file, hashes] : expected) {
    SCOPED_TRACE(file);
    const Bytes bytes = ReadFileBytes(kTestData + "/" + file);
    const std::vector<CorpusFrame> found = FindFrames(bytes);
    // Must be an ASSERT: hashes[i] is read below for each frame found, so a longer frame list
    // would run past the end. It also means a file needs either a hash for all of its frames or
    // for none.
    ASSERT_EQ(found.size(), hashes.size());
    for (std::size_t i = 0; i < found.size(); ++i) {
      const CorpusFrame& f = found[i];
      const DecodeOutcome out = Fast(bytes, f.width, f.height, f.interlaced, 0, f.dataOffset);
      EXPECT_EQ(Fnv1a64(out.pixels.data(), out.pixels.size()), hashes[i]) << "frame " << i;
      EXPECT_EQ(out.error, "");
      // The hash covers the pixels only; this comparison adds the stream position and the
      // warnings.
      EXPECT_EQ(out, Reference(bytes, f.width, f.height, f.interlaced, 0, f.dataOffset))
          << "frame " << i;
      ++frames;
    }
  }
  EXPECT_GT(frames, 600);
}

// With code size 2, 4 is the clear code, 5 the end code and 6 the first free slot. Reading 2 after
// 1 fills slot 6 with the string 1 2, so code 6 gives the last two pixels.
TEST(LzwDecoder, ValidDataLeavesTheStreamAfterTheTerminator) {
  // 2 x 2 pixels 1 2 1 2 with a trailing byte after the data.
  Bytes data = PackCodes(2, {4, 1, 2, 6, 5});
  const std::size_t end = data.size();
  data.push_back(0x3B);
  // The extra 0x3B makes overreading visible: a decoder that consumed one byte too many would end
  // at end + 1.
  const DecodeOutcome out = Fast(data, 2, 2);
  EXPECT_EQ(out.pixels, Pixels({1, 2, 1, 2}));
  EXPECT_EQ(out.position, static_cast<std::int64_t>(end));
  EXPECT_TRUE(out.warnings.empty());
}

TEST(LzwDecoder, FixturesOfDamagedAndUnusualData) {
  struct Case {
    const char* name;
    Bytes data;
    int width, height;
    std::uint8_t fill;
    Bytes pixels;
    std::vector<std::string> warnings;
    std::string error;
    // The cases that raise use -2, which skips the fixed position check; their position is
    // compared only with the reference.
    std::int64_t position;  // -1: end of data
  };
  const Bytes fiveThenEnd = PackCodes(2, {4, 1, 2, 3, 0, 1, 5});
  // The insertion point is just before the terminating 0, so the stream stays well formed: 3 9 9 9
  // is a sub-block of three bytes and 1 7 a sub-block of one.
  Bytes endThenMore = PackCodes(2, {4, 1, 5, 2, 2, 2, 2, 2, 2, 2, 2});
  endThenMore.insert(endThenMore.end() - 1,
                     {3, 9, 9, 9, 1, 7});  // extra sub-blocks after the end code
  // Byte 0 is the code size and byte 1 the length of the first sub-block, which is why index 1 is
  // the one overwritten below.
  Bytes shortBlock = PackCodes(2, {4, 1, 2, 3});
  shortBlock.pop_back();  // no terminator
  shortBlock[1] = 200;    // promises 200 bytes, 2 are there
  // Two traces help in reading the code lists. In 4 1 7 5 the next free slot is 6 when 7 arrives,
  // so 7 counts as 6: the previous string 1 plus its own first pixel, giving 1 1 and three pixels
  // in all. With code size 0 the clear code is 1, the end code 2 and the first free slot 3; in 1 0
  // 0 3 4 2 the two zeros give a pixel each, and codes 3 and 4 both stand for 0 0, which makes six
  // pixels and leaves the seventh at the fill.
  const std::vector<Case> cases = {
      {"five pixels then the end code leave the fill",
       fiveThenEnd,
       4,
       4,
       9,
       Pixels({1, 2, 3, 0, 1, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9}),
       {"Decoder bit buffer under-run"},
       "",
       -1},
      {"an early end code skips every sub-block up to the terminator",
       endThenMore,
       3,
       1,
       7,
       Pixels({1, 7, 7}),
       {},
       "",
       -1},
      {"a sub-block longer than the stream is cut",
       shortBlock,
       4,
       1,
       9,
       Pixels({1, 2, 3, 9}),
       {"Premature end of data"},
       "",
       -1},
      {"clear codes in a row are skipped",
       PackCodes(2, {4, 4, 4, 3, 6, 4, 4, 2, 5}),
       4,
       1,
       0,
       Pixels({3, 3, 3, 2}),
       {},
       "",
       -1},
      {"a code above the next free slot counts as that slot, warned",
       PackCodes(2, {4, 1, 7, 5}),
       3,
       1,
       0,
       Pixels({1, 1, 1}),
       {"Decoder code beyond the string table"},
       "",
       -1},
      {"every code above the next free slot warns",
       PackCodes(2, {4, 1, 7, 4, 2, 7, 5}),
       6,
       1,
       0,
       Pixels({1, 1, 1, 2, 2, 2}),
       {"Decoder code beyond the string table", "Decoder code beyond the string table"},
       "",
       -1},
      // 7 comes before slot 7 is filled, so the entry made next, slot 7, gets prefix 7.
      {"an entry that is its own prefix raises",
       PackCodes(2, {4, 1, 7, 0, 7, 5}),
       30,
       1,
       0,
       {},
       {"Decoder code beyond the string table"},
       "Circular decoder table entry",
       -2},
      // 10 comes before slot 10 is filled and becomes the prefix of slot 9; slot 10 then gets
      // prefix 9.
      {"a prefix chain looping through two entries raises",
       PackCodes(2, {4, 1, 1, 1, 10, 9, 1, 9, 5}),
       30,
       1,
       0,
       {},
       {"Decoder code beyond the string table"},
       "Circular decoder table entry",
       -2},
      {"a code size of 12 leaves every pixel at the fill",
       Bytes{12, 2, 0xFF, 0xFF, 0},
       2,
       1,
       5,
       Pixels({5, 5}),
       {"Invalid GIF data"},
       "",
       -1},
      {"no code size byte leaves the fill", Bytes{}, 2, 1, 5, Pixels({5, 5}), {}, "", -1},
      {"no data at all: the first code comes from the empty buffer",
       Bytes{2, 0},
       2,
       1,
       5,
       Pixels({0, 5}),
       {"Decoder bit buffer under-run", "Decoder bit buffer under-run"},
       "",
       -1},
      {"code size 0 (clear code 1)",
       PackCodes(0, {1, 0, 0, 3, 4, 2}),
       7,
       1,
       9,
       Pixels({0, 0, 0, 0, 0, 0, 9}),
       {},
       "",
       -1},
      {"code size 1 (clear code 2)",
       PackCodes(1, {2, 1, 0, 4, 3}),
       4,
       1,
       9,
       Pixels({1, 0, 1, 0}),
       {},
       "",
       -1},
      // Once written as pixel 5 of a 4-color frame.
      {"the end code right after a clear code ends the frame",
       PackCodes(2, {4, 5, 6, 5}),
       3,
       1,
       9,
       Pixels({9, 9, 9}),
       {},
       "",
       -1},
      {"a clear code and an end code inside the frame end it",
       PackCodes(2, {4, 1, 2, 4, 5, 3, 3}),
       4,
       1,
       9,
       Pixels({1, 2, 9, 9}),
       {},
       "",
       -1},
      // Once the code's low byte as a pixel, without a word.
      {"a first code after a clear beyond the end code warns and ends the frame",
       PackCodes(7, {128, 1, 128, 255, 130, 129}),
       3,
       1,
       9,
       Pixels({1, 9, 9}),
       {"Decoder code beyond the string table"},
       "",
       -1},
      {"the last string longer than the frame: the rest of the data is skipped",
       PackCodes(2, {4, 1, 6, 7, 5}),
       4,
       1,
       0,
       Pixels({1, 1, 1, 1}),
       {},
       "",
       -1},
      // The sub-blocks after the last pixel were once left for the block reader, which took
      // their length bytes (here 1) for blocks.
      {"codes after the last pixel are skipped to the terminator",
       PackCodes(2, {4, 1, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 5}, 1),
       2,
       1,
       0,
       Pixels({1, 2}),
       {},
       "",
       -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const DecodeOutcome out = Fast(c.data, c.width, c.height, false, c.fill);
    EXPECT_EQ(out.error, c.error);
    // Cases that raise list no pixels, since the frame is unfinished at that point.
    if (c.error.empty()) {
      EXPECT_EQ(out.pixels, c.pixels);
    }
    EXPECT_EQ(out.warnings, c.warnings);
    if (c.position == -1) {
      EXPECT_EQ(out.position, static_cast<std::int64_t>(c.data.size()));
    }
    EXPECT_EQ(out, Reference(c.data, c.width, c.height, false, c.fill));
  }
}

TEST(LzwDecoder, InterlacedRowOrderForHeightsUpTo17) {
  // The index into this list is the height. For height 9 the passes are rows 0 8, then 4, then 2
  // 6, then 1 3 5 7; a pass whose first row lies beyond the height adds nothing.
  const std::vector<std::vector<int>> expected = {
      {},
      {0},
      {0, 1},
      {0, 2, 1},
      {0, 2, 1, 3},
      {0, 4, 2, 1, 3},
      {0, 4, 2, 1, 3, 5},
      {0, 4, 2, 6, 1, 3, 5},
      {0, 4, 2, 6, 1, 3, 5, 7},
      {0, 8, 4, 2, 6, 1, 3, 5, 7},
      {0, 8, 4, 2, 6, 1, 3, 5, 7, 9},
      {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9},
      {0, 8, 4, 2, 6, 10, 1, 3, 5, 7, 9, 11},
      {0, 8, 4, 12, 2, 6, 10, 1, 3, 5, 7, 9, 11},
      {0, 8, 4, 12, 2, 6, 10, 1, 3, 5, 7, 9, 11, 13},
      {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13},
      {0, 8, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15},
      {0, 8, 16, 4, 12, 2, 6, 10, 14, 1, 3, 5, 7, 9, 11, 13, 15},
  };
  for (int h = 0; h < static_cast<int>(expected.size()); ++h) {
    SCOPED_TRACE(h);
    EXPECT_EQ(InterlacedRowOrder(h), expected[static_cast<std::size_t>(h)]);
  }
}

TEST(LzwDecoder, InterlacedDataFillsRowsInPassOrder) {
  // 3 x 9: row k of the data holds the value k, so the buffer shows each row's rank.
  // Codes 0..8 are values of a 4-bit code size; a clear before every row keeps them plain.
  std::vector<int> cleared = {16};
  // Each row is three codes and a clear. Only two table slots, 18 and 19, can fill before that
  // clear, so the codes stay 5 bits wide.
  for (int k = 0; k < 9; ++k) cleared.insert(cleared.end(), {k, k, k, 16});
  cleared.push_back(17);
  const Bytes data = PackCodes(4, cleared);
  const DecodeOutcome out = Fast(data, 3, 9, true);
  const std::vector<int> order = {0, 8, 4, 2, 6, 1, 3, 5, 7};
  for (int rank = 0; rank < 9; ++rank) {
    // Rank is the place of a row in the data, row its place in the picture: rank 1 belongs to row
    // 8, so row 8 must hold the value 1.
    const int row = order[static_cast<std::size_t>(rank)];
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(out.pixels[static_cast<std::size_t>(row * 3 + x)], rank) << row;
  }
  EXPECT_EQ(out, Reference(data, 3, 9, true));

  // Cut after four rows: rows 0, 8, 4 and 2 are there, the others keep the fill.
  std::vector<int> cut(cleared.begin(), cleared.begin() + 4 * 4);
  // The 16 codes kept are the opening clear, three rows of four codes, and the three pixel codes
  // of the fourth row without its clear. The end code follows directly.
  cut.push_back(17);
  const DecodeOutcome partial = Fast(PackCodes(4, cut), 3, 9, true, 0xEE);
  for (int row = 0; row < 9; ++row) {
    const bool decoded = row == 0 || row == 8 || row == 4 || row == 2;
    // The data holds only the values 0 to 3 here, so 0xEE can only be the fill.
    EXPECT_EQ(partial.pixels[static_cast<std::size_t>(row * 3)] != 0xEE, decoded) << row;
  }
}

TEST(LzwDecoder, CodesSpanningOneByteSubBlocksDecodeLikeLongerOnes) {
  // A long stream of 12-bit codes in one-byte sub-blocks: taken one refill per code, the
  // bit position would run past the bit buffer.
  std::vector<int> codes = {256};
  std::mt19937 rng(7);
  // Values below 200 are plain pixels under clear code 256, so 6000 codes make exactly the 100 x
  // 60 frame. No clear follows, so the table fills after 3838 new entries (slots 258 to 4095) and
  // the remaining codes are all 12 bits wide.
  for (int i = 0; i < 6000; ++i) codes.push_back(static_cast<int>(rng() % 200));
  codes.push_back(257);
  const Bytes big = PackCodes(8, codes, 255);
  const Bytes tiny = PackCodes(8, codes, 1);
  const DecodeOutcome a = Fast(big, 100, 60);
  const DecodeOutcome b = Fast(tiny, 100, 60);
  EXPECT_EQ(a.pixels, b.pixels);
  EXPECT_TRUE(b.warnings.empty());
  // One-byte blocks alternate length and data bytes, so a lost or repeated refill would also shift
  // the final position.
  EXPECT_EQ(b.position, static_cast<std::int64_t>(tiny.size()));
  EXPECT_EQ(b, Reference(tiny, 100, 60));
  for (int blockSize : {2, 3, 7}) {
    EXPECT_EQ(Fast(PackCodes(8, codes, blockSize), 100, 60).pixels, a.pixels) << blockSize;
  }
}

TEST(LzwDecoder, EveryStreamKindGivesTheSameResult) {
  const Bytes bytes = ReadFileBytes(kTestData + "/gif/wuffs-hippopotamus.interlaced.gif");
  const CorpusFrame f = FindFrames(bytes).at(0);
  // The copy ends halfway through the frame's data, so the stream kinds are also compared on how
  // they report running out of bytes.
  Bytes cut(bytes.begin(),
            bytes.begin() + static_cast<std::ptrdiff_t>(f.dataOffset + f.dataSize / 2));
  for (const Bytes* data : std::vector<const Bytes*>{&bytes, &cut}) {
    const DecodeOutcome viaBytes =
        FastVia<TBytesStream>(*data, f.width, f.height, true, 3, f.dataOffset);
    EXPECT_EQ(viaBytes, (FastVia<TMemoryStream>(*data, f.width, f.height, true, 3, f.dataOffset)));
    EXPECT_EQ(viaBytes, (FastVia<PlainStream>(*data, f.width, f.height, true, 3, f.dataOffset)));

    const std::string path =
        (std::filesystem::temp_directory_path() / "tolvo_lzw_decoder_test.gif").string();
    {
      // The inner scope destroys the stream before the file is opened for reading.
      TMemoryStream m(*data);
      m.SaveToFile(path);
    }
    DecodeOutcome viaFile;
    // The direct call below passes no fill, so the buffer is set to 3 here, the same fill the
    // FastVia calls use.
    viaFile.pixels.assign(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height),
                          3);
    {
      // This scope closes the file before it is removed; some platforms refuse to delete a file
      // that is still open.
      TFileStream file(path, TFileMode::fmOpenRead);
      file.SetPosition(static_cast<std::int64_t>(f.dataOffset));
      DecodeLzwPixels(file, viaFile.pixels.data(), f.width, f.height, true,
                      [&](std::string_view m) { viaFile.warnings.emplace_back(m); });
      viaFile.position = file.Position();
    }
    std::filesystem::remove(path);
    EXPECT_EQ(viaBytes, viaFile);
  }
}

// Random code streams, mutated corpus frames and cut data, decoded by the fast decoder and
// by the reference: pixels, stream position, warnings and error must all agree.
TEST(LzwDecoder, AgreesWithTheReferenceOnRandomAndDamagedData) {
  std::mt19937 rng(12345);
  // Gives 0 to n - 1. n must be above 0, since the remainder by zero is undefined.
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  int checked = 0;
  // An ASSERT inside a lambda returns from the lambda only, so after a mismatch the test goes on
  // with the next case, and that case is not counted.
  const auto check = [&](const Bytes& data, int width, int height, bool interlaced) {
    const auto fill = static_cast<std::uint8_t>(pick(256));
    const DecodeOutcome fast = Fast(data, width, height, interlaced, fill);
    const DecodeOutcome reference = Reference(data, width, height, interlaced, fill);
    ASSERT_EQ(fast, reference) << "size " << width << "x" << height << " interlaced " << interlaced
                               << " data " << data.size() << " bytes, case " << checked;
    ++checked;
  };

  // Codes near the table's edge: mostly valid, with clears, end codes and codes beyond the
  // next free slot mixed in.
  for (int round = 0; round < 1500; ++round) {
    // Sizes 0 to 11 put the clear code between 1 and 2048, which leaves room for it and the end
    // code within 12 bits.
    const int size = pick(12);
    const int clear = 1 << size;
    std::vector<int> codes = {clear};
    // Follows the decoder's next free slot so that codes can be aimed at it. The first code after
    // a clear makes no entry, because there is no previous string to extend; each later one takes
    // a slot until 4096.
    int nextFree = clear + 2;
    bool first = true;
    const int n = 1 + pick(round % 10 == 0 ? 9000 : 300);
    for (int i = 0; i < n; ++i) {
      int code;
      // Out of 1000 draws about 5 are clears, 2 end codes, 23 start at the next free slot and
      // reach up to 3 beyond it, 470 are plain pixels, and the rest fall anywhere from 0 up to the
      // next free slot. The cap of 4095 keeps a code within 12 bits.
      const int r = pick(1000);
      if (r < 5)
        code = clear;
      else if (r < 7)
        code = clear + 1;
      else if (r < 30)
        code = std::min(4095, nextFree + pick(4));
      else if (r < 500)
        code = pick(clear);
      else
        code = std::min(4095, pick(nextFree + 1));
      codes.push_back(code);
      // Tests the value and not the branch taken, because the last draw above can also land on the
      // clear code.
      if (code == clear) {
        nextFree = clear + 2;
        first = true;
      } else if (!first && nextFree < 4096) {
        ++nextFree;
      } else {
        first = false;
      }
    }
    if (pick(4) != 0) codes.push_back(clear + 1);
    // A sub-block's length is a single byte and 0 means the terminator, so block sizes run from 1
    // to 255.
    Bytes data = PackCodes(size, codes, 1 + pick(255));
    // The + 1 lets the cut keep the full length as well as nothing at all.
    if (pick(3) == 0)
      data.resize(static_cast<std::size_t>(pick(static_cast<int>(data.size()) + 1)));
    // Bytes after the data check that both decoders stop at the same place.
    if (pick(5) == 0) data.insert(data.end(), {static_cast<std::uint8_t>(pick(256)), 1, 2, 3});
    // Width and height can each be 0, so frames without pixels are covered too.
    const int width = pick(70);
    check(data, width, pick(70), pick(2) == 0);
  }

  // Mutated corpus frames.
  const std::vector<std::string> files = {
      "gif/wuffs-hippopotamus.regular.gif", "gif/igif-sample_1.gif",
      "gif/pygif-4095-codes-clear.gif",     "gif/nsgif-waves.gif",
      "gif/pygif-large-codes.gif",          "gif/igif-set_hsts.gif"};
  for (const std::string& name : files) {
    const Bytes bytes = ReadFileBytes(kTestData + "/" + name);
    const CorpusFrame f = FindFrames(bytes).at(0);
    // The copy begins at the frame's code size byte, so check can decode it from offset 0.
    const Bytes frame(bytes.begin() + static_cast<std::ptrdiff_t>(f.dataOffset),
                      bytes.begin() + static_cast<std::ptrdiff_t>(f.dataOffset + f.dataSize));
    for (int round = 0; round < 60; ++round) {
      Bytes data = frame;
      const int mutations = 1 + pick(6);
      for (int m = 0; m < mutations; ++m) {
        // Relies on data not being empty, which the check at the end of this loop guarantees.
        const auto at = static_cast<std::size_t>(pick(static_cast<int>(data.size())));
        switch (pick(4)) {
          case 0:
            data[at] = static_cast<std::uint8_t>(pick(256));
            break;
          case 1:
            data[at] ^= static_cast<std::uint8_t>(1 << pick(8));
            break;
          case 2:
            data.resize(at);
            break;
          default:
            // Dropping one byte moves everything after it, so the decoder then takes sub-block
            // lengths from the wrong places.
            data.erase(data.begin() + static_cast<std::ptrdiff_t>(at));
            break;
        }
        // Cutting at 0 or erasing the last byte leaves nothing to mutate. Stopping here avoids
        // pick(0), and the empty data is still passed to check.
        if (data.empty()) break;
      }
      // Interlacing alternates by round whatever the file itself says, so each frame's data is
      // tried with both row orders.
      check(data, f.width, f.height, round % 2 == 1);
    }
  }
  // A full run counts 1500 random streams and 6 files of 60 rounds, 1860 in all, so this fails if
  // a loop is cut short or many cases disagree.
  EXPECT_GT(checked, 1800);
}

}  // namespace tolvo
