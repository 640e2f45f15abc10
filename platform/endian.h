// Little-endian fields of file records (BMP and icon headers, GIF descriptors, pixel words).
// The pointer forms read or write exactly the bytes the width names and check nothing; the
// span forms take an offset and stay inside the span (a checked build stops on a field that
// would cross its end).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tolvo {

namespace le {

constexpr std::uint16_t ReadU16(const std::uint8_t* bytes) {
  return static_cast<std::uint16_t>(bytes[0] | (bytes[1] << 8));
}
constexpr std::uint32_t ReadU24(const std::uint8_t* bytes) {
  return std::uint32_t{bytes[0]} | (std::uint32_t{bytes[1]} << 8) | (std::uint32_t{bytes[2]} << 16);
}
constexpr std::uint32_t ReadU32(const std::uint8_t* bytes) {
  return ReadU24(bytes) | (std::uint32_t{bytes[3]} << 24);
}
constexpr std::int32_t ReadI32(const std::uint8_t* bytes) {
  return static_cast<std::int32_t>(ReadU32(bytes));
}

constexpr std::uint16_t ReadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadU16(bytes.subspan(offset, 2).data());
}
constexpr std::uint32_t ReadU24(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadU24(bytes.subspan(offset, 3).data());
}
constexpr std::uint32_t ReadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadU32(bytes.subspan(offset, 4).data());
}
constexpr std::int32_t ReadI32(std::span<const std::uint8_t> bytes, std::size_t offset) {
  return ReadI32(bytes.subspan(offset, 4).data());
}

constexpr void WriteU16(std::uint8_t* bytes, std::uint16_t value) {
  bytes[0] = static_cast<std::uint8_t>(value);
  bytes[1] = static_cast<std::uint8_t>(value >> 8);
}
constexpr void WriteU24(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 3; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
constexpr void WriteU32(std::uint8_t* bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Appends the field's bytes to a record being built.
inline void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
inline void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

}  // namespace le

}  // namespace tolvo
