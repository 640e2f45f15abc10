// The tests' own checksums, against published and independently computed values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/hash.h"

namespace tolvo {

namespace {

// Copies the text byte for byte, so the empty string gives an empty vector.
std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// SHA-256 appends one 0x80 byte and an 8-byte length, then fills up to 64-byte blocks. 55 bytes
// still fit one block (55 + 9 = 64) while 56 need a second; 119 and 120 repeat that edge between
// two and three blocks.
TEST(Checksums, Sha256) {
  struct TCase {
    std::string Input;
    const char* Hex;
  };
  // Lengths around 55/56 and 64 bytes cross the padding into a second block.
  for (const TCase& c :
       {TCase{"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        TCase{"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        TCase{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        TCase{std::string(55, 'a'),
              "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
        TCase{std::string(56, 'a'),
              "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
        TCase{std::string(63, 'a'),
              "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
        TCase{std::string(64, 'a'),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
        TCase{std::string(65, 'a'),
              "635361c48bb9eab14198e76ea8ab7f1a41685d6ad62aa9146d301d4f17eb0ae0"},
        TCase{std::string(119, 'a'),
              "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
        TCase{std::string(120, 'a'),
              "2f3d335432c70b580af0e8e1b3674a7c020d683aa5f73aaaedfdc55af904c21c"},
        TCase{std::string(1000000, 'a'),
              "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}}) {
    // The length names the failing case, as printing the input could mean a million letters.
    EXPECT_EQ(Sha256Hex(Bytes(c.Input)), c.Hex) << c.Input.size() << " bytes";
  }
}

TEST(Checksums, Fnv1a64) {
  // With no bytes to mix in, the result is the 64-bit FNV offset basis itself.
  EXPECT_EQ(Fnv1a64(Bytes("")), 0xcbf29ce484222325ull);
  // One byte is enough to tell FNV-1a, which xors before it multiplies, from FNV-1, which does the
  // reverse.
  EXPECT_EQ(Fnv1a64(Bytes("a")), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(Fnv1a64(Bytes("foobar")), 0x85944171f73967e8ull);
}

}  // namespace

}  // namespace tolvo
