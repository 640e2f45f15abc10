// The model against the shared corpus: every valid file loads with the frames, geometry,
// tables, control data and pixels of the ground-truth table; loads survive a save and a
// second load; prefixes of valid files load or fail cleanly.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "gif/gif_image.h"
#include "gif_test_helpers.h"
#include "platform/exceptions.h"

namespace tolvo {

namespace {

namespace fs = std::filesystem;

const fs::path CorpusDir = fs::path(TOLVO_TESTDATA_DIR) / "gif";

struct ExpectedFrame {
  std::map<std::string, std::string> Fields;
  const std::string& operator[](const std::string& name) const { return Fields.at(name); }
};

// File name -> its lines of EXPECTED.tsv, in frame order.
std::map<std::string, std::vector<ExpectedFrame>> ReadExpected() {
  std::ifstream in(CorpusDir / "EXPECTED.tsv");
  std::map<std::string, std::vector<ExpectedFrame>> table;
  std::vector<std::string> columns;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("#file", 0) == 0)
      line.erase(0, 1);
    else if (line.empty() || line[0] == '#')
      continue;
    std::vector<std::string> cells;
    std::stringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, '\t')) cells.push_back(cell);
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    ExpectedFrame frame;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i)
      frame.Fields[columns[i]] = cells[i];
    table[fs::path(frame["file"]).filename().string()].push_back(frame);
  }
  return table;
}

std::string Hex64(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// The frame's extensions in the table's notation.
std::string ExtensionNames(const TGIFSubImage& frame) {
  std::string names;
  for (int i = 0; i < frame.FrameExtensions().Count(); ++i) {
    const TGIFExtension& extension = frame.FrameExtensions().Extensions(i);
    if (!names.empty()) names += ",";
    char label[3];
    std::snprintf(label, sizeof label, "%02X", extension.ExtensionLabel());
    names += label;
    if (const auto* app = dynamic_cast<const TGIFApplicationExtension*>(&extension)) {
      names += ":";
      // The table shows bytes outside printable ASCII as '?'.
      for (std::uint8_t byte : app->AppSignature().Bytes)
        names += byte >= 0x20 && byte < 0x7F ? static_cast<char>(byte) : '?';
    }
  }
  return names.empty() ? "-" : names;
}

std::vector<fs::path> CorpusFiles(const fs::path& dir) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().extension() == ".gif")
      files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  return files;
}

// Files with the unregistered extension label 0x2A, which this reader refuses.
bool HasUnregisteredLabel(const std::string& name) {
  return name == "igif-issue-209-extension-block-type.gif" || name == "pygif-unknown-extension.gif";
}

}  // namespace

TEST(GifCorpus, ValidFilesMatchGroundTruth) {
  const auto expected = ReadExpected();
  const auto files = CorpusFiles(CorpusDir);
  ASSERT_GT(files.size(), 100u);
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(expected.count(name)) << "not in EXPECTED.tsv";
    const std::vector<ExpectedFrame>& lines = expected.at(name);
    TGIFImage image;
    WarningLog warnings;
    warnings.Attach(image);

    if (HasUnregisteredLabel(name)) {
      EXPECT_EQ(ErrorOf([&] { image.LoadFromFile(path.string()); }), "Unknown extension type");
      continue;
    }
    ASSERT_EQ(ErrorOf([&] { image.LoadFromFile(path.string()); }), "");

    const ExpectedFrame& first = lines.front();
    EXPECT_EQ(image.Width(), std::stoi(first["screen_w"]));
    EXPECT_EQ(image.Height(), std::stoi(first["screen_h"]));
    EXPECT_EQ(image.Header().ScreenDescriptor().BackgroundIndex(), std::stoi(first["bg"]));
    EXPECT_EQ(image.GlobalColorTable().EntryCount(), std::stoi(first["gct"]));
    const int imageFrames = std::stoi(first["frames"]);
    const bool trailingExtensions = first["trail_exts"] != "-";
    ASSERT_EQ(image.Images().Count(), imageFrames + (trailingExtensions ? 1 : 0));
    if (trailingExtensions) {
      const TGIFSubImage& last = image.Images().Frames(imageFrames);
      EXPECT_TRUE(last.IsEmpty());
      EXPECT_EQ(ExtensionNames(last), first["trail_exts"]);
    }

    for (int i = 0; i < imageFrames; ++i) {
      SCOPED_TRACE("frame " + std::to_string(i));
      const ExpectedFrame& line = lines.at(static_cast<std::size_t>(i));
      const TGIFSubImage& frame = image.Images().Frames(i);
      EXPECT_EQ(frame.Left(), std::stoi(line["left"]));
      EXPECT_EQ(frame.Top(), std::stoi(line["top"]));
      EXPECT_EQ(frame.Width(), std::stoi(line["width"]));
      EXPECT_EQ(frame.Height(), std::stoi(line["height"]));
      EXPECT_EQ(frame.RowsInterlaced(), line["interlaced"] == "1");
      EXPECT_EQ(frame.LocalColorTable().EntryCount(), std::stoi(line["lct"]));
      const TGIFGraphicControlExtension* control = frame.ControlExtension();
      if (line["disposal"] == "-") {
        EXPECT_EQ(control, nullptr);
      } else {
        ASSERT_NE(control, nullptr);
        EXPECT_EQ(control->DisposalMethod(), std::stoi(line["disposal"]));
        EXPECT_EQ(control->Delay(), std::stoi(line["delay"]));
        EXPECT_EQ(control->IsTransparent() ? std::to_string(control->TransparentIndex()) : "-",
                  line["transparent"]);
      }
      EXPECT_EQ(ExtensionNames(frame), line["exts"]);
      EXPECT_EQ(Hex64(Fnv1a64(FramePixels(frame))), line["fnv1a64"]);
    }
  }
}

namespace {

struct FrameSummary {
  std::string Descriptor;  // left, top, width, height, interlace
  std::string Extensions;
  std::vector<std::uint8_t> LocalTable;
  std::vector<std::uint8_t> Pixels;
  friend bool operator==(const FrameSummary&, const FrameSummary&) = default;
};

std::vector<FrameSummary> Summarize(const TGIFImage& image) {
  std::vector<FrameSummary> frames;
  for (int i = 0; i < image.Images().Count(); ++i) {
    const TGIFSubImage& frame = image.Images().Frames(i);
    const auto table = frame.LocalColorTable().Entries();
    frames.push_back({std::to_string(frame.Left()) + "," + std::to_string(frame.Top()) + "," +
                          std::to_string(frame.Width()) + "x" + std::to_string(frame.Height()) +
                          (frame.RowsInterlaced() ? "i" : ""),
                      ExtensionNames(frame),
                      {table.begin(), table.end()},
                      FramePixels(frame)});
  }
  return frames;
}

}  // namespace

TEST(GifCorpus, SaveAndLoadAgainKeepsEverything) {
  for (const fs::path& path : CorpusFiles(CorpusDir)) {
    const std::string name = path.filename().string();
    if (HasUnregisteredLabel(name)) continue;
    SCOPED_TRACE(name);
    TGIFImage original;
    original.LoadFromFile(path.string());
    std::vector<std::uint8_t> saved;
    // Its pixels index past its color tables; the encoders refuse to write such data.
    if (name == "pygif-invalid-colors.gif") {
      EXPECT_EQ(ErrorOf([&] { saved = SaveBytes(original); }), "Color not in color table");
      continue;
    }
    ASSERT_EQ(ErrorOf([&] { saved = SaveBytes(original); }), "");

    TGIFImage reloaded;
    LoadBytes(reloaded, saved);
    EXPECT_EQ(Summarize(reloaded), Summarize(original));
    const auto global = original.GlobalColorTable().Entries();
    const auto reloadedGlobal = reloaded.GlobalColorTable().Entries();
    EXPECT_TRUE(
        std::equal(global.begin(), global.end(), reloadedGlobal.begin(), reloadedGlobal.end()));
    EXPECT_EQ(reloaded.Width(), original.Width());
    EXPECT_EQ(reloaded.Height(), original.Height());
    // What this codec wrote, it writes again byte for byte.
    EXPECT_EQ(SaveBytes(reloaded), saved);
    // A copy of the image is the same image.
    TGIFImage copy;
    copy.Assign(&original);
    EXPECT_EQ(SaveBytes(copy), saved);
  }
}

// Cut anywhere, a valid file loads (keeping what it could) or fails with a codec error,
// and never takes long.
TEST(GifCorpus, EveryPrefixLoadsOrFailsCleanly) {
  for (const char* name : {"pygif-xmp-data.gif", "pygif-plain-text.gif",
                           "pil-multiple_comments.gif", "wuffs-hippopotamus.interlaced.gif",
                           "pil-dispose_prev.gif", "pil-comment_after_last_frame.gif"}) {
    SCOPED_TRACE(name);
    TMemoryStream file;
    file.LoadFromFile((CorpusDir / name).string());
    const std::vector<std::uint8_t>& bytes = file.Bytes();
    ASSERT_FALSE(bytes.empty());
    for (std::size_t size = 0; size < bytes.size(); ++size) {
      const auto started = std::chrono::steady_clock::now();
      TGIFImage image;
      image.OnCodecWarning = [](TObject*, std::uint8_t, const std::string&) {};
      TBytesStream stream(std::span(bytes.data(), size));
      try {
        image.LoadFromStream(stream);
      } catch (const EInvalidGraphic&) {
      }
      const auto took = std::chrono::steady_clock::now() - started;
      ASSERT_LT(took, std::chrono::seconds(2)) << "prefix of " << size << " bytes";
    }
  }
}

namespace {

struct DamagedCase {
  const char* File;
  int Frames;         // frames in the image after the load, also after a failure
  const char* Error;  // "" when the file loads
  std::vector<std::string> Warnings;
};

// What each damaged file does. The decoder's own rules (short data, bad codes, code sizes
// of 12 and more) come from the LZW decoder; the rest from the block, frame and extension
// readers.
const std::vector<DamagedCase>& DamagedCases() {
  static const std::vector<DamagedCase> cases{
      // missing trailer: accepted silently.
      {"derived-no-trailer.gif", 1, "", {}},
      // sub-block longer than the file: cut, decoding goes on.
      {"derived-truncated-second-frame.gif", 2, "", {"Premature end of data"}},
      // junk block byte: reading stops one byte before it.
      {"derived-unknown-block-0x99.gif",
       1,
       "",
       {"Unknown GIF block type", "Invalid Image trailer"}},
      // 0x00 ends the extension list; the control extension forms an empty frame.
      {"derived-zero-between-extension-and-image.gif", 3, "", {"Invalid extension introducer"}},
      {"derived-zero-padding-between-frames.gif", 2, "", {}},
      // zero width takes the 6727 x 65351 screen: above the frame limit.
      {"igif-issue-101-infinite-empty-loop.gif",
       0,
       "Out of memory",
       {"Image exceeds Logical Screen size"}},
      // code size 0 data whose table entry is its own prefix.
      // (codes beyond the table warn as they come)
      {"igif-issue-117-out-of-range.gif", 0, "Circular decoder table entry", {"Decoder code beyond the string table", "Decoder code beyond the string table", "Decoder code beyond the string table"}},
      {"igif-issue-96-small-codesize-2.gif", 1, "", {"Premature end of data"}},
      // zero size takes the 185 x 0 screen: an empty frame.
      {"igif-issue-96-small-codesize.gif", 1, "", {"Image exceeds Logical Screen size"}},
      // block byte 0x0A after the screen.
      {"img-zero-loop-count.gif", 0, "", {"Unknown GIF block type", "Invalid Image trailer"}},
      // two bytes.
      {"nsgif-afl-000001.gif", 0, "Premature end of data", {}},
      // cut inside the image descriptor.
      {"nsgif-afl-000002.gif", 0, "Premature end of data", {}},
      {"nsgif-afl-000009.gif", 0, "", {"Unknown GIF block type", "Invalid Image trailer"}},
      // application extension cut after its label.
      {"nsgif-afl-000010.gif", 0, "Unknown extension type", {}},
      // application block length 4.
      {"nsgif-afl-000011.gif", 0, "Unsupported Application Extension block size", {}},
      // minimum code size 12: the frame keeps its fill value.
      {"nsgif-afl-000015.gif", 1, "", {"Invalid GIF data"}},
      // data after the frame's last pixel, skipped to its terminator (it was once read as
      // blocks: an unknown one).
      {"nsgif-afl-000019.gif", 1, "", {}},
      // no GIF signature at 0 or 4.
      {"nsgif-afl-000028.gif", 0, "Invalid GIF signature", {}},
      // local table of 128 entries missing.
      {"nsgif-afl-000031.gif", 0, "Premature end of data", {}},
      // trailer right after the global table.
      {"nsgif-afl-000032.gif", 0, "", {}},
      {"nsgif-afl-000042.gif", 1, "", {}},
      // data after the frame's last pixel, skipped to its terminator.
      {"nsgif-afl-000062.gif", 1, "", {"Image exceeds Logical Screen size"}},
      {"nsgif-afl-000070.gif", 1, "", {"Decoder code beyond the string table", "Decoder code beyond the string table"}},
      // the looping entry is met only after the last pixel, where nothing is decoded (it
      // once refused the whole file).
      {"nsgif-afl-000085.gif", 1, "", {"Decoder code beyond the string table", "Decoder code beyond the string table", "Decoder code beyond the string table"}},
      // extension label 0x00.
      {"nsgif-afl-000126.gif", 0, "Unknown extension type", {}},
      // global table missing.
      {"nsgif-afl-000128.gif", 0, "Premature end of data", {}},
      // extension label 0x00.
      {"nsgif-afl-000221.gif", 0, "Unknown extension type", {}},
      {"nsgif-afl-000243.gif",
       5,
       "",
       {"Decoder bit buffer under-run", "Decoder bit buffer under-run",
        "Decoder bit buffer under-run", "Decoder bit buffer under-run",
        "Decoder bit buffer under-run", "Decoder bit buffer under-run",
        "Decoder bit buffer under-run", "Decoder bit buffer under-run",
        "Image exceeds Logical Screen size", "Invalid GIF data"}},
      // data after the frame's last pixel, skipped to its terminator.
      {"nsgif-afl-000252.gif", 1, "", {"Decoder code beyond the string table", "Decoder code beyond the string table", "Decoder code beyond the string table", "Decoder code beyond the string table"}},
      {"nsgif-afl-000325.gif",
       4,
       "",
       {"Image exceeds Logical Screen size", "Decoder bit buffer under-run", "Decoder bit buffer under-run", "Image exceeds Logical Screen size",
        "Decoder code beyond the string table", "Image exceeds Logical Screen size", "Decoder code beyond the string table", "Image exceeds Logical Screen size",
        "Premature end of data"}},
      // a first code after a clear beyond the table ends the frame (its low byte was once a
      // pixel, and the data after it ran out).
      {"nsgif-afl-000377.gif", 2, "Premature end of data", {"Decoder code beyond the string table", "Decoder code beyond the string table"}},
      // a later frame too large for the frame limit.
      {"nsgif-afl-000567.gif", 1, "Out of memory", {"Decoder code beyond the string table", "Invalid extension introducer"}},
      // odd version text is accepted; extension label 0x00 is not.
      {"nsgif-afl-000673.gif", 0, "Unknown extension type", {}},
      // a prefix chain looping through several entries, met only after the last pixel,
      // where nothing is decoded (it once refused the whole file).
      {"nsgif-lzwof.gif", 1, "", {"Decoder code beyond the string table"}},
      // minimum code size 12.
      {"nsgif-lzwoob.gif", 1, "", {"Invalid GIF data"}},
      // 65535 x 1321 frame (within the limit), code size 143.
      {"pil-decompression_bomb.gif", 1, "", {"Invalid GIF data"}},
      // comment with no sub-block.
      {"pil-hopper_zero_comment_subblocks.gif", 1, "", {}},
      {"pil-issue_2811.gif", 1, "", {}},
      // a second file appended: 'G' where a block should start.
      {"pil-test_extents_transparency.gif",
       1,
       "",
       {"Unknown GIF block type", "Invalid Image trailer"}},
      // zero-width screen and frame, code size 143.
      {"pil-zero_width.gif", 1, "", {"Image exceeds Logical Screen size", "Invalid GIF data"}},
      // announced local table missing.
      {"pygif-image-zero-height.gif",
       0,
       "Premature end of data",
       {"Image exceeds Logical Screen size"}},
      // the trailer byte is read as the code size.
      {"pygif-image-zero-width.gif",
       1,
       "",
       {"Image exceeds Logical Screen size", "Invalid GIF data"}},
      {"pygif-invalid-code.gif", 1, "", {"Decoder code beyond the string table"}},
      {"pygif-max-codes.gif", 1, "", {}},
      // 65535 x 65535 screen without image.
      {"pygif-max-size.gif", 0, "", {}},
      // minimum code size 255.
      {"pygif-overflow-codes-max.gif", 1, "", {"Invalid GIF data"}},
      // minimum code size 12.
      {"pygif-overflow-codes.gif", 1, "", {"Invalid GIF data"}},
      {"pygif-zero-size.gif", 0, "", {}},
      {"wuffs-hippopotamus.interlaced.truncated.gif", 1, "", {"Premature end of data"}},
      {"wuffs-no-frames.gif", 0, "", {}},
      // clear and end code only: no pixel (the end code was once a pixel, and the codes
      // after it ran out).
      {"wuffs-pixel-data-none.gif", 1, "", {}},
      {"wuffs-pixel-data-not-enough.gif", 1, "", {}},
      // zero width takes the screen width.
      {"wuffs-zero-width-frame.gif", 1, "", {"Image exceeds Logical Screen size"}},
  };
  return cases;
}

}  // namespace

TEST(GifCorpus, DamagedFilesLoadOrFailAsSpecified) {
  const fs::path dir = CorpusDir / "damaged";
  std::map<std::string, const DamagedCase*> byName;
  for (const DamagedCase& c : DamagedCases()) byName[c.File] = &c;
  const auto files = CorpusFiles(dir);
  EXPECT_EQ(files.size(), DamagedCases().size());
  for (const fs::path& path : files) {
    const std::string name = path.filename().string();
    SCOPED_TRACE(name);
    ASSERT_TRUE(byName.count(name)) << "no expectation for this file";
    const DamagedCase& expected = *byName.at(name);
    WarningLog warnings;
    TGIFImage image;
    warnings.Attach(image);
    std::string error;
    try {
      image.LoadFromFile(path.string());
    } catch (const GIFException& e) {
      error = e.what();
    } catch (const EOutOfMemory& e) {
      // The only platform error here: a frame above the pixel limit.
      error = e.what();
    }
    EXPECT_EQ(error, expected.Error);
    EXPECT_EQ(image.Images().Count(), expected.Frames);
    EXPECT_EQ(warnings.Messages, expected.Warnings);
    // Whatever was read can be written, or is refused with a codec error.
    if (image.Images().Count() > 0) {
      TMemoryStream out;
      try {
        image.SaveToStream(out);
      } catch (const GIFException&) {
      }
    }
  }
}

}  // namespace tolvo
