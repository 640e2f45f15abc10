/*
 * Checks how the packed bytes of the GIF records split into fields. Raw bytes are put into the
 * screen, frame and control records, then read back through their accessors. Setters for single
 * fields must leave the neighboring bits alone, including the reserved ones.
 */
#include "gif/gif_records.h"

#include <gtest/gtest.h>

namespace tolvo {

namespace {

TEST(GifRecords, ScreenDescriptorPackedFields) {
  struct TCase {
    std::uint8_t Packed;
    bool GlobalTable;
    int Resolution;
    bool Sorted;
    int SizeBits;
  };
  // 0xA2 is 1 010 0 010: table flag, resolution 2, unsorted, size bits 2, hence 2 << 2 = 8
  // entries. In 0x7F the table flag is clear, yet the entry count is still 256, so callers must
  // check HasGlobalTable first.
  for (const TCase& c : {TCase{0x00, false, 0, false, 0}, TCase{0xF7, true, 7, false, 7},
                         TCase{0x08, false, 0, true, 0}, TCase{0x91, true, 1, false, 1},
                         TCase{0x7F, false, 7, true, 7}, TCase{0xA2, true, 2, false, 2}}) {
    SCOPED_TRACE(c.Packed);
    TScreenDescriptorRec rec;
    rec.SetPackedBits(c.Packed);
    EXPECT_EQ(rec.HasGlobalTable(), c.GlobalTable);
    EXPECT_EQ(rec.ColorResolutionBits(), c.Resolution);
    EXPECT_EQ(rec.GlobalTableSorted(), c.Sorted);
    EXPECT_EQ(rec.GlobalTableSizeBits(), c.SizeBits);
    EXPECT_EQ(rec.GlobalTableEntryCount(), 2 << c.SizeBits);
  }
}

TEST(GifRecords, FrameDescriptorFlags) {
  struct TCase {
    std::uint8_t Flags;
    bool LocalTable;
    bool Interlaced;
    bool Sorted;
    int SizeBits;
  };
  // 0x38 and 0x1A also set the reserved bits 3 and 4, which must not leak into the sort flag or
  // the size.
  for (const TCase& c : {TCase{0x00, false, false, false, 0}, TCase{0xFF, true, true, true, 7},
                         TCase{0x87, true, false, false, 7}, TCase{0x40, false, true, false, 0},
                         TCase{0x38, false, false, true, 0}, TCase{0x1A, false, false, false, 2}}) {
    SCOPED_TRACE(c.Flags);
    TFrameDescriptorRec rec;
    rec.SetFlagsByte(c.Flags);
    EXPECT_EQ(rec.HasLocalTable(), c.LocalTable);
    EXPECT_EQ(rec.Interlaced(), c.Interlaced);
    EXPECT_EQ(rec.LocalTableSorted(), c.Sorted);
    EXPECT_EQ(rec.LocalTableSizeBits(), c.SizeBits);
    EXPECT_EQ(rec.LocalTableEntryCount(), 2 << c.SizeBits);
    // Switching interlacing touches that bit only.
    rec.SetInterlaced(!c.Interlaced);
    // For 0x1A the result is 0x5A: the reserved bits survive the change.
    EXPECT_EQ(rec.FlagsByte(), c.Flags ^ TFrameDescriptorRec::kInterlacedFlag);
  }
}

TEST(GifRecords, ControlFlagsSettersKeepTheOtherBits) {
  TControlExtRec rec;
  rec.SetFlagBits(0xE2);  // reserved bits and user input set
  EXPECT_TRUE(rec.UserInput());
  EXPECT_FALSE(rec.Transparent());
  EXPECT_EQ(rec.Disposal(), 0);
  // Disposal sits in bits 2 to 4, so 3 becomes 0x0C and 0xE2 turns into 0xEE.
  rec.SetDisposal(3);
  EXPECT_EQ(rec.FlagBits(), 0xEE);
  EXPECT_EQ(rec.Disposal(), 3);
  // 0x0F is cut to 7, which is 0x1C after the shift. Without the cut, the extra bit would land in
  // the reserved bits.
  rec.SetDisposal(0x0F);  // only the low 3 bits fit
  EXPECT_EQ(rec.FlagBits(), 0xFE);
  EXPECT_EQ(rec.Disposal(), 7);
  rec.SetTransparent(true);
  EXPECT_EQ(rec.FlagBits(), 0xFF);
  rec.SetDisposal(0);
  rec.SetTransparent(false);
  // Back at the starting value, so nothing outside the two fields was lost on the way.
  EXPECT_EQ(rec.FlagBits(), 0xE2);
}

}  // namespace

}  // namespace tolvo
