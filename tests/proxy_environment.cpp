// The proxy variables of whoever runs the tests do not reach them: the
// requests of the tests go to servers of ours on the loopback, directly,
// unless a test routes them itself.
#include <gtest/gtest.h>

#include <stdlib.h>

namespace {

class ProxyEnvironment final : public ::testing::Environment {
 public:
  void SetUp() override {
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "DOI_HARVEST_PROXY"}) {
      ASSERT_EQ(::unsetenv(name), 0);
    }
  }
};

[[maybe_unused]] ::testing::Environment* const kProxyEnvironment =
    ::testing::AddGlobalTestEnvironment(new ProxyEnvironment);

}  // namespace
