#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "text/header_lines.h"

namespace {

// One rule for every "does this block have that header" of the program:
// the request layer's lines, a limit's Retry-After, a file's Content-Type.
TEST(HeaderLineValue, Table) {
  const struct {
    std::string block;
    const char* name;
    std::optional<std::string> value;
  } cases[] = {
      {"HTTP/1.1 429 Too Many\r\nRetry-After: 2\r\n\r\n", "Retry-After", "2"},
      {"HTTP/1.1 429 x\r\nretry-after \t:  2 \t\r\n", "Retry-After", "2"},
      {"HTTP/1.1 429 x\r\nRetry-After: 1\r\nRetry-After: 2\r\n", "Retry-After", "1"},  // the first one
      {"HTTP/1.1 200 OK\r\nContent-Type:text/html\r\n", "content-type", "text/html"},
      {"HTTP/1.1 200 OK\r\nX-Content-Type: text/html\r\n", "Content-Type", std::nullopt},
      {"X-Accept: 1", "Accept", std::nullopt},
      {"Accept-Language: zh-cn", "Accept", std::nullopt},
      {"User-Agent: a\nAccept: */*", "Accept", "*/*"},         // LF alone ends a line too
      {"User-Agent: a\rReferer: x", "Referer", "x"},            // and CR alone
      {"Referer:", "Referer", ""},
      {"Title: x\r\n Retry-After: 2", "Retry-After", std::nullopt},  // a continuation names nothing
      {"HTTP/1.1 200 OK", "HTTP/1.1 200 OK", std::nullopt},
      {"", "Accept", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.block + " / " + c.name);
    const std::optional<std::string_view> value = HeaderLineValue(c.block, c.name);
    ASSERT_EQ(value.has_value(), c.value.has_value());
    if (value) {
      EXPECT_EQ(*value, *c.value);
    }
  }
}

}  // namespace
