// SHA-256 against the standard's examples and against libcrypto.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>

#include "runtime/sha256.h"

namespace {

TEST(Sha256Test, StandardExamples) {
  const struct {
    std::string in;
    const char* hex;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  // The trace prints the input's size, not the input, since one case is a million bytes.
  for (const auto& c : cases) EXPECT_EQ(Sha256Hex(c.in), c.hex) << c.in.size() << " bytes";
}

// Every length around the block edges (55, 56, 63, 64 ...), random bytes.
TEST(Sha256Test, AgreesWithLibcryptoAtEveryLengthUpTo300) {
  // A fixed seed gives the same bytes every run, so a failure repeats.
  std::mt19937 random(7);
  for (std::size_t length = 0; length <= 300; ++length) {
    std::string bytes(length, '\0');
    // The cast keeps the low byte of each 32-bit draw.
    for (char& c : bytes) c = static_cast<char>(random());
    unsigned char expected[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    ASSERT_EQ(EVP_Digest(bytes.data(), bytes.size(), expected, &size, EVP_sha256(), nullptr), 1);
    // Only the first 32 of the EVP_MAX_MD_SIZE bytes are filled and compared.
    ASSERT_EQ(size, 32u);
    const Sha256Digest digest = Sha256(bytes);
    // Compares each byte of the digest with the libcrypto result, in order.
    EXPECT_TRUE(std::equal(digest.begin(), digest.end(), expected)) << length << " bytes";
  }
}

}  // namespace
