// The DOI rules over lists and texts of the size real jobs have, each beside
// a plain standard-library baseline doing the same kind of work, so the
// price of the rule shows in one run (run interleaved).
//   RepeatedRows on a million rows   | a set of the raw lines (the byte-for-byte rule it replaced)
//   ExtractDois on 16 MiB of BibTeX  | std::string_view::find of every "10." and a copy to the next blank
#include <benchmark/benchmark.h>

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/doi.h"
#include "domain/harvest_list.h"
#include "domain/doi_import.h"

namespace {

constexpr int kRows = 1'000'000;

// A million lines as lists have them: most a bare DOI, some with a prefix
// or blanks, one in ten repeating an earlier one in other letter case.
const HarvestList& Rows() {
  static const HarvestList list = [] {
    HarvestList rows;
    TextList lines;
    lines.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
      // One in ten names the DOI of row i / 2 again, in capitals.
      const int of = i % 10 == 9 ? i / 2 : i;
      std::string doi = "10." + std::to_string(1000 + of % 7000) + (of == i ? "/j.Example." : "/J.EXAMPLE.") +
                        std::to_string(static_cast<long long>(of) * 7919 % 900001);
      if (i % 17 == 0) doi = "https://doi.org/" + doi;
      if (i % 13 == 0) doi = " doi: " + doi + " ";
      lines.push_back(std::move(doi));
    }
    AppendRows(rows, std::move(lines));
    return rows;
  }();
  return list;
}

void BM_RepeatedRows(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(RepeatedRows(Rows()));
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_RepeatedRows)->Unit(benchmark::kMillisecond);

void BM_Baseline_RawLineSet(benchmark::State& state) {
  for (auto _ : state) {
    std::unordered_set<std::string_view> seen;
    seen.reserve(Rows().rows.size());
    std::vector<int> repeated;
    for (std::size_t row = 0; row < Rows().rows.size(); ++row) {
      if (!seen.insert(Rows().rows[row].doi()).second) repeated.push_back(static_cast<int>(row));
    }
    benchmark::DoNotOptimize(repeated);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_Baseline_RawLineSet)->Unit(benchmark::kMillisecond);

// 16 MiB of BibTeX entries, each with a doi field, a doi.org URL and prose.
const std::string& Bibtex() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (16u << 20); ++i) {
      const std::string doi = "10." + std::to_string(1000 + i % 9000) + "/abc." + std::to_string(i);
      t += "@article{key" + std::to_string(i) + ",\n  title = {A study of things, version 10.2 and more},\n"
           "  doi = {" + doi + "},\n  url = {https://doi.org/" + doi + "},\n  year = {2020}\n}\n\n";
    }
    return t;
  }();
  return text;
}

void BM_ExtractDois(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(ExtractDois(Bibtex()));
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(Bibtex().size()));
}
BENCHMARK(BM_ExtractDois)->Unit(benchmark::kMillisecond);

void BM_Baseline_FindAndCopy(benchmark::State& state) {
  const std::string_view text = Bibtex();
  for (auto _ : state) {
    std::vector<std::string> found;
    for (std::size_t at = text.find("10."); at != std::string_view::npos; at = text.find("10.", at + 1)) {
      const std::size_t end = text.find_first_of(" \t\r\n\"'}", at);
      found.emplace_back(text.substr(at, end - at));
    }
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text.size()));
}
BENCHMARK(BM_Baseline_FindAndCopy)->Unit(benchmark::kMillisecond);

}  // namespace
