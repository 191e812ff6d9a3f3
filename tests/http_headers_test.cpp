#include <gtest/gtest.h>

#include <string>

#include "http/headers.h"

namespace {

const std::string kMobile =
    "User-Agent: Mozilla/5.0 (Linux; Android 6.0; Nexus 5 Build/MRA58N) AppleWebKit/537.36 (KHTML, like Gecko) "
    "Chrome/96.0.4664.45 Mobile Safari/537.36";

TEST(HeadersTest, NormalizeHeaderNames) {
  const struct {
    std::string in, out;
  } cases[] = {
      {kMobile, kMobile},
      {"accept-language: zh-cn", "Accept-Language: zh-cn"},
      {"ACCEPT: x", "ACCEPT: x"},
      {"x-a-b: lower-case value: kept", "X-A-B: lower-case value: kept"},
      {"no colon\r\nalso none", ""},
      {"", ""},
      {"a: 1\r\n", "A: 1"},
      {"a: 1\r\nbad line\r\nb: 2", "A: 1\r\nB: 2"},
      {"x--y: 1", "X--Y: 1"},
      {"-x-: 1", "-X-: 1"},
      {"my header : v", "My header : v"},
      {"\xe4-a: 1", "\xe4-A: 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(NormalizeHeaderNames(c.in), c.out) << c.in;
}

TEST(HeadersTest, CapitalizeFirstAndTextAfterColon) {
  EXPECT_EQ(CapitalizeFirst(""), "");
  EXPECT_EQ(CapitalizeFirst("ab-c"), "Ab-c");
  EXPECT_EQ(CapitalizeFirst("1a"), "1a");
  EXPECT_EQ(TextAfterColon("no colon"), "");
  EXPECT_EQ(TextAfterColon("A:  b \t"), "b");
  EXPECT_EQ(TextAfterColon("A: b\r\nC: d"), "b\r\nC: d");
}

TEST(HeadersTest, ChooseUserAgent) {
  const struct {
    std::string block, agent;
  } cases[] = {
      {"", std::string(kDefaultUserAgent)},
      {"Accept: */*", std::string(kDefaultUserAgent)},
      {kMobile, kMobile.substr(12)},
      {"Accept: */*\r\nUser-Agent:  x/1 \r\nB: c", "x/1"},
      // Blank value: the trimmed text after the block's first colon.
      {"User-Agent:   ", ""},
      {"Accept: a\r\nUser-Agent: ", "a\r\nUser-Agent:"},
      // Other capitals are not found as written.
      {"user-agent: low", "low"},
      {"USER-AGENT: up\r\nX: y", "up\r\nX: y"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChooseUserAgent(c.block), c.agent) << c.block;
}

TEST(HeadersTest, CompleteHeaders) {
  const std::string url = "http://127.0.0.1:8080/10.1000/x";
  const std::string defaults = "\r\nAccept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn";
  const struct {
    std::string block;
    int method;
    std::string out;
  } cases[] = {
      {"", 0, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn"},
      {"", 1,
       "Accept: */*\r\nReferer: " + url +
           "\r\nAccept-Language: zh-cn\r\nContent-Type: application/x-www-form-urlencoded"},
      {"", 9, "Accept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn"},
      {kMobile, 0, kMobile + defaults},
      {"X-Accept: 1", 0, "X-Accept: 1\r\nReferer: " + url + "\r\nAccept-Language: zh-cn"},
      {"accept: a\r\nREFERER: r\r\naccept-language: en", 0, "accept: a\r\nREFERER: r\r\naccept-language: en"},
      {"content-type: text/plain", 1,
       "content-type: text/plain\r\nAccept: */*\r\nReferer: " + url + "\r\nAccept-Language: zh-cn"},
  };
  for (const auto& c : cases) EXPECT_EQ(CompleteHeaders(c.block, url, c.method), c.out) << c.block;
  EXPECT_EQ(CompleteHeaders("Accept: a\r\nAccept-Language: b", "http://h/a\r\nX-Injected: 1\nc", 0),
            "Accept: a\r\nAccept-Language: b\r\nReferer: http://h/a%0D%0AX-Injected: 1%0Ac");
}

TEST(HeadersTest, AppendCookieHeader) {
  const struct {
    std::string block, cookies, out;
  } cases[] = {
      {"A: 1", "", "A: 1"},
      {"A: 1", "a=1; b=2", "A: 1\r\nCookie: a=1; b=2"},
      {"A: 1", "Cookie: a=1", "A: 1\r\nCookie: a=1"},
      {"A: 1", "cookie: a=1", "A: 1\r\nCookie: cookie: a=1"},
      {"", "a=1", "\r\nCookie: a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(AppendCookieHeader(c.block, c.cookies), c.out) << c.cookies;
}

}  // namespace
