/*
 * Tests SystemErrorText: common errno values map to distinct texts with no ASCII letters, the same
 * through std::error_code in the generic or system category, and other codes fall back to the C
 * library's or the category's message.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <set>
#include <string>
#include <system_error>

#include "runtime/system_error.h"

namespace {

// English C-library texts always contain letters, so a text without any shows it is not the C
// locale's.
bool HasAsciiLetter(const std::string& text) {
  for (const char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  }
  return false;
}

// The common reasons are ours, in Chinese, one text for each; the test runs
// in the C locale, where the C library's texts are English.
TEST(SystemErrorText, CommonReasonsAreChinese) {
  const int common[] = {ENOENT, EACCES,    EPERM,        EISDIR,     ENOTDIR,      ENOSPC,       EDQUOT,     EROFS,
                        EMFILE, EIO,       EFBIG,        ETIMEDOUT,  ECONNREFUSED, ECONNRESET,   EHOSTUNREACH, ENETUNREACH};
  std::set<std::string> texts;
  for (const int err : common) {
    const std::string text = SystemErrorText(err);
    SCOPED_TRACE(err);
    EXPECT_FALSE(text.empty());
    EXPECT_FALSE(HasAsciiLetter(text)) << text;
    EXPECT_EQ(SystemErrorText(std::error_code(err, std::generic_category())), text);
    EXPECT_EQ(SystemErrorText(std::error_code(err, std::system_category())), text);
    texts.insert(text);
  }
  // The set only matches the array's size if no two errno values share a text.
  EXPECT_EQ(texts.size(), std::size(common));
  EXPECT_EQ(SystemErrorText(ENOENT), "没有那个文件或目录");
  EXPECT_EQ(SystemErrorText(ENOSPC), "磁盘空间不足");
}

TEST(SystemErrorText, OthersAreTheCLibrarys) {
  EXPECT_EQ(SystemErrorText(EBADF), "Bad file descriptor");
  EXPECT_EQ(SystemErrorText(std::make_error_code(std::errc::bad_file_descriptor)), "Bad file descriptor");
  // A code outside the errno categories gives its own category's message.
  EXPECT_EQ(SystemErrorText(std::make_error_code(std::future_errc::no_state)),
            std::make_error_code(std::future_errc::no_state).message());
}

}  // namespace
