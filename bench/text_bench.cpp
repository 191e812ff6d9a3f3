// Text operations beside a standard-library or libc baseline doing the same
// work, so the ratio shows in one run.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <string_view>

#include "runtime/text.h"

namespace {

// 1 << 20 = 1,048,576 bytes; the page benchmarks report this many bytes per iteration as their
// throughput.
constexpr std::size_t kPageBytes = 1 << 20;
const char kMarker[] = "onclick=\"location.href='";
// The marker in upper case: strcasestr matching it against the lower-case page does the same
// case-ignoring search as FindText with Arg(1).
const char kMarkerUpper[] = "ONCLICK=\"LOCATION.HREF='";

// A page of ordinary markup, with the marker near its end.
const std::string& Page() {
  // Built once, on the first call, through a function-local static, so no timed iteration pays for
  // it. The filler repeats while it stays 200 bytes under the size, the marker and link follow,
  // and resize pads with spaces to exactly kPageBytes.
  static const std::string page = [] {
    std::string p;
    // Each filler line holds "onclick" followed by a space, a partial match of the marker, so
    // searches meet near-misses all through the page.
    const std::string filler = "<div class=\"row\"><a href=\"/x/10.1000/abc\">Link</a> onclick text</div>\n";
    while (p.size() + filler.size() < kPageBytes - 200) p += filler;
    p += kMarker;
    p += "https://host.example/files/10.1000/abc.pdf?download=true'";
    p.resize(kPageBytes, ' ');
    return p;
  }();
  return page;
}

const std::string& BackslashPage() {
  static const std::string page = [] {
    std::string p;
    // In the page each escaped backslash here is one literal backslash byte. The loop stops before
    // passing kPageBytes, so the page is slightly under 1 MiB, though throughput still counts
    // kPageBytes.
    const std::string filler = "<a onclick=\\\"location.href=\\'https:\\/\\/h\\/f.pdf\\'\\\">x<\\/a>\n";
    while (p.size() + filler.size() < kPageBytes) p += filler;
    return p;
  }();
  return page;
}

void BM_FindText(benchmark::State& state) {
  // state.range(0) is the registered Arg: 0 searches with case, 1 ignores it.
  const bool ignoreCase = state.range(0) != 0;
  for (auto _ : state) benchmark::DoNotOptimize(FindText(Page(), kMarker, std::nullopt, ignoreCase));
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_FindText)->Arg(0)->Arg(1);

void BM_Baseline_StringViewFind(benchmark::State& state) {
  const std::string_view page = Page();
  for (auto _ : state) benchmark::DoNotOptimize(page.find(kMarker));
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_Baseline_StringViewFind);

void BM_Baseline_Memmem(benchmark::State& state) {
  for (auto _ : state) {
    // sizeof kMarker - 1 leaves out the terminating NUL, so memmem seeks only the marker's
    // characters.
    benchmark::DoNotOptimize(memmem(Page().data(), Page().size(), kMarker, sizeof kMarker - 1));
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_Baseline_Memmem);

void BM_Baseline_Strcasestr(benchmark::State& state) {
  // strcasestr needs a NUL-terminated string, hence c_str.
  for (auto _ : state) benchmark::DoNotOptimize(strcasestr(Page().c_str(), kMarkerUpper));
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_Baseline_Strcasestr);

void BM_FindTextBackwardFar(benchmark::State& state) {
  const bool ignoreCase = state.range(0) != 0;
  // Page() holds no "needle", so the only match is at offset 0 and a backward search crosses the
  // whole page. The copy is made outside the timed loop; throughput counts its kPageBytes + 6
  // bytes.
  const std::string page = "needle" + Page();
  for (auto _ : state) benchmark::DoNotOptimize(FindTextBackward(page, "needle", std::nullopt, ignoreCase));
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_FindTextBackwardFar)->Arg(0)->Arg(1);

void BM_Baseline_StringViewRfind(benchmark::State& state) {
  const std::string page = "needle" + Page();
  const std::string_view view = page;
  for (auto _ : state) benchmark::DoNotOptimize(view.rfind("needle"));
  state.SetBytesProcessed(state.iterations() * page.size());
}
BENCHMARK(BM_Baseline_StringViewRfind);

void BM_ReplaceText_RemoveBackslashes(benchmark::State& state) {
  // Here a nonzero Arg turns case sensitivity on, unlike BM_FindText, where nonzero ignores case.
  const bool caseSensitive = state.range(0) != 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(ReplaceText(BackslashPage(), "\\", {.caseSensitive = caseSensitive}));
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_ReplaceText_RemoveBackslashes)->Arg(0)->Arg(1);

void BM_Baseline_CopyLoopRemoveBackslashes(benchmark::State& state) {
  const std::string& page = BackslashPage();
  for (auto _ : state) {
    std::string out;  // reserved once per pass, like the replacement's own buffer
    // The output is never longer than the page, so after this reserve push_back never reallocates.
    out.reserve(page.size());
    for (char c : page) {
      if (c != '\\') out.push_back(c);
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(state.iterations() * kPageBytes);
}
BENCHMARK(BM_Baseline_CopyLoopRemoveBackslashes);

const std::string& MillionLines() {
  // Each line is "10.1000/journal." (16 bytes), a 7-digit number from 1000000 to 1999999, and CR
  // LF: 25 bytes, 25,000,000 in all, ending with CR LF.
  static const std::string text = [] {
    std::string t;
    for (int i = 0; i < 1000000; ++i) {
      t += "10.1000/journal.";
      t += std::to_string(1000000 + i);
      t += "\r\n";
    }
    return t;
  }();
  return text;
}

void BM_SplitText_MillionLines(benchmark::State& state) {
  // Builds the static text before the loop, so the first timed iteration does not include its
  // construction.
  MillionLines();
  for (auto _ : state) benchmark::DoNotOptimize(SplitText(MillionLines(), "\r\n"));
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_SplitText_MillionLines)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Baseline_SplitByFind(benchmark::State& state) {
  const std::string_view text = MillionLines();
  for (auto _ : state) {
    std::vector<std::string> pieces;
    std::size_t from = 0;
    // Because the text ends with CR LF, the loop ends when from reaches the end, giving exactly
    // 1,000,000 pieces and no empty last one.
    while (from < text.size()) {
      const std::size_t at = text.find("\r\n", from);
      if (at == std::string_view::npos) {
        pieces.emplace_back(text.substr(from));
        break;
      }
      pieces.emplace_back(text.substr(from, at - from));
      // Skips the two separator bytes.
      from = at + 2;
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_Baseline_SplitByFind)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_ConcatTexts_MillionAppends(benchmark::State& state) {
  const std::string entry = "https://host.example/files/10.1000/abc.pdf";
  for (auto _ : state) {
    Text acc;
    // The accumulator is moved into each call and reassigned from its result. Each step adds CR LF
    // plus the 42-byte entry, 44,000,000 bytes in all, starting with CR LF.
    for (int i = 0; i < 1000000; ++i) acc = ConcatTexts(std::move(acc), "\r\n", entry);
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_ConcatTexts_MillionAppends)->Unit(benchmark::kMillisecond)->MinTime(2);

void BM_Baseline_StringAppend(benchmark::State& state) {
  const std::string entry = "https://host.example/files/10.1000/abc.pdf";
  for (auto _ : state) {
    std::string acc;
    for (int i = 0; i < 1000000; ++i) {
      // The same two appends per step as ConcatTexts, for a like-for-like comparison.
      acc += "\r\n";
      acc += entry;
    }
    benchmark::DoNotOptimize(acc);
  }
  state.SetItemsProcessed(state.iterations() * 1000000);
}
BENCHMARK(BM_Baseline_StringAppend)->Unit(benchmark::kMillisecond)->MinTime(2);

}  // namespace
