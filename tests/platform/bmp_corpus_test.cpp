// Every BMP of the shared corpus against its recorded decode: good files load and hash to
// the truth column, bad files fail with EInvalidGraphic, questionable files do what is
// decided for each below.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/bitmap.h"
#include "platform/exceptions.h"
#include "platform/stream.h"
#include "support/hash.h"

namespace tolvo {

namespace {

// Loads the BMP files listed in the corpus manifest and compares each result with a recorded
// table. CorpusFiles joins MANIFEST.tsv with EXPECTED.tsv by path while the parameterized suite is
// being registered. DecodesAsRecorded then picks an outcome from the file's category, loads the
// file and hashes the pixels that Rgba flattens; QuestionableOutcomes supplies the outcome where
// the category does not settle it. A separate test feeds truncated copies of a few files to the
// loader.
const std::string kCorpus = TOLVO_TESTDATA_DIR;

// Splits a tab-separated file into rows, passing over blank lines and those starting with #. Every
// returned row has at least one field, which lets CorpusFiles use row[0] unchecked. Empty fields
// in the middle are kept, so column numbers hold, but getline yields no field after a trailing
// tab. A path that cannot be opened gives no rows.
std::vector<std::vector<std::string>> ReadTable(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    std::string field;
    while (std::getline(split, field, '\t')) fields.push_back(field);
    rows.push_back(std::move(fields));
  }
  return rows;
}

// Splits a cell that lists several hashes: "a|b" gives a at index 0 and b at index 1, the one
// LoadsAsSecondReference compares.
std::vector<std::string> SplitBars(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream split(text);
  std::string part;
  while (std::getline(split, part, '|')) parts.push_back(part);
  return parts;
}

// The picture as RGBA rows from the top, alpha 255.
std::vector<std::uint8_t> Rgba(TBitmap& bitmap) {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(static_cast<std::size_t>(bitmap.Width()) *
                static_cast<std::size_t>(bitmap.Height()) * 4);
  for (int y = 0; y < bitmap.Height(); ++y) {
    for (int x = 0; x < bitmap.Width(); ++x) {
      // Reading through the canvas resolves palette, channel layout and row order, so one hash
      // serves whatever pixel format the bitmap ended up with.
      const TColor color = bitmap.Canvas().Pixel(x, y);
      bytes.push_back(GetRValue(color));
      bytes.push_back(GetGValue(color));
      bytes.push_back(GetBValue(color));
      bytes.push_back(255);
    }
  }
  return bytes;
}

// What a questionable (or related-format) file does here.
enum class TOutcome { Fails, Loads, LoadsAsTruth, LoadsAsSecondReference, LoadsAsMagick };

// Consulted for files in neither bmp/good nor bmp/bad. The test fails for such a file without an
// entry, so adding one to the corpus needs a decision here. Keys must match the manifest path
// exactly. The map is built on the first call and shared by later ones.
const std::map<std::string, TOutcome>& QuestionableOutcomes() {
  static const std::map<std::string, TOutcome> outcomes = {
      {"bmp/bmpsuite/q/pal1huffmsb.bmp", TOutcome::Fails},  // Huffman 1D
      {"bmp/bmpsuite/q/pal1p1.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal2.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal2color.bmp", TOutcome::LoadsAsTruth},
      // Undefined RLE pixels take palette index 0: the suite's "-0" rendering.
      {"bmp/bmpsuite/q/pal4rlecut.bmp", TOutcome::LoadsAsSecondReference},
      {"bmp/bmpsuite/q/pal4rletrns.bmp", TOutcome::LoadsAsSecondReference},
      {"bmp/bmpsuite/q/pal8rlecut.bmp", TOutcome::LoadsAsSecondReference},
      {"bmp/bmpsuite/q/pal8rletrns.bmp", TOutcome::LoadsAsSecondReference},
      {"bmp/bmpsuite/q/pal8offs.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2-hs.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2-sz.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2sp.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2v2-16.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2v2-40sz.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2v2-sz.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8os2v2.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/pal8oversizepal.bmp", TOutcome::LoadsAsTruth},  // keeps 256 of 300
      {"bmp/bmpsuite/q/rgb16-231.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb16-3103.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb16faketrns.bmp", TOutcome::LoadsAsTruth},  // unused bit ignored
      {"bmp/bmpsuite/q/rgb24jpeg.bmp", TOutcome::Fails},
      {"bmp/bmpsuite/q/rgb24largepal.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb24lprof.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb24png.bmp", TOutcome::Fails},
      {"bmp/bmpsuite/q/rgb24prof.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb24prof2.bmp", TOutcome::Loads},  // profile not applied
      {"bmp/bmpsuite/q/rgb24rle24.bmp", TOutcome::LoadsAsTruth},
      // Channels wider than 8 bits: the references were not made by round(v * 255 / max).
      {"bmp/bmpsuite/q/rgb32-111110.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgb32-7187.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgb32-xbgr.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb32fakealpha.bmp", TOutcome::LoadsAsTruth},
      {"bmp/bmpsuite/q/rgb32h52.bmp", TOutcome::LoadsAsTruth},
      // Alpha is dropped, so the references with alpha cannot match.
      {"bmp/bmpsuite/q/rgba16-1924.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba16-4444.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba16-5551.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32-1.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32-1010102.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32-2.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32-61754.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32-81284.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32abf.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba32h56.bmp", TOutcome::Loads},
      {"bmp/bmpsuite/q/rgba64.bmp", TOutcome::Fails},
      {"bmp/bmpsuite/x/ba-bm.bmp", TOutcome::Fails},  // bitmap-array container
      {"bmp/extra/img-V3_A1_R5_G5_B5.bmp", TOutcome::Loads},
      {"bmp/extra/img-V3_X8_R8_G8_B8_Top_Down.bmp", TOutcome::LoadsAsMagick},
  };
  return outcomes;
}

struct TCorpusFile {
  std::string Path;
  std::string Category;
  // Empty when EXPECTED.tsv has no row for Path.
  std::vector<std::string> Expected;  // the file's EXPECTED.tsv row
};

// Keeps test listings readable: a case prints as its path, not as raw bytes.
void PrintTo(const TCorpusFile& file, std::ostream* os) { *os << file.Path; }

std::vector<TCorpusFile> CorpusFiles() {
  std::map<std::string, std::vector<std::string>> expected;
  // Keyed by the path in column 0; if a path is repeated, its last row wins.
  for (auto& row : ReadTable(kCorpus + "/bmp/EXPECTED.tsv")) expected[row[0]] = row;
  std::vector<TCorpusFile> files;
  for (auto& row : ReadTable(kCorpus + "/MANIFEST.tsv")) {
    // The length test comes first because row[4], the category, is read after it. With position 0,
    // rfind can match only at the start, which makes it a prefix test.
    if (row.size() < 5 || row[0].rfind("bmp/", 0) != 0 || row[4] == "meta") continue;
    // operator[] gives an empty row for a path that EXPECTED.tsv lacks, so the file stays listed
    // and its case fails with a message instead of vanishing.
    files.push_back(TCorpusFile{row[0], row[4], expected[row[0]]});
  }
  return files;
}

// Columns of EXPECTED.tsv.
enum : std::size_t {
  // Indices count from zero, as in ReadTable's rows. kTruthHash is the highest, so the single size
  // check against it at the start of the test covers the other columns too.
  kBits = 4,
  kColorsUsed = 6,
  kRefHashes = 8,
  kMagickHash = 12,
  kTruthHash = 15,
};

class BmpCorpus : public ::testing::TestWithParam<TCorpusFile> {};

TEST_P(BmpCorpus, DecodesAsRecorded) {
  const TCorpusFile& file = GetParam();
  ASSERT_GT(file.Expected.size(), kTruthHash) << "no EXPECTED.tsv row for " << file.Path;
  TBitmap bitmap;
  const auto load = [&] { bitmap.LoadFromFile(kCorpus + "/" + file.Path); };

  // Files in bmp/good keep this default unless named below.
  TOutcome outcome = TOutcome::LoadsAsTruth;
  // The suite's first rendering of the non-square file is stretched to square pixels; the
  // picture itself is the second.
  if (file.Path == "bmp/bmpsuite/g/pal8nonsquare.bmp") {
    outcome = TOutcome::LoadsAsSecondReference;
  } else if (file.Category == "bmp/bad") {
    outcome = TOutcome::Fails;
  } else if (file.Category != "bmp/good") {
    const auto found = QuestionableOutcomes().find(file.Path);
    ASSERT_NE(found, QuestionableOutcomes().end()) << "no decision for " << file.Path;
    outcome = found->second;
  }

  if (outcome == TOutcome::Fails) {
    // Any exception other than EInvalidGraphic escapes and fails the case, and so does a load that
    // succeeds. The bitmap starts empty, so Empty() afterwards shows that the failed load left
    // nothing half built.
    try {
      load();
      FAIL() << file.Path << " loaded";
    } catch (const EInvalidGraphic& error) {
      const std::string message = error.what();
      EXPECT_TRUE(message.rfind("Bitmap image is not valid", 0) == 0 ||
                  message.rfind("Unsupported bitmap format", 0) == 0)
          << message;
    }
    EXPECT_TRUE(bitmap.Empty());
    return;
  }

  ASSERT_NO_THROW(load());
  ASSERT_FALSE(bitmap.Empty());
  const std::string hash = Sha256Hex(Rgba(bitmap));
  switch (outcome) {
    case TOutcome::LoadsAsTruth:
      // A dash means no truth hash is recorded. The file must still load and pass the color table
      // checks below.
      if (file.Expected[kTruthHash] != "-") {
        EXPECT_EQ(hash, file.Expected[kTruthHash]);
      }
      break;
    case TOutcome::LoadsAsSecondReference:
      // at(1) throws when the cell holds a single hash, so an unsuitable table row fails the case
      // instead of reading past the vector.
      EXPECT_EQ(hash, SplitBars(file.Expected[kRefHashes]).at(1));
      break;
    case TOutcome::LoadsAsMagick:
      EXPECT_EQ(hash, file.Expected[kMagickHash]);
      break;
    default:
      break;
  }

  // A paletted picture keeps the color count its file declares.
  const int bits = std::stoi(file.Expected[kBits]);
  if (bits <= 8) {
    const std::string& used = file.Expected[kColorsUsed];
    const std::size_t full = std::size_t{1} << bits;
    // With 300 colors declared at 8 bits, full is 256 and the table must hold 256; with 16
    // declared it must hold 16. A declared zero stands for the full table, and a dash leaves the
    // count unchecked.
    if (used != "-" && used != "0") {
      EXPECT_EQ(bitmap.ColorTable().size(), std::min<std::size_t>(std::stoul(used), full));
    } else if (used == "0") {
      EXPECT_EQ(bitmap.ColorTable().size(), full);
    }
    EXPECT_EQ(bitmap.GetPalette()->Entries.size(), bitmap.ColorTable().size());
  } else {
    EXPECT_TRUE(bitmap.ColorTable().empty());
  }
}

// Google Test accepts only letters, digits and underscores here and requires unique names, so two
// paths may not differ in punctuation alone.
std::string TestName(const ::testing::TestParamInfo<TCorpusFile>& info) {
  // CorpusFiles admits only paths that begin with bmp/, so these four characters exist:
  // bmp/bmpsuite/q/pal2.bmp becomes bmpsuite_q_pal2_bmp.
  std::string name = info.param.Path.substr(4);
  for (char& c : name) {
    // The cast matters where char is signed, since isalnum is undefined for negative values other
    // than EOF.
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, BmpCorpus, ::testing::ValuesIn(CorpusFiles()), TestName);

// Every prefix of a valid file, with its size fields cleared so that the pixel decoders see
// the cut, loads or is refused with EInvalidGraphic; never a crash or a read past the end.
TEST(BmpCorpus, EveryTruncationLoadsOrFailsCleanly) {
  for (const char* path : {"bmp/bmpsuite/g/pal1.bmp", "bmp/bmpsuite/g/pal4rle.bmp",
                           "bmp/bmpsuite/g/pal8os2.bmp", "bmp/bmpsuite/g/rgb16-565.bmp",
                           "bmp/bmpsuite/q/rgb24rle24.bmp", "bmp/extra/wuffs-bricks-gray.bmp"}) {
    SCOPED_TRACE(path);
    TMemoryStream whole;
    whole.LoadFromFile(kCorpus + "/" + path);
    const std::vector<std::uint8_t>& bytes = whole.Bytes();
    // Runs from the empty stream to one byte short of the whole file.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      // Each length gets its own copy, so the rest of the file does not follow the prefix in its
      // buffer.
      std::vector<std::uint8_t> prefix(bytes.begin(),
                                       bytes.begin() + static_cast<std::ptrdiff_t>(length));
      for (const std::size_t field : {std::size_t{2}, std::size_t{34}}) {
        // Clears bytes 2 to 5, the file size, and 34 to 37, the image size. The second bound
        // handles prefixes that end before or inside a field.
        for (std::size_t i = field; i < field + 4 && i < prefix.size(); ++i) prefix[i] = 0;
      }
      TBytesStream stream(prefix);
      TBitmap bitmap;
      try {
        // Loading and EInvalidGraphic both pass; another exception type escapes and fails the
        // test.
        bitmap.LoadFromStream(stream);
      } catch (const EInvalidGraphic&) {
      }
    }
  }
}

}  // namespace

}  // namespace tolvo
