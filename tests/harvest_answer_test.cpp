// A row's result only gets better: each answer against each result a row
// may hold, and what the row then says.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "domain/answer.h"
#include "domain/row_cells.h"

namespace {

using namespace std::chrono_literals;

struct Answer {
  OutcomeKind kind;
  const char* reason;
  int status = 0;
  const char* link = "";
};

const Answer kFoundL1{OutcomeKind::kFound, "找到链接", 200, "https://f/1.pdf"};
const Answer kFoundL2{OutcomeKind::kFound, "找到链接", 200, "https://f/2.pdf"};
const Answer kNoButton{OutcomeKind::kNoButton, "页面无下载按钮", 200};
const Answer kGone404{OutcomeKind::kHttpError, "HTTP 错误 404 Not Found", 404};
const Answer kGone410{OutcomeKind::kHttpError, "HTTP 错误 410 Gone", 410};
const Answer kServer500{OutcomeKind::kHttpError, "HTTP 错误 500", 500};
const Answer kNetwork{OutcomeKind::kNetworkError, "网络错误：超时"};
const Answer kProxy{OutcomeKind::kProxyError, "代理错误：无法连接代理服务器"};
const Answer kLimit{OutcomeKind::kLimited, "镜像限流", 429};
const Answer kCheck{OutcomeKind::kHumanCheck, "疑似人机验证", 403};
const Answer kStopped{OutcomeKind::kStopped, "已停止"};

RowOutcome OutcomeOf(const Answer& answer, std::chrono::system_clock::time_point at) {
  return {.kind = answer.kind, .reason = answer.reason, .host = "m:80", .requestedAt = at, .status = answer.status};
}

HarvestRow RowWith(const std::optional<Answer>& result) {
  HarvestRow row("10.1000/x");
  if (result) TakePageAnswer(row, result->link, OutcomeOf(*result, std::chrono::system_clock::time_point(1h)));
  return row;
}

TEST(AnswerTest, AResultOnlyGetsBetter) {
  struct Case {
    const char* name;
    std::optional<Answer> before;
    Answer answer;
    Answer after;          // the row's result then
    const char* last;      // its last attempt: "" when the answer became the result
  };
  const Case cases[] = {
      {"a passing failure leaves a link", kFoundL1, kProxy, kFoundL1, "代理错误：无法连接代理服务器"},
      {"so does a 404", kFoundL1, kGone404, kFoundL1, "HTTP 错误 404 Not Found"},
      {"so does a stop", kFoundL1, kStopped, kFoundL1, "已停止"},
      {"a new link replaces the old", kFoundL1, kFoundL2, kFoundL2, ""},
      {"a link replaces a definite no", kNoButton, kFoundL1, kFoundL1, ""},
      {"a definite no replaces another", kNoButton, kGone410, kGone410, ""},
      {"a passing failure leaves a 404", kGone404, kNetwork, kGone404, "网络错误：超时"},
      {"a limit leaves no button", kNoButton, kLimit, kNoButton, "镜像限流"},
      {"a passing failure replaces another", kNetwork, kServer500, kServer500, ""},
      {"a human check replaces a stop", kStopped, kCheck, kCheck, ""},
      {"a 404 replaces a passing failure", kServer500, kGone404, kGone404, ""},
      {"anything replaces nothing asked", std::nullopt, kStopped, kStopped, ""},
  };
  const auto at = std::chrono::system_clock::time_point(2h);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HarvestRow row = RowWith(c.before);
    const std::uint32_t before = row.attempts();
    const bool taken = TakePageAnswer(row, c.answer.link, OutcomeOf(c.answer, at));
    EXPECT_EQ(taken, std::string(c.last).empty());
    EXPECT_EQ(row.kind(), c.after.kind);
    EXPECT_EQ(row.reason(), c.after.reason);
    EXPECT_EQ(row.status(), c.after.status);
    EXPECT_EQ(row.link(), c.after.link);
    EXPECT_EQ(row.lastReason(), c.last);
    EXPECT_EQ(row.attempts(), before + 1);
    // The result ranks no lower than before.
    if (c.before) {
      EXPECT_GE(RankOfRow(row), RankOf(c.before->kind, c.before->status));
    }
  }
}

// A link a row holds is a result however it came; a row marked found
// without its link has nothing to stand on.
TEST(AnswerTest, ALinkIsAResultAndAFoundRowWithoutOneIsNot) {
  HarvestRow legacy("10.1000/x");
  legacy.SetLink("https://f/old.pdf");
  EXPECT_FALSE(TakePageAnswer(legacy, "", OutcomeOf(kNoButton, {})));
  EXPECT_EQ(legacy.link(), "https://f/old.pdf");

  HarvestRow damaged("10.1000/x");
  damaged.SetOutcome(OutcomeOf(kFoundL1, {}));
  EXPECT_TRUE(TakePageAnswer(damaged, "", OutcomeOf(kNetwork, {})));
  EXPECT_EQ(damaged.kind(), OutcomeKind::kNetworkError);

  // An answer taken from an earlier row of the same DOI asked nothing.
  HarvestRow copy("10.1000/x");
  TakePageAnswer(copy, kFoundL1.link, OutcomeOf(kFoundL1, {}), 0);
  EXPECT_EQ(copy.attempts(), 0u);
  EXPECT_EQ(copy.link(), kFoundL1.link);
}

// The 说明 says the best answer and, after it, a last attempt that gave less.
TEST(AnswerTest, TheDescriptionSaysTheResultAndALastAttemptThatGaveLess) {
  const char* saved = std::getenv("TZ");
  const std::string savedTz = saved ? saved : "";
  setenv("TZ", "UTC0", 1);
  tzset();
  const auto day = std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::year{2026} / 12 / 14});
  HarvestRow row = RowWith(kFoundL1);
  EXPECT_EQ(RowCellText(row, kOutcomeColumn, false, day), "找到链接（m:80）");
  TakePageAnswer(row, "", OutcomeOf(kProxy, day + 12h + 3min));
  EXPECT_EQ(RowCellText(row, kOutcomeColumn, false, day + 13h),
            "找到链接（m:80）；最近一次：代理错误：无法连接代理服务器（12:03）");
  // Seen another day, the attempt's date is shown too.
  EXPECT_EQ(RowDescription(row, day + 36h), "找到链接（m:80）；最近一次：代理错误：无法连接代理服务器（12-14 12:03）");
  // A later answer that becomes the result ends the note.
  TakePageAnswer(row, kFoundL2.link, OutcomeOf(kFoundL2, day + 14h));
  EXPECT_EQ(RowDescription(row, day + 14h), "找到链接（m:80）");
  EXPECT_EQ(RowCellText(row, kLinkColumn, true), "正在获取中");
  EXPECT_EQ(RowCellText(row, kLinkColumn, false), kFoundL2.link);
  if (saved) {
    setenv("TZ", savedTz.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

}  // namespace
