// SHA-256 (FIPS 180-4) of a byte string.
//
// Ours rather than libcrypto's, whose digest calls can fail (a provider that
// does not load) where callers such as a file's name have no way to fail.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

using Sha256Digest = std::array<std::uint8_t, 32>;

// Sha256("abc") begins 0xBA, 0x78, 0x16, 0xBF.
Sha256Digest Sha256(std::string_view bytes);

// The digest as 64 lower-case hex digits.
// Sha256Hex("") == "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855".
std::string Sha256Hex(std::string_view bytes);
