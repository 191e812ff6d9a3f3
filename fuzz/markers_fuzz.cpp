// The text cut between markers and the text before a separator, each
// against a plain reference written here by scanning byte by byte.
//
// Input: text \0 left \0 right, then the option bytes read from the end
// (start, ignore case).
#include <fuzzer/FuzzedDataProvider.h>

#include <optional>

#include "fuzz_input.h"
#include "text/markers.h"

namespace {

std::size_t FromPosition(std::int64_t start) { return start < 1 ? 0 : static_cast<std::size_t>(start - 1); }

std::string RefReplace(std::string_view t, std::string_view s, std::string_view replacement, std::int64_t start,
                       std::optional<std::int64_t> count, bool ignoreCase) {
  const std::size_t from = FromPosition(start);
  if (s.empty() || from > t.size()) return std::string(t);
  std::string out(t.substr(0, from));
  std::size_t at = from;
  for (std::int64_t done = 0; !count || done < *count; ++done) {
    const std::size_t p = NaiveFind(t, s, at, ignoreCase);
    if (p == std::string_view::npos) break;
    out.append(t.substr(at, p - at)).append(replacement);
    at = p + s.size();
  }
  out.append(t.substr(at));
  return out;
}

std::string RefBetween(std::string_view text, std::string_view left, std::string_view right, std::int64_t start,
                       bool ignoreCase) {
  const std::string l = RefReplace(left, "#引号", "\"", 1, std::nullopt, false);
  const std::string r = RefReplace(right, "#引号", "\"", 1, std::nullopt, false);
  const std::size_t p = NaiveFind(text, l, FromPosition(start), ignoreCase);
  if (p == std::string_view::npos) return {};
  const std::size_t s = p + l.size();
  const std::size_t q = NaiveFind(text, r, s, ignoreCase);
  if (q == std::string_view::npos) return {};
  return std::string(text.substr(s, q - s));
}

std::string RefBefore(std::string_view text, std::string_view sep, std::int64_t start, bool ignoreCase) {
  std::size_t p = std::string_view::npos;
  if (start >= 0) {
    p = NaiveFind(text, sep, FromPosition(start == 0 ? 1 : start), ignoreCase);
  } else if (!sep.empty()) {
    // Backward: the last separator that ends before position n - m + 1
    // (m = -start, and m = 1 counts as 0). Wide arithmetic: -start of the
    // smallest start does not fit in 64 bits.
    __int128 m = -static_cast<__int128>(start);
    if (m == 1) m = 0;
    const __int128 bound = static_cast<__int128>(text.size()) - m + 1;
    for (std::size_t i = 0; i + sep.size() <= text.size(); ++i) {
      if (static_cast<__int128>(i + sep.size()) > bound - 1) break;
      if (NaiveFind(text.substr(0, i + sep.size()), sep, i, ignoreCase) == i) p = i;
    }
  }
  return p == std::string_view::npos ? std::string() : std::string(text.substr(0, p));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider options(data, size);
  const auto start = options.ConsumeIntegral<std::int64_t>();
  const bool ignoreCase = options.ConsumeBool();
  const std::string rest = options.ConsumeRemainingBytesAsString();
  const std::vector<std::string_view> f = NulFields(rest, 3);
  const std::string_view text = f[0];

  // The cut is the reference's cut, and when it is not empty it stands in
  // the text between the two markers.
  const Text between = TextBetween(text, f[1], f[2], start, ignoreCase);
  FUZZ_CHECK(between == RefBetween(text, f[1], f[2], start, ignoreCase));
  FUZZ_CHECK(between.size() <= text.size());

  const Text before = TextBefore(text, f[1], start, ignoreCase);
  FUZZ_CHECK(before == RefBefore(text, f[1], start, ignoreCase));
  FUZZ_CHECK(text.starts_with(before));
  return 0;
}
