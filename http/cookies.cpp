#include "http/cookies.h"

#include <vector>

#include "text/duplicates.h"
#include "text/markers.h"

namespace {
// Trimmed; a trailing ";" gets a space so that it splits like a separator.
void TidyCookieString(Text& cookies) {
  cookies = TrimBlanks(cookies);
  if (cookies.ends_with(';')) cookies.push_back(' ');
}

bool IsDeleted(std::string_view item) {
  return TextLength(item) >= 8 && RightText(item, 8) == "=deleted";
}
}  // namespace

Text CaptureCookies(std::string_view responseHeaders) {
  TextList items;
  for (const Text& line : SplitText(responseHeaders, "\r\n")) {
    if (!TextEquals(TextBefore(line, ": "), "Set-Cookie")) continue;
    Text item;
    if (FindText(line, ";") != kNotFound) {
      item = TrimBlanks(TextBetween(line, "Set-Cookie:", ";"));
    } else {
      // An explicit "" (not a null view) for the removed text.
      item = TrimBlanks(ReplaceText(line, "Set-Cookie:", {.replacement = "", .caseSensitive = false}));
    }
    items.push_back(std::move(item));
  }
  return JoinTexts(items, "; ");
}

Text MergeCookies(Text* submitCookies, Text* returnedCookies) {
  Text submitScratch;
  Text returnedScratch;
  Text& submitted = submitCookies ? *submitCookies : submitScratch;
  Text& returned = returnedCookies ? *returnedCookies : returnedScratch;
  TidyCookieString(submitted);
  TidyCookieString(returned);

  const TextList submittedItems = SplitText(submitted, "; ");
  TextList items = SplitText(returned, "; ");
  for (const Text& item : submittedItems) {
    // items grows as we go: an earlier submitted item hides a later one of its name.
    if (!HasCookieNamed(items, CookieName(item))) items.push_back(item);
  }

  std::vector<std::string_view> kept;
  for (const Text& item : items) {
    if (!IsDeleted(item)) kept.push_back(item);
  }
  submitted = RemoveDuplicates(JoinTexts(kept, "; "), "; ", true);
  return submitted;
}

Text CookieName(std::string_view item) {
  const std::int64_t eq = FindText(item, "=");
  return TrimBlanks(eq == kNotFound ? item : LeftText(item, eq - 1));
}

bool HasCookieNamed(const TextList& items, std::string_view name) {
  for (const Text& item : items) {
    if (TextEquals(CookieName(item), name)) return true;
  }
  return false;
}
