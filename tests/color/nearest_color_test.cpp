#include "color/nearest_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "platform/palettes.h"

namespace tolvo {

namespace {

std::uint8_t Byte(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// Tables where boxes, ties and the table's size matter.
std::vector<std::pair<std::string, std::vector<TPaletteEntry>>> Tables() {
  std::mt19937 random(11);
  std::vector<std::pair<std::string, std::vector<TPaletteEntry>>> tables;
  std::vector<TPaletteEntry> spread;
  for (int i = 0; i < 256; ++i) spread.push_back({Byte(random()), Byte(random()), Byte(random()), 0});
  tables.emplace_back("256 anywhere", spread);
  // Crowded into a corner, as a photo's table is: many entries share a box.
  std::vector<TPaletteEntry> crowded;
  for (int i = 0; i < 255; ++i)
    crowded.push_back({Byte(100 + random() % 24), Byte(60 + random() % 20), Byte(random() % 12), 0});
  tables.emplace_back("255 crowded", crowded);
  // Equal entries, and entries on a grid of step 2, where many colors lie at equal
  // distances from several entries: the lowest index must win.
  std::vector<TPaletteEntry> ties;
  for (int r = 0; r < 6; ++r)
    for (int g = 0; g < 6; ++g)
      for (int b = 0; b < 6; ++b)
        ties.push_back({Byte(120 + 2 * r), Byte(120 + 2 * g), Byte(120 + 2 * b), 0});
  ties.push_back({0, 0, 0, 0});
  ties.push_back({255, 255, 255, 0});
  ties.push_back({0, 0, 0, 0});
  for (int i = 0; i < 10; ++i) ties.push_back(ties[static_cast<std::size_t>(i * 7)]);
  tables.emplace_back("ties", ties);
  tables.emplace_back("one", std::vector<TPaletteEntry>{{200, 10, 90, 0}});
  tables.emplace_back("two corners", std::vector<TPaletteEntry>{{255, 255, 255, 0}, {0, 0, 0, 0}});
  // Entries at box edges (multiples of 8 and 16, and one below).
  std::vector<TPaletteEntry> edges;
  for (int i = 0; i < 32; ++i) {
    edges.push_back({Byte(16 * (i % 16)), Byte(8 * i), Byte(255 - 8 * i), 0});
    edges.push_back({Byte(16 * (i % 16) + 15), Byte(8 * i + 7), Byte(247 - 8 * i), 0});
  }
  tables.emplace_back("box edges", edges);
  return tables;
}

TEST(NearestColorSearch, AgreesWithAScanOfTheTable) {
  std::mt19937 random(5);
  for (const auto& [name, entries] : Tables()) {
    SCOPED_TRACE(name);
    // A structured binding cannot be captured by the lambda below in every compiler.
    const std::vector<TPaletteEntry>& table = entries;
    TNearestColorSearch search(table);
    const int count = static_cast<int>(table.size());
    const auto check = [&](std::uint8_t r, std::uint8_t g, std::uint8_t b) {
      const int expected = NearestPaletteIndex(table.data(), count, r, g, b);
      ASSERT_EQ(search.Find(r, g, b), expected) << int(r) << "," << int(g) << "," << int(b);
    };
    // A grid over the cube, twice: the second pass answers from the cache.
    for (int pass = 0; pass < 2; ++pass)
      for (int r = 0; r < 256; r += 15)
        for (int g = 0; g < 256; g += 15)
          for (int b = 0; b < 256; b += 15) check(Byte(r), Byte(g), Byte(b));
    // Random colors and colors close to each entry.
    for (int i = 0; i < 20000; ++i) check(Byte(random()), Byte(random()), Byte(random()));
    for (const TPaletteEntry& e : table)
      for (int d = -3; d <= 3; ++d)
        check(Byte(std::clamp(e.peRed + d, 0, 255)), Byte(std::clamp(e.peGreen - d, 0, 255)),
              Byte(std::clamp(e.peBlue + 2 * d, 0, 255)));
  }
}

TEST(NearestColorSearch, EveryColorOfACrowdedRegion) {
  // All colors of a region where the crowded table's boxes meet, against the scan.
  const auto tables = Tables();
  const std::vector<TPaletteEntry>& table = tables[1].second;
  TNearestColorSearch search(table);
  for (int r = 90; r < 130; ++r)
    for (int g = 50; g < 90; ++g)
      for (int b = 0; b < 20; ++b)
        ASSERT_EQ(search.Find(Byte(r), Byte(g), Byte(b)),
                  NearestPaletteIndex(table.data(), static_cast<int>(table.size()), Byte(r),
                                      Byte(g), Byte(b)));
}

TEST(NearestColorSearch, EmptyAndOversizedTables) {
  TNearestColorSearch empty(std::vector<TPaletteEntry>{});
  EXPECT_EQ(empty.Find(1, 2, 3), 0);
  // Only the first 256 entries count; entry 300 would be exact.
  std::vector<TPaletteEntry> large(300, TPaletteEntry{0, 0, 0, 0});
  large[300 - 1] = {90, 90, 90, 0};
  large[7] = {80, 80, 80, 0};
  TNearestColorSearch search(large);
  EXPECT_EQ(search.Find(90, 90, 90), 7);
  EXPECT_EQ(search.Find(10, 10, 10), 0);
}

}  // namespace

}  // namespace tolvo
