#include "http/headers.h"

#include "text/markers.h"

namespace {

// Whether the block has the header: name with its colon anywhere in it,
// ASCII case ignored ("X-Accept: 1" has an Accept header).
bool Mentions(std::string_view block, std::string_view nameWithColon) {
  return FindText(block, nameWithColon, std::nullopt, true) != kNotFound;
}

}  // namespace

Text NormalizeHeaderNames(std::string_view block) {
  TextList lines;
  for (const Text& line : SplitText(block, "\r\n")) {
    const std::int64_t colon = FindText(line, ":");
    if (colon == kNotFound) continue;
    // Words between dashes, empty ones included, so the name keeps its length.
    const std::string_view name = std::string_view(line).substr(0, static_cast<std::size_t>(colon - 1));
    Text out;
    std::size_t wordStart = 0;
    while (true) {
      const std::size_t dash = name.find('-', wordStart);
      const std::size_t wordEnd = dash == std::string_view::npos ? name.size() : dash;
      out.append(CapitalizeFirst(name.substr(wordStart, wordEnd - wordStart)));
      if (dash == std::string_view::npos) break;
      out.push_back('-');
      wordStart = dash + 1;
    }
    out.append(std::string_view(line).substr(static_cast<std::size_t>(colon - 1)));
    lines.push_back(std::move(out));
  }
  return JoinTexts(lines, "\r\n");
}

Text CapitalizeFirst(std::string_view word) {
  if (word.empty()) return "";
  return ConcatTexts(ToUpper(LeftText(word, 1)), MidText(word, 2, TextLength(word)));
}

Text TextAfterColon(std::string_view text) {
  const std::int64_t colon = FindText(text, ":");
  if (colon == kNotFound) return "";
  return TrimBlanks(RightText(text, TextLength(text) - colon));
}

Text ChooseUserAgent(std::string_view block) {
  if (!Mentions(block, "User-Agent:")) return Text(kDefaultUserAgent);
  // The added CR LF lets a User-Agent line that ends the block be found.
  const Text agent = TrimBlanks(TextBetween(ConcatTexts(block, "\r\n"), "User-Agent:", "\r\n"));
  if (!agent.empty()) return agent;
  return TextAfterColon(block);
}

Text CompleteHeaders(std::string_view block, std::string_view url, std::int32_t method) {
  Text out = block.empty() ? Text("Accept: */*") : Text(block);
  const auto missing = [&out](std::string_view name) { return !Mentions(out, name); };
  if (missing("Accept:")) out = ConcatTexts(std::move(out), "\r\nAccept: */*");
  // CR and LF of the URL are written as on the request line, so that they
  // cannot end the Referer line and start a header of their own.
  if (missing("Referer:")) {
    const Text referer = ReplaceText(ReplaceText(url, "\r", {.replacement = "%0D"}), "\n", {.replacement = "%0A"});
    out = ConcatTexts(std::move(out), "\r\nReferer: ", referer);
  }
  if (missing("Accept-Language:")) out = ConcatTexts(std::move(out), "\r\nAccept-Language: zh-cn");
  if (method == 1 && missing("Content-Type:")) {
    out = ConcatTexts(std::move(out), "\r\nContent-Type: application/x-www-form-urlencoded");
  }
  return out;
}

Text AppendCookieHeader(std::string_view block, std::string_view cookies) {
  if (cookies.empty()) return Text(block);
  if (FindText(cookies, "Cookie:") == kNotFound) return ConcatTexts(block, "\r\nCookie: ", cookies);
  return ConcatTexts(block, "\r\n", cookies);
}
