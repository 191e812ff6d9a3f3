/*
 * Turns job figures into the status bar's texts and keeps the time left counting down between
 * updates. The free functions build the texts. StatusPanel shows either an estimate before a job
 * or a job's progress. ShowJob remembers the last pacing figure and when it changed, so it can
 * subtract the time that has passed since.
 */
#include "app/window/status_panel.h"

#include <algorithm>
#include <string>

#include "app/window/window_text.h"

Text DurationInWords(std::chrono::seconds d) {
  // Negative durations clamp to 0, giving "0 秒". For example, 232 s is 0 hours, 3 minutes and 52
  // seconds, "3 分 52 秒"; 3720 s gives "1 小时 2 分".
  const long long total = std::max<long long>(0, d.count());
  const long long hours = total / 3600;
  const long long minutes = total / 60 % 60;
  const long long seconds = total % 60;
  // Past an hour the seconds say nothing.
  if (hours > 0) return ConcatTexts(std::to_string(hours), " 小时 ", std::to_string(minutes), " 分");
  if (minutes > 0) return ConcatTexts(std::to_string(minutes), " 分 ", std::to_string(seconds), " 秒");
  return ConcatTexts(std::to_string(seconds), " 秒");
}

Text CountsApart(const OutcomeCounts& c) {
  // Human checks are counted within limited, and network errors within errors, so each is shown
  // apart by subtraction: limited 3 with 1 human check shows 人机验证 1 and 限流 2.
  Text text = ConcatTexts("找到 ", std::to_string(c.found), "，无按钮 ", std::to_string(c.noButton), "，人机验证 ",
                          std::to_string(c.humanChecks), "，限流 ", std::to_string(c.limited - c.humanChecks),
                          "，网络错误 ", std::to_string(c.networkErrors), "，其他错误 ",
                          std::to_string(c.errors - c.networkErrors));
  if (c.notDoi > 0) text = ConcatTexts(std::move(text), "，不是 DOI ", std::to_string(c.notDoi));
  return text;
}

Text JobGlance(const JobProgress& p, std::chrono::seconds timeLeft) {
  // 找到 includes rows whose found answer was kept from before; 出错 adds limited to errors.
  Text text = ConcatTexts(std::to_string(RowsAnswered(p)), "/", std::to_string(p.rows), " 行 · 找到 ",
                          std::to_string(p.counts.found + p.kept[static_cast<std::size_t>(KeptReason::kFound)]),
                          " · 出错 ", std::to_string(p.counts.errors + p.counts.limited));
  if (p.download) text = ConcatTexts(std::move(text), " · PDF ", std::to_string(p.filesSaved + p.filesThere));
  return ConcatTexts(std::move(text), " · 剩余 ", DurationInWords(timeLeft));
}

StatusPanel::StatusPanel(QWidget* parent) : QLabel(parent) {
  setAccessibleName(QStringLiteral("采集进度"));
  setTextInteractionFlags(Qt::NoTextInteraction);
}

void StatusPanel::ShowEstimate(std::int64_t rows, std::int64_t toAsk) {
  // Resets the remembered figure, so the next ShowJob whose figure differs from -1 restarts its
  // countdown from that call.
  lastRule_ = std::chrono::seconds(-1);
  setToolTip(QString());
  if (rows <= 0) {
    clear();
    return;
  }
  if (toAsk <= 0) {
    setText(FromUtf8(ConcatTexts(std::to_string(rows), " 行，没有未完成的行")));
    return;
  }
  setText(FromUtf8(ConcatTexts(std::to_string(rows), " 行，预计 ", DurationInWords(EstimateJobTime(toAsk, false)))));
  setToolTip(QStringLiteral("采链接按每台服务器两次请求至少相隔 8 秒估计"));
}

void StatusPanel::ShowJob(const JobProgress& progress) {
  const std::chrono::seconds rule = TimeLeft(progress);
  const auto now = std::chrono::steady_clock::now();
  // The countdown restarts only when the figure changes. With 128 s unchanged over calls 5 s
  // apart, the second call shows 123 s.
  if (rule != lastRule_) {
    lastRule_ = rule;
    ruleSince_ = now;
  }
  const auto passed = std::chrono::duration_cast<std::chrono::seconds>(now - ruleSince_);
  // Floored at 0, so a figure outrun by slow updates never shows as negative.
  setText(FromUtf8(JobGlance(progress, std::max(std::chrono::seconds(0), rule - passed))));
  Text tip = CountsApart(progress.counts);
  if (progress.download) {
    tip = ConcatTexts(std::move(tip), "\n保存 ", std::to_string(progress.filesSaved), " 个 PDF，已存在 ",
                      std::to_string(progress.filesThere), " 个，失败 ", std::to_string(progress.filesFailed), " 个");
  }
  setToolTip(FromUtf8(tip));
}
