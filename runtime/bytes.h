// Byte buffers: any bytes, NUL included, with an explicit length.
// Positions are 1-based, as for texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/text.h"

using Bytes = std::string;

// The bytes up to the first NUL, unconverted. BytesToText({"ab\0c", 4}) == "ab".
Text BytesToText(std::string_view b);
// The text's bytes, unconverted; no terminator added.
Bytes TextToBytes(std::string_view t);

std::int64_t BytesLength(std::string_view b);
// As LeftText and MidText, NUL bytes included.
Bytes LeftBytes(std::string_view b, std::int64_t n);
Bytes MidBytes(std::string_view b, std::int64_t start, std::int64_t n);

// n zero bytes (a read buffer); n <= 0 gives the empty buffer.
Bytes BlankBytes(std::int64_t n);

// The buffers joined in order; a Bytes rvalue first is appended to in place.
template <typename... Rest>
Bytes ConcatBytes(std::string_view first, const Rest&... rest) {
  return ConcatTexts(first, rest...);
}
template <typename First, typename... Rest>
  requires std::same_as<First, Bytes>
Bytes ConcatBytes(First&& first, const Rest&... rest) {
  return ConcatTexts(std::move(first), rest...);
}

// Bitwise or of two 32-bit words.
constexpr std::uint32_t BitOr(std::uint32_t a, std::uint32_t b) { return a | b; }
