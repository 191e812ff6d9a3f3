#include <gtest/gtest.h>

#include <string>

#include "http/cookies.h"

namespace {

TEST(CookiesTest, CaptureCookies) {
  const struct {
    std::string headers, cookies;
  } cases[] = {
      {"", ""},
      {"HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n", ""},
      {"HTTP/1.1 200 OK\r\nSet-Cookie: theme=dark; path=/\r\nSet-Cookie: lang=en\r\n\r\n", "theme=dark; lang=en"},
      {"Set-Cookie: flag", "flag"},
      {"set-cookie: a=1\r\nSet-Cookie:a=1", ""},
      {"Set-Cookie: ; path=/\r\nSet-Cookie: a=1", "; a=1"},
      {"Set-Cookie:  sid = 42 ; HttpOnly", "sid = 42"},
  };
  for (const auto& c : cases) EXPECT_EQ(CaptureCookies(c.headers), c.cookies) << c.headers;
}

TEST(CookiesTest, MergeCookies) {
  const struct {
    std::string submitted, returned, merged;
  } cases[] = {
      {"a=1; b=2", "b=3", "b=3; a=1"},
      {"a=1; b=2", "b=deleted", "a=1"},
      {"a=1", "a=1; a=1", "a=1"},
      {"a=1", "a=2; a=3", "a=2; a=3"},
      {"x=1; x=2", "y=1", "y=1; x=1"},
      {"", "", ""},
      {"  a=1; ", "", "a=1"},
      {"a=1;", "b=2", "b=2; a=1"},
      {"", "=deleted", ""},
  };
  for (const auto& c : cases) {
    Text submitted = c.submitted;
    Text returned = c.returned;
    EXPECT_EQ(MergeCookies(&submitted, &returned), c.merged) << c.submitted << " + " << c.returned;
    EXPECT_EQ(submitted, c.merged);
  }
  Text returned = "b=3";
  EXPECT_EQ(MergeCookies(nullptr, &returned), "b=3");
}

TEST(CookiesTest, CookieNameAndHasCookieNamed) {
  EXPECT_EQ(CookieName(" a =1"), "a");
  EXPECT_EQ(CookieName("flag"), "flag");
  EXPECT_EQ(CookieName("=v"), "");
  EXPECT_EQ(CookieName("a=b=c"), "a");
  EXPECT_TRUE(HasCookieNamed({"x=1", "a=2"}, "a"));
  EXPECT_FALSE(HasCookieNamed({"A=1"}, "a"));
  EXPECT_FALSE(HasCookieNamed({}, ""));
}

}  // namespace
