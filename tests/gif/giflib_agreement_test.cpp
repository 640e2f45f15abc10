// giflib as a second opinion: every file of the shared corpus, damaged ones included, every
// fuzz corpus input and every crasher is decoded by both readers. Where giflib decodes
// without an error, frames, rectangles and index pixels agree, or one of the knowingly
// different rules of giflib_oracle.h explains why not.
#include <gtest/gtest.h>

#ifdef TOLVO_HAVE_GIFLIB

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "giflib_oracle.h"
#include "support/gif_builder.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;
using giflib_oracle::TGiflibVerdict;

std::vector<std::uint8_t> ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every regular file below folder, sorted.
std::vector<fs::path> FilesBelow(const fs::path& folder) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() != ".tsv")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Compares every file and returns how many got each verdict; a difference fails.
std::map<TGiflibVerdict, int> CompareAll(const std::vector<fs::path>& files) {
  std::map<TGiflibVerdict, int> verdicts;
  for (const fs::path& path : files) {
    const auto bytes = ReadBytes(path);
    // The limits of the fuzz targets: enough for every picture of the corpus.
    const auto comparison =
        giflib_oracle::CompareWithGiflib(bytes, std::int64_t{1} << 24, std::int64_t{1} << 26);
    ++verdicts[comparison.Verdict];
    if (comparison.Verdict != TGiflibVerdict::gvAgree &&
        comparison.Verdict != TGiflibVerdict::gvGiflibFailed) {
      std::cout << "[ giflib   ] " << path.filename().string() << ": "
                << giflib_oracle::VerdictName(comparison.Verdict) << " (" << comparison.Detail
                << ")\n";
    }
    EXPECT_NE(comparison.Verdict, TGiflibVerdict::gvDiffer) << path << ": " << comparison.Detail;
  }
  return verdicts;
}

std::string Summary(const std::map<TGiflibVerdict, int>& verdicts) {
  std::string text;
  for (const auto& [verdict, count] : verdicts)
    text += std::string(giflib_oracle::VerdictName(verdict)) + " " + std::to_string(count) + "; ";
  return text;
}

TEST(GiflibAgreement, SharedCorpus) {
  const auto files = FilesBelow(fs::path(TOLVO_TESTDATA_DIR) / "gif");
  ASSERT_GT(files.size(), 150u);
  const auto verdicts = CompareAll(files);
  // Most valid files must actually be compared, not explained away.
  EXPECT_GT(verdicts.count(TGiflibVerdict::gvAgree) ? verdicts.at(TGiflibVerdict::gvAgree) : 0, 100)
      << Summary(verdicts);
  std::cout << "[ giflib   ] shared corpus: " << Summary(verdicts) << "\n";
}

TEST(GiflibAgreement, FuzzCorpusAndCrashers) {
  auto files = FilesBelow(TOLVO_FUZZ_CORPUS_DIR);
  const auto crashers = FilesBelow(fs::path(TOLVO_TEST_DATA_DIR) / "crashers");
  files.insert(files.end(), crashers.begin(), crashers.end());
  ASSERT_FALSE(files.empty());
  const auto verdicts = CompareAll(files);
  std::cout << "[ giflib   ] fuzz corpus and crashers: " << Summary(verdicts) << "\n";
}

// The rules themselves on small fixtures, so that a change in either reader shows here.
TEST(GiflibAgreement, InterlacedRowOrder) {
  // Heights 1 to 17: the pass order visits every display row exactly once.
  for (int height = 1; height <= 17; ++height) {
    std::vector<int> seen(static_cast<std::size_t>(height), 0);
    for (int row = 0; row < height; ++row)
      ++seen[static_cast<std::size_t>(giflib_oracle::InterlacedRow(row, height))];
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), height) << height;
  }
}

// A frame whose data goes on after its last pixel, then a valid frame: giflib skips the rest
// of the data and shows both. The model once read the length byte of the next sub-block as a
// block: a trailer (the valid frame lost without a word), an image or an extension.
TEST(GiflibAgreement, ValidFrameAfterDataPastTheLastPixel) {
  for (const std::uint8_t length : {std::uint8_t{0x3B}, std::uint8_t{0x2C}, std::uint8_t{0x21}}) {
    SCOPED_TRACE(static_cast<int>(length));
    GifBuilder gif;
    gif.Header().Screen(2, 1, 0x81).GlobalTable(4).Descriptor(0, 0, 2, 1).Raw({2});
    // Clear, 1, 2 fill the frame; a sub-block of zero codes and the end code follow.
    gif.SubBlocks({PackLzwCodes(2, {4, 1, 2}), GifBuilder::Bytes_t(length, 0),
                   PackLzwCodes(2, {5})});
    gif.Descriptor(0, 0, 2, 1).Pixels(2, {3, 0}).Trailer();
    const auto theirs = giflib_oracle::DecodeWithGiflib(gif.Bytes(), 1 << 20);
    ASSERT_TRUE(theirs.Ok) << theirs.Error;
    ASSERT_EQ(theirs.Frames.size(), 2u);
    const auto ours = giflib_oracle::DecodeWithModel(gif.Bytes(), 1 << 20, 1 << 20);
    EXPECT_TRUE(ours.Decoded.Ok) << ours.Decoded.Error;
    EXPECT_TRUE(ours.Warnings.empty()) << ours.Warnings.front();
    ASSERT_EQ(ours.Decoded.Frames.size(), 2u);
    EXPECT_EQ(ours.Decoded.Frames[1].Pixels, (std::vector<std::uint8_t>{3, 0}));
    EXPECT_EQ(giflib_oracle::CompareWithGiflib(gif.Bytes(), 1 << 20, 1 << 20).Verdict,
              TGiflibVerdict::gvAgree);
  }
}

}  // namespace

}  // namespace tolvo

#endif
