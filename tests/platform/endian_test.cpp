#include "platform/endian.h"

#include <gtest/gtest.h>

#include <array>

namespace tolvo {

namespace {

using Bytes = std::vector<std::uint8_t>;

// The fields are usable in constant expressions, as the record layouts need.
static_assert(le::ReadU16(std::array<std::uint8_t, 2>{0x34, 0x12}.data()) == 0x1234);
static_assert(le::ReadU32(std::array<std::uint8_t, 4>{0x78, 0x56, 0x34, 0x12}.data()) ==
              0x12345678u);

TEST(Endian, ReadsLowByteFirst) {
  const Bytes bytes = {0xFE, 0xFF, 0x01, 0x80, 0x7F, 0x00};
  EXPECT_EQ(le::ReadU16(bytes.data()), 0xFFFE);
  EXPECT_EQ(le::ReadU24(bytes.data()), 0x01FFFEu);
  EXPECT_EQ(le::ReadU32(bytes.data()), 0x8001FFFEu);
  // The top bit of the fourth byte is the sign: values of BMP heights and densities.
  EXPECT_EQ(le::ReadI32(bytes.data()), static_cast<std::int32_t>(0x8001FFFEu));
  EXPECT_LT(le::ReadI32(bytes.data()), 0);
  // The span forms read at an offset, up to the last byte.
  EXPECT_EQ(le::ReadU16(bytes, 4), 0x007F);
  EXPECT_EQ(le::ReadU24(bytes, 3), 0x007F80u);
  EXPECT_EQ(le::ReadU32(bytes, 2), 0x007F8001u);
  EXPECT_EQ(le::ReadI32(bytes, 2), 0x007F8001);
}

TEST(Endian, WritesWhatReadsBack) {
  struct TCase {
    std::uint32_t Value;
    Bytes Expected;  // the four bytes of WriteU32
  };
  for (const TCase& c : {TCase{0, {0, 0, 0, 0}}, TCase{0x12345678u, {0x78, 0x56, 0x34, 0x12}},
                         TCase{0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF}},
                         TCase{0x80000001u, {0x01, 0x00, 0x00, 0x80}}}) {
    SCOPED_TRACE(c.Value);
    Bytes out(6, 0xAA);
    le::WriteU32(out.data() + 1, c.Value);
    EXPECT_EQ(Bytes(out.begin() + 1, out.begin() + 5), c.Expected);
    EXPECT_EQ(out[0], 0xAA);  // nothing outside the field
    EXPECT_EQ(out[5], 0xAA);
    EXPECT_EQ(le::ReadU32(out.data() + 1), c.Value);

    Bytes three(4, 0xAA);
    le::WriteU24(three.data(), c.Value);
    EXPECT_EQ(Bytes(three.begin(), three.begin() + 3),
              Bytes(c.Expected.begin(), c.Expected.begin() + 3));
    EXPECT_EQ(three[3], 0xAA);
    EXPECT_EQ(le::ReadU24(three.data()), c.Value & 0xFFFFFFu);

    Bytes two(3, 0xAA);
    le::WriteU16(two.data(), static_cast<std::uint16_t>(c.Value));
    EXPECT_EQ(Bytes(two.begin(), two.begin() + 2),
              Bytes(c.Expected.begin(), c.Expected.begin() + 2));
    EXPECT_EQ(two[2], 0xAA);

    Bytes appended = {0x42};
    le::AppendU16(appended, static_cast<std::uint16_t>(c.Value));
    le::AppendU32(appended, c.Value);
    const Bytes expected = {0x42,          c.Expected[0], c.Expected[1], c.Expected[0],
                            c.Expected[1], c.Expected[2], c.Expected[3]};
    EXPECT_EQ(appended, expected);
  }
}

}  // namespace

}  // namespace tolvo
