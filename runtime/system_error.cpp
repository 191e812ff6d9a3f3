#include "runtime/system_error.h"

#include <cerrno>
#include <cstring>

namespace {

const char* OurText(int err) {
  switch (err) {
    case ENOENT:
      return "没有那个文件或目录";
    case EACCES:
      return "权限不够";
    case EPERM:
      return "不允许的操作";
    case EISDIR:
      return "是一个目录";
    case ENOTDIR:
      return "不是目录";
    case ENOSPC:
      return "磁盘空间不足";
    case EDQUOT:
      return "超出磁盘配额";
    case EROFS:
      return "只读文件系统";
    case EMFILE:
      return "打开的文件过多";
    case EIO:
      return "输入/输出错误";
    case EFBIG:
      return "文件过大";
    case ETIMEDOUT:
      return "连接超时";
    case ECONNREFUSED:
      return "连接被拒绝";
    case ECONNRESET:
      return "连接被对方重置";
    case EHOSTUNREACH:
      return "无法访问主机";
    case ENETUNREACH:
      return "网络不可达";
    case ENOMEM:
      return "内存不足";
    case EAGAIN:
      return "资源暂时不可用";
    default:
      return nullptr;
  }
}

}  // namespace

std::string SystemErrorText(int err) {
  if (const char* text = OurText(err)) return text;
  char buffer[256];
  // The GNU strerror_r: the text may be a static string instead of buffer;
  // it is in the language of the locale set with setlocale (LC_MESSAGES).
  return strerror_r(err, buffer, sizeof buffer);
}

std::string SystemErrorText(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return SystemErrorText(error.value());
  }
  return error.message();
}
