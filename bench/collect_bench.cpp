// The job: its own work per row besides the request and the wait, and how
// live the window stays while a request and a wait are under way.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/window/harvest_window.h"
#include "bench_app.h"
#include "gui/window.h"
#include "engine/collect.h"
#include "engine/job.h"
#include "runtime/delay.h"
#include "tests/mirror_server.h"

namespace {

// A mirror page of about 20 KiB with the download button near its end.
std::string Page() {
  std::string page = "<html><head><title>article</title></head><body>";
  while (page.size() < 20 * 1024) page += "<div class=\"ref\">A. Author, Some Journal 12 (2001) 345.<\\/div>\n";
  page += "<button onclick=\"location.href='https:\\/\\/files.example\\/10.1000\\/x.pdf?download=true'\">";
  return page + "</body></html>";
}

// 10,000 rows, an instant mirror (the page comes from memory) and waits
// that take no time: what is left is the job's own work.
void BM_CollectionRunOwnWorkPerRow(benchmark::State& state) {
  constexpr int kRows = 10000;
  const std::string page = Page();
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<JobRow> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) rows.push_back({.index = i, .row = HarvestRow("10.1000/journal." + std::to_string(i))});
    auto now = std::make_shared<std::chrono::steady_clock::time_point>();
    Job job({.mirrors = MirrorsOf({"127.0.0.1:1"})}, {},
            {.fetchPage =
                 [&](std::string_view, CancelToken&) {
                   return FetchedPage{.body = page, .headers = "HTTP/1.1 200 OK\r\n\r\n"};
                 },
             .clock = {.now = [now] { return *now; },
                       .waitUntil =
                           [now](CancelToken& token, std::chrono::steady_clock::time_point until) {
                             *now = until;
                             return !token.IsCancelled();
                           }}});
    job.Add(std::move(rows));
    job.Close();
    state.ResumeTiming();
    job.Start();
    const JobSummary summary = job.Wait();
    benchmark::DoNotOptimize(summary);
  }
  state.SetItemsProcessed(state.iterations() * kRows);
  state.counters["us_per_row"] = benchmark::Counter(
      static_cast<double>(state.iterations() * kRows), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_CollectionRunOwnWorkPerRow)->Unit(benchmark::kMillisecond);

// A 10 ms timer on the window's thread while the real window runs: each
// request is held 300 ms by the mirror and each pause lasts 300 ms (in place
// of 8 s). Reports how late the timer fired, 50th and 99th percentile.
void BM_WindowTimerLatenessDuringRun(benchmark::State& state) {
  App();
  constexpr int kRows = 4;
  std::map<std::string, MirrorPage> pages;
  for (int i = 0; i < kRows; ++i) pages["/10.1000/" + std::to_string(i)] = {.body = Page()};
  MirrorServer mirror(pages);
  mirror.SetDelay(std::chrono::milliseconds(300));

  std::vector<double> lateMs;
  for (auto _ : state) {
    HarvestWindow window;
    window.SetMirrorOption(mirror.host());
    window.SetRunSeams({.clock = {.now = {}, .waitUntil = [](CancelToken& token, std::chrono::steady_clock::time_point) {
                                    return Delay(token, 300);
                                  }}});
    LoadStartWindow(&window, [&window] { window.OnWindowCreated(); });
    TextList dois;
    for (int i = 0; i < kRows; ++i) dois.push_back("10.1000/" + std::to_string(i));
    AppendRows(window.list(), std::move(dois));

    QTimer timer;
    auto last = std::chrono::steady_clock::now();
    QObject::connect(&timer, &QTimer::timeout, [&] {
      const auto now = std::chrono::steady_clock::now();
      lateMs.push_back(std::chrono::duration<double, std::milli>(now - last).count() - 10.0);
      last = now;
    });
    timer.start(10);
    // The run goes on on its own thread; this thread runs the window's
    // message loop until it has ended.
    QEventLoop loop;
    QTimer done;
    QObject::connect(&done, &QTimer::timeout, [&] {
      if (!window.running()) loop.quit();
    });
    window.OnCollectLinks();
    done.start(50);
    loop.exec();
    timer.stop();
  }
  std::sort(lateMs.begin(), lateMs.end());
  const auto at = [&](double q) { return lateMs.empty() ? 0.0 : lateMs[static_cast<std::size_t>(q * (lateMs.size() - 1))]; };
  state.counters["late_p50_ms"] = at(0.50);
  state.counters["late_p99_ms"] = at(0.99);
  state.counters["late_max_ms"] = lateMs.empty() ? 0.0 : lateMs.back();
  state.counters["ticks"] = static_cast<double>(lateMs.size());
}
BENCHMARK(BM_WindowTimerLatenessDuringRun)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
