// Checksums the tests compare decoded pictures with: SHA-256 as 64 lower-case hex digits and
// 64-bit FNV-1a (basis 0xcbf29ce484222325, prime 0x100000001b3).
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace tolvo {

std::string Sha256Hex(std::span<const std::uint8_t> bytes);
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes);

}  // namespace tolvo
