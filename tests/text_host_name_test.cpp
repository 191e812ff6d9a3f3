/*
 * Checks IsHostName against names that should pass (dotted, numeric, with underscores, inner
 * hyphens or capitals) and names that should not.
 */
#include <gtest/gtest.h>

#include "text/host_name.h"

namespace {

TEST(HostName, Table) {
  struct Case {
    const char* name;
    bool want;
  };
  // Empty names, control bytes, CR LF, bytes from 0x80 up, brackets, ports and user parts are all
  // refused.
  const Case cases[] = {
      {"mirror.example.org", true}, {"127.0.0.1", true},  {"my_host.example", true}, {"a-b", true},
      {"MIRROR", true},             {"", false},          {".example", false},       {"-x", false},
      {"a b", false},               {"a/b", false},       {"a:80", false},           {"user@h", false},
      {"h\r\nX: y", false},         {"[::1]", false},     {"h\x01", false},          {"h\xc3\xa9", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsHostName(c.name), c.want) << c.name;
}

}  // namespace
