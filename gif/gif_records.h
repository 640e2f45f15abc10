// Records kept in memory exactly as they stand in a GIF file, with little-endian accessors
// for their 16- and 32-bit fields. They are read and written as whole byte arrays.
#pragma once

#include <array>
#include <cstdint>

#include "platform/endian.h"

namespace tolvo {

// The logical screen descriptor: width, height, packed flags, background index, aspect byte.
struct TScreenDescriptorRec {
  static constexpr int Size = 7;
  std::array<std::uint8_t, Size> Bytes{};

  std::uint16_t LogicalWidth() const { return le::ReadU16(&Bytes[0]); }
  void SetLogicalWidth(std::uint16_t value) { le::WriteU16(&Bytes[0], value); }
  std::uint16_t LogicalHeight() const { return le::ReadU16(&Bytes[2]); }
  void SetLogicalHeight(std::uint16_t value) { le::WriteU16(&Bytes[2], value); }
  std::uint8_t PackedBits() const { return Bytes[4]; }
  void SetPackedBits(std::uint8_t value) { Bytes[4] = value; }

  // The packed byte: global table present, color resolution - 1 (3 bits), global table
  // sorted, global table size (3 bits, 2^(n + 1) entries).
  static constexpr std::uint8_t kGlobalTableFlag = 0x80;
  static constexpr std::uint8_t kColorResolutionMask = 0x70;
  static constexpr int kColorResolutionShift = 4;
  static constexpr std::uint8_t kSortedFlag = 0x08;
  static constexpr std::uint8_t kTableSizeMask = 0x07;
  bool HasGlobalTable() const { return (PackedBits() & kGlobalTableFlag) != 0; }
  bool GlobalTableSorted() const { return (PackedBits() & kSortedFlag) != 0; }
  int ColorResolutionBits() const {
    return (PackedBits() & kColorResolutionMask) >> kColorResolutionShift;
  }
  int GlobalTableSizeBits() const { return PackedBits() & kTableSizeMask; }
  // 2 to 256: the entries the size field gives, whether or not the table is present.
  int GlobalTableEntryCount() const { return 2 << GlobalTableSizeBits(); }
  std::uint8_t BackgroundIndex() const { return Bytes[5]; }
  void SetBackgroundIndex(std::uint8_t value) { Bytes[5] = value; }
  std::uint8_t AspectByte() const { return Bytes[6]; }
  void SetAspectByte(std::uint8_t value) { Bytes[6] = value; }
};
static_assert(sizeof(TScreenDescriptorRec) == TScreenDescriptorRec::Size);

// The image descriptor: introducer, left, top, width, height, flags.
struct TFrameDescriptorRec {
  static constexpr int Size = 10;
  std::array<std::uint8_t, Size> Bytes{};

  std::uint8_t Introducer() const { return Bytes[0]; }
  void SetIntroducer(std::uint8_t value) { Bytes[0] = value; }
  std::uint16_t Left() const { return le::ReadU16(&Bytes[1]); }
  void SetLeft(std::uint16_t value) { le::WriteU16(&Bytes[1], value); }
  std::uint16_t Top() const { return le::ReadU16(&Bytes[3]); }
  void SetTop(std::uint16_t value) { le::WriteU16(&Bytes[3], value); }
  std::uint16_t Width() const { return le::ReadU16(&Bytes[5]); }
  void SetWidth(std::uint16_t value) { le::WriteU16(&Bytes[5], value); }
  std::uint16_t Height() const { return le::ReadU16(&Bytes[7]); }
  void SetHeight(std::uint16_t value) { le::WriteU16(&Bytes[7], value); }
  std::uint8_t FlagsByte() const { return Bytes[9]; }
  void SetFlagsByte(std::uint8_t value) { Bytes[9] = value; }

  // The flags byte: local table present, interlaced, local table sorted, two reserved bits,
  // local table size (3 bits, 2^(n + 1) entries).
  static constexpr std::uint8_t kLocalTableFlag = 0x80;
  static constexpr std::uint8_t kInterlacedFlag = 0x40;
  static constexpr std::uint8_t kSortedFlag = 0x20;
  static constexpr std::uint8_t kReservedMask = 0x18;
  static constexpr std::uint8_t kTableSizeMask = 0x07;
  bool HasLocalTable() const { return (FlagsByte() & kLocalTableFlag) != 0; }
  bool Interlaced() const { return (FlagsByte() & kInterlacedFlag) != 0; }
  void SetInterlaced(bool value) {
    SetFlagsByte(value ? static_cast<std::uint8_t>(FlagsByte() | kInterlacedFlag)
                       : static_cast<std::uint8_t>(FlagsByte() & ~kInterlacedFlag));
  }
  bool LocalTableSorted() const { return (FlagsByte() & kSortedFlag) != 0; }
  int LocalTableSizeBits() const { return FlagsByte() & kTableSizeMask; }
  // 2 to 256: the entries the size field gives, whether or not the table is present.
  int LocalTableEntryCount() const { return 2 << LocalTableSizeBits(); }
};
static_assert(sizeof(TFrameDescriptorRec) == TFrameDescriptorRec::Size);

// The graphic control extension body after 0x21 0xF9: length, flags, delay, transparent
// index, terminator.
struct TControlExtRec {
  static constexpr int Size = 6;
  std::array<std::uint8_t, Size> Bytes{};

  std::uint8_t DataLength() const { return Bytes[0]; }
  void SetDataLength(std::uint8_t value) { Bytes[0] = value; }
  std::uint8_t FlagBits() const { return Bytes[1]; }
  void SetFlagBits(std::uint8_t value) { Bytes[1] = value; }

  // The flags byte: three reserved bits, disposal (3 bits), user input, transparent index
  // given.
  static constexpr std::uint8_t kDisposalMask = 0x1C;
  static constexpr int kDisposalShift = 2;
  static constexpr std::uint8_t kUserInputFlag = 0x02;
  static constexpr std::uint8_t kTransparentFlag = 0x01;
  // The raw disposal field, 0 to 7.
  std::uint8_t Disposal() const {
    return static_cast<std::uint8_t>((FlagBits() & kDisposalMask) >> kDisposalShift);
  }
  // Keeps the low 3 bits of value; the other flags stay.
  void SetDisposal(std::uint8_t value) {
    SetFlagBits(static_cast<std::uint8_t>((FlagBits() & ~kDisposalMask) |
                                          ((value << kDisposalShift) & kDisposalMask)));
  }
  bool UserInput() const { return (FlagBits() & kUserInputFlag) != 0; }
  bool Transparent() const { return (FlagBits() & kTransparentFlag) != 0; }
  void SetTransparent(bool value) {
    SetFlagBits(value ? static_cast<std::uint8_t>(FlagBits() | kTransparentFlag)
                      : static_cast<std::uint8_t>(FlagBits() & ~kTransparentFlag));
  }
  std::uint16_t DelayField() const { return le::ReadU16(&Bytes[2]); }
  void SetDelayField(std::uint16_t value) { le::WriteU16(&Bytes[2], value); }
  std::uint8_t TransparentIndex() const { return Bytes[4]; }
  void SetTransparentIndex(std::uint8_t value) { Bytes[4] = value; }
  std::uint8_t EndByte() const { return Bytes[5]; }
  void SetEndByte(std::uint8_t value) { Bytes[5] = value; }
};
static_assert(sizeof(TControlExtRec) == TControlExtRec::Size);

// The plain text extension header after 0x21 0x01.
struct TPlainTextRec {
  static constexpr int Size = 13;
  std::array<std::uint8_t, Size> Bytes{};

  std::uint8_t DataLength() const { return Bytes[0]; }
  void SetDataLength(std::uint8_t value) { Bytes[0] = value; }
  std::uint16_t TextGridLeft() const { return le::ReadU16(&Bytes[1]); }
  void SetTextGridLeft(std::uint16_t value) { le::WriteU16(&Bytes[1], value); }
  std::uint16_t TextGridTop() const { return le::ReadU16(&Bytes[3]); }
  void SetTextGridTop(std::uint16_t value) { le::WriteU16(&Bytes[3], value); }
  std::uint16_t TextGridWidth() const { return le::ReadU16(&Bytes[5]); }
  void SetTextGridWidth(std::uint16_t value) { le::WriteU16(&Bytes[5], value); }
  std::uint16_t TextGridHeight() const { return le::ReadU16(&Bytes[7]); }
  void SetTextGridHeight(std::uint16_t value) { le::WriteU16(&Bytes[7], value); }
  std::uint8_t CharCellWidth() const { return Bytes[9]; }
  void SetCharCellWidth(std::uint8_t value) { Bytes[9] = value; }
  std::uint8_t CharCellHeight() const { return Bytes[10]; }
  void SetCharCellHeight(std::uint8_t value) { Bytes[10] = value; }
  std::uint8_t TextForeIndex() const { return Bytes[11]; }
  void SetTextForeIndex(std::uint8_t value) { Bytes[11] = value; }
  std::uint8_t TextBackIndex() const { return Bytes[12]; }
  void SetTextBackIndex(std::uint8_t value) { Bytes[12] = value; }
};
static_assert(sizeof(TPlainTextRec) == TPlainTextRec::Size);

// The application identifier: 8 bytes of name, 3 bytes of authentication code.
struct TAppSignatureRec {
  static constexpr int Size = 11;
  std::array<std::uint8_t, Size> Bytes{};

  static constexpr TAppSignatureRec FromText(const char (&text)[Size + 1]) {
    TAppSignatureRec rec;
    for (int i = 0; i < Size; ++i)
      rec.Bytes[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(text[i]);
    return rec;
  }
  friend bool operator==(const TAppSignatureRec&, const TAppSignatureRec&) = default;
};
static_assert(sizeof(TAppSignatureRec) == TAppSignatureRec::Size);

}  // namespace tolvo
