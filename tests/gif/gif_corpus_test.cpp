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
    if (line.rfind("#file", 0) == 0) line.erase(0, 1);
    else if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> cells;
    std::stringstream cellStream(line);
    std::string cell;
    while (std::getline(cellStream, cell, '\t')) cells.push_back(cell);
    if (columns.empty()) {
      columns = cells;
      continue;
    }
    ExpectedFrame frame;
    for (std::size_t i = 0; i < columns.size() && i < cells.size(); ++i) frame.Fields[columns[i]] = cells[i];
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
    if (entry.is_regular_file() && entry.path().extension() == ".gif") files.push_back(entry.path());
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
                      ExtensionNames(frame), {table.begin(), table.end()}, FramePixels(frame)});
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
    EXPECT_TRUE(std::equal(global.begin(), global.end(), reloadedGlobal.begin(), reloadedGlobal.end()));
    EXPECT_EQ(reloaded.Width(), original.Width());
    EXPECT_EQ(reloaded.Height(), original.Height());
    // What this codec wrote, it writes again byte for byte.
    EXPECT_EQ(SaveBytes(reloaded), saved);
  }
}

// Cut anywhere, a valid file loads (keeping what it could) or fails with a codec error,
// and never takes long.
TEST(GifCorpus, EveryPrefixLoadsOrFailsCleanly) {
  for (const char* name : {"pygif-xmp-data.gif", "pygif-plain-text.gif", "pil-multiple_comments.gif",
                           "wuffs-hippopotamus.interlaced.gif", "pil-dispose_prev.gif",
                           "pil-comment_after_last_frame.gif"}) {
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
