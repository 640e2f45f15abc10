#include "color/octree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <set>

#include "color/dib.h"
#include "color_fixtures.h"
#include "platform/exceptions.h"
#include "platform/palettes.h"

namespace tolvo {

namespace {

using color_fixtures::MakeBitmap;
using color_fixtures::TRgb;

// A plain pointer tree that follows the quantizer's rules one step at a time, kept simple
// so that the pooled, cached quantizer can be compared with it.
class TReferenceQuantizer {
 public:
  explicit TReferenceQuantizer(int limit) : FLimit(limit) {}

  void Add(TRgb c) {
    Insert(FRoot, c, 0);
    while (FLeaves > FLimit) Merge();
  }

  std::vector<TRgb> Colors() const {
    std::vector<TRgb> colors;
    Extract(FRoot.get(), colors);
    return colors;
  }

 private:
  struct TNode {
    bool Leaf = false;
    std::int64_t Hits = 0, Red = 0, Green = 0, Blue = 0;
    TNode* Next = nullptr;
    std::array<std::unique_ptr<TNode>, 8> Kids;
  };

  void Insert(std::unique_ptr<TNode>& slot, TRgb c, int depth) {
    if (!slot) {
      slot = std::make_unique<TNode>();
      if (depth == 8) {
        slot->Leaf = true;
        ++FLeaves;
      } else {
        slot->Next = FHeads[depth];
        FHeads[depth] = slot.get();
      }
    }
    if (slot->Leaf) {
      ++slot->Hits;
      slot->Red += c.R;
      slot->Green += c.G;
      slot->Blue += c.B;
      return;
    }
    const int mask = 0x80 >> depth;
    const int index = ((c.R & mask) ? 4 : 0) + ((c.G & mask) ? 2 : 0) + ((c.B & mask) ? 1 : 0);
    Insert(slot->Kids[static_cast<std::size_t>(index)], c, depth + 1);
  }

  void Merge() {
    int depth = 7;
    while (depth > 0 && FHeads[depth] == nullptr) --depth;
    TNode* node = FHeads[depth];
    FHeads[depth] = node->Next;
    int kids = 0;
    for (auto& kid : node->Kids) {
      if (!kid) continue;
      node->Hits += kid->Hits;
      node->Red += kid->Red;
      node->Green += kid->Green;
      node->Blue += kid->Blue;
      kid.reset();
      ++kids;
    }
    node->Leaf = true;
    FLeaves -= kids - 1;
  }

  static void Extract(const TNode* node, std::vector<TRgb>& colors) {
    if (node == nullptr) return;
    if (node->Leaf) {
      colors.push_back({static_cast<std::uint8_t>(node->Red / node->Hits),
                        static_cast<std::uint8_t>(node->Green / node->Hits),
                        static_cast<std::uint8_t>(node->Blue / node->Hits)});
      return;
    }
    for (const auto& kid : node->Kids) Extract(kid.get(), colors);
  }

  int FLimit;
  int FLeaves = 0;
  std::unique_ptr<TNode> FRoot;
  std::array<TNode*, 8> FHeads{};
};

// The pixels go to the quantizer in rows of rowLength (all at once for 0), each row in a
// buffer of its own that ends with its last pixel.
std::vector<TRgb> Quantize(const std::vector<TRgb>& pixels, int limit, std::size_t rowLength = 0) {
  TColorQuantizer quantizer(limit, 8);
  if (rowLength == 0) rowLength = std::max<std::size_t>(pixels.size(), 1);
  for (std::size_t start = 0; start < pixels.size(); start += rowLength) {
    const std::size_t end = std::min(start + rowLength, pixels.size());
    std::vector<std::uint8_t> bgr;
    for (std::size_t i = start; i < end; ++i)
      bgr.insert(bgr.end(), {pixels[i].B, pixels[i].G, pixels[i].R});
    quantizer.AddPixels(bgr.data(), static_cast<int>(end - start));
  }
  EXPECT_LE(quantizer.LeafTotal(), quantizer.ColorLimit());
  std::array<TRGBQuad, 256> table{};
  const int count = quantizer.ExtractColorTable(table);
  EXPECT_EQ(count, quantizer.LeafTotal());
  std::vector<TRgb> colors;
  for (int i = 0; i < count; ++i) {
    const TRGBQuad& q = table[static_cast<std::size_t>(i)];
    EXPECT_EQ(q.rgbReserved, 0);
    colors.push_back({q.rgbRed, q.rgbGreen, q.rgbBlue});
  }
  return colors;
}

std::vector<TRgb> PaletteColors(const HPALETTE& palette) {
  std::vector<TRgb> colors;
  for (const TPaletteEntry& e : palette->Entries) colors.push_back({e.peRed, e.peGreen, e.peBlue});
  return colors;
}

TEST(ColorQuantizer, SmallExamples) {
  struct TCase {
    const char* Name;
    int Limit;
    std::vector<TRgb> Pixels;
    std::vector<TRgb> Colors;
  };
  const TCase cases[] = {
      {"one color", 8, {{9, 200, 31}, {9, 200, 31}, {9, 200, 31}}, {{9, 200, 31}}},
      {"ordered by interleaved bits",
       8,
       {{255, 0, 0}, {0, 0, 255}, {0, 255, 0}},
       {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}}},
      // White's lone depth-7 node goes first and saves nothing; then the first two merge.
      {"deepest and newest merges first",
       2,
       {{0, 0, 0}, {0, 0, 1}, {255, 255, 255}},
       {{0, 0, 0}, {255, 255, 255}}},
      {"averages truncate", 1, {{0, 0, 1}, {0, 0, 2}}, {{0, 0, 1}}},
      {"a merge can remove several leaves",
       2,
       {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}, {0, 1, 1}, {1, 0, 0}},
       {{0, 0, 0}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(Quantize(c.Pixels, c.Limit), c.Colors);
  }
}

TEST(ColorQuantizer, AgreesWithAPlainTree) {
  std::mt19937 random(3);
  struct TCase {
    const char* Name;
    int Limit;
    std::vector<TRgb> Pixels;
  };
  std::vector<TCase> cases;
  const auto photo = color_fixtures::PhotoLike(256, 160, 5);
  std::vector<TRgb> photoPixels;
  for (int y = 0; y < 160; ++y) {
    for (int x = 0; x < 256; ++x) {
      const std::uint8_t* p = photo->ScanLine(y) + 3 * x;
      photoPixels.push_back({p[2], p[1], p[0]});
    }
  }
  // The same picture squeezed into 32 levels per channel: leaves end deeper in the tree.
  std::vector<TRgb> narrow;
  for (const TRgb& p : photoPixels) {
    narrow.push_back({static_cast<std::uint8_t>(96 + p.R / 8),
                      static_cast<std::uint8_t>(96 + p.G / 8),
                      static_cast<std::uint8_t>(96 + p.B / 8)});
  }
  std::vector<TRgb> noise;
  std::vector<TRgb> runs;  // long runs of one color exercise the repeated-color shortcut
  for (int i = 0; i < 3000; ++i) {
    const TRgb c{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(random())};
    noise.push_back(c);
    for (std::uint32_t n = random() % 5; n-- > 0;) runs.push_back(c);
  }
  // Thousands of pixels in a few bins of 16x16x16 colors, with every low bit varied: once
  // a small table covers the bins, their pixels are counted in bulk.
  std::vector<TRgb> crowdedBins;
  for (int i = 0; i < 30000; ++i) {
    const std::uint32_t bin = random() % 3;
    crowdedBins.push_back({static_cast<std::uint8_t>(0x30 + 0x40 * bin + random() % 16),
                           static_cast<std::uint8_t>(0x80 + random() % 16),
                           static_cast<std::uint8_t>(0xF0 - 0x20 * bin + random() % 16)});
  }
  for (const int limit : {1, 2, 7, 16, 50, 236, 256}) {
    cases.push_back({"crowded bins", limit, crowdedBins});
    cases.push_back({"photo", limit, photoPixels});
    cases.push_back({"narrow photo", limit, narrow});
    cases.push_back({"noise", limit, noise});
    cases.push_back({"runs", limit, runs});
  }
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Name) + " limit " + std::to_string(c.Limit));
    TReferenceQuantizer reference(c.Limit);
    for (const TRgb& p : c.Pixels) reference.Add(p);
    const std::vector<TRgb> expected = reference.Colors();
    // Rows of one, two and three pixels and odd lengths end in every way a row can.
    for (const std::size_t rowLength : {0, 1, 2, 3, 255}) {
      SCOPED_TRACE("rows of " + std::to_string(rowLength));
      EXPECT_EQ(Quantize(c.Pixels, c.Limit, rowLength), expected);
    }
  }
}

TEST(ColorQuantizer, SumsDoNotOverflowOnLargePictures) {
  // 3000 x 3000 white pixels sum to 2.3e9 per channel, more than 32 bits hold.
  TColorQuantizer quantizer(256, 8);
  const std::vector<std::uint8_t> row(3 * 3000, 255);
  for (int y = 0; y < 3000; ++y) quantizer.AddPixels(row.data(), 3000);
  std::array<TRGBQuad, 1> table{};
  ASSERT_EQ(quantizer.ExtractColorTable(table), 1);
  EXPECT_EQ(table[0], (TRGBQuad{255, 255, 255, 0}));

  // The same with one black pixel first and a table of one color: the root is the only
  // leaf and every white pixel is counted in bulk. 255 * (9e6 - 1) / 9e6 truncates to 254.
  TColorQuantizer single(1, 8);
  const std::array<std::uint8_t, 3> black{};
  single.AddPixels(black.data(), 1);
  for (int y = 0; y < 3000; ++y) single.AddPixels(row.data(), y == 0 ? 2999 : 3000);
  ASSERT_EQ(single.ExtractColorTable(table), 1);
  EXPECT_EQ(table[0], (TRGBQuad{254, 254, 254, 0}));
}

TEST(ColorQuantizer, LimitsAreClamped) {
  EXPECT_EQ(TColorQuantizer(0, 8).ColorLimit(), 1);
  EXPECT_EQ(TColorQuantizer(1000, 8).ColorLimit(), 256);
  EXPECT_EQ(TColorQuantizer(16, 12).DepthLimit(), 8);
  // The table never receives more entries than it holds.
  TColorQuantizer quantizer(8, 8);
  const std::uint8_t pixels[] = {0, 0, 0, 255, 255, 255, 0, 0, 255};
  quantizer.AddPixels(pixels, 3);
  std::array<TRGBQuad, 2> table{};
  EXPECT_EQ(quantizer.ExtractColorTable(table), 2);
}

TEST(OctreePalette, FewColorsComeOutExactlyAndTheRestIsBlack) {
  std::vector<TRgb> pixels;
  std::set<std::uint32_t> distinct;
  std::mt19937 random(11);
  while (distinct.size() < 200) {
    const TRgb c{static_cast<std::uint8_t>(random()), static_cast<std::uint8_t>(random()),
                 static_cast<std::uint8_t>(random() | 1)};  // never black
    if (distinct.insert(c.R << 16 | c.G << 8 | c.B).second) pixels.push_back(c);
  }
  pixels.insert(pixels.end(), pixels.begin(), pixels.begin() + 40);  // repeats change nothing
  const auto bitmap = MakeBitmap(24, 10, pixels);

  const HPALETTE plain = [&] {
    TDIBReader reader(*bitmap, TPixelFormat::pf24bit);
    return MakeOctreePalette(reader, 256, 8, false);
  }();
  const HPALETTE framed = MakeOctreePaletteForBitmap(*bitmap, 256, 8, true);
  ASSERT_EQ(plain->Entries.size(), 256u);
  ASSERT_EQ(framed->Entries.size(), 256u);

  std::vector<TRgb> expected = Quantize(pixels, 256);
  ASSERT_EQ(expected.size(), 200u);
  std::set<std::uint32_t> got;
  for (std::size_t i = 0; i < 200; ++i) {
    const TPaletteEntry& e = plain->Entries[i];
    EXPECT_EQ(e.peFlags, 0);
    got.insert(e.peRed << 16 | e.peGreen << 8 | e.peBlue);
    EXPECT_EQ(framed->Entries[10 + i], e) << i;
  }
  EXPECT_EQ(got, distinct);
  for (std::size_t i = 200; i < 256; ++i) EXPECT_EQ(plain->Entries[i], (TPaletteEntry{})) << i;
  for (std::size_t i = 210; i < 246; ++i) EXPECT_EQ(framed->Entries[i], (TPaletteEntry{})) << i;
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(framed->Entries[i], kStaticColors[i]);
    EXPECT_EQ(framed->Entries[246 + i], kStaticColors[10 + i]);
  }
}

TEST(OctreePalette, SystemColorsFrameManyColors) {
  const auto bitmap = color_fixtures::PhotoLike(40, 30);
  const HPALETTE palette = MakeOctreePaletteForBitmap(*bitmap, 256, 8, true);
  ASSERT_EQ(palette->Entries.size(), 256u);
  std::vector<TRgb> pixels;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 40; ++x) {
      const std::uint8_t* p = bitmap->ScanLine(y) + 3 * x;
      pixels.push_back({p[2], p[1], p[0]});
    }
  }
  std::vector<TRgb> octree = Quantize(pixels, 236);
  octree.resize(236);  // the fixed black past the last leaf
  const std::vector<TRgb> all = PaletteColors(palette);
  EXPECT_EQ(std::vector<TRgb>(all.begin() + 10, all.begin() + 246), octree);
  for (std::size_t i = 0; i < 10; ++i) {
    EXPECT_EQ(palette->Entries[i], kStaticColors[i]);
    EXPECT_EQ(palette->Entries[246 + i], kStaticColors[10 + i]);
  }
}

TEST(OctreePalette, SizesAndInputs) {
  const auto bitmap = color_fixtures::PhotoLike(16, 16);
  struct TCase {
    int Count;
    bool System;
    std::size_t Entries;
  };
  for (const TCase& c : {TCase{16, false, 16}, TCase{1, false, 1}, TCase{0, false, 1},
                         TCase{1000, false, 256}, TCase{16, true, 256}}) {
    SCOPED_TRACE(c.Count);
    EXPECT_EQ(MakeOctreePaletteForBitmap(*bitmap, c.Count, 8, c.System)->Entries.size(), c.Entries);
  }

  // The bitmap is converted to 24 bits and stays so.
  auto paletted = color_fixtures::PhotoLike(8, 8);
  paletted->SetPixelFormat(TPixelFormat::pf8bit);
  (void)MakeOctreePaletteForBitmap(*paletted, 4, 8, false);
  EXPECT_EQ(paletted->PixelFormat(), TPixelFormat::pf24bit);

  // A picture without pixels gives black entries.
  TBitmap empty;
  const HPALETTE none = MakeOctreePaletteForBitmap(empty, 4, 8, false);
  EXPECT_EQ(none->Entries, std::vector<TPaletteEntry>(4));

  // Rows of another format would be read as the wrong pixels.
  TDIBReader reader(*paletted, TPixelFormat::pf8bit);
  EXPECT_EQ(color_fixtures::MessageOf([&] { (void)MakeOctreePalette(reader, 4, 8, false); }),
            "Unsupported PixelFormat");
  EXPECT_THROW((void)MakeOctreePalette(reader, 4, 8, false), GIFException);
}

}  // namespace

}  // namespace tolvo
