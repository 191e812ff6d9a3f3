/*
 * Turns the argument list into a CommandLine and decides whether the window can reach a display.
 * ParseCommandLine walks the arguments once. A leading "collect" switches the mode, and collect's
 * flags and valued options are accepted only in that mode. In window mode Qt's own options are
 * passed over, and any other unknown dash argument yields a kUsageError line whose text
 * ReportUsageError prints. Collect's cross-option rules are checked after the walk.
 * HasGraphicalSession reads -display and -platform through the same Qt option table, falling back
 * to the environment that CurrentDisplayEnvironment captures.
 */
#include "app/batch/command_line.h"

#include <cstdlib>
#include <ostream>
#include <string_view>

#include "text/printable.h"

namespace {

// A command line refused for a usage error; its reporting is ReportUsageError.
CommandLine Refused(std::string error) {
  CommandLine line;
  line.mode = CommandMode::kUsageError;
  line.error = std::move(error);
  return line;
}

// Options that Qt's application object takes out of the command line
// itself (with one dash or two). Known here, so every other option can be
// refused before Qt is started.
constexpr std::string_view kQtOptionsWithValue[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "name", "title", "style", "stylesheet", "qmljsdebugger"};
// These flags take no value: "-reverse" is Qt's, but "-reverse=1" is not recognised and
// ParseCommandLine refuses it as an unknown option.
constexpr std::string_view kQtFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// How many arguments from args[i] on are one of Qt's options: 0 when
// args[i] is none; 1 or 2 (an option and its value) otherwise.
std::size_t QtOptionLength(const std::vector<std::string>& args, std::size_t i) {
  std::string_view arg = args[i];
  if (!arg.starts_with('-')) return 0;
  arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
  const std::size_t eq = arg.find('=');
  const std::string_view name = arg.substr(0, eq);
  for (std::string_view flag : kQtFlags) {
    if (name == flag && eq == std::string_view::npos) return 1;
  }
  for (std::string_view option : kQtOptionsWithValue) {
    if (name != option) continue;
    // A value after "=", or an option with nothing after it, makes one argument. Otherwise the
    // next argument is the value whatever it looks like, so {"-style", "--fresh"} gives 2.
    if (eq != std::string_view::npos || i + 1 >= args.size()) return 1;
    return 2;
  }
  return 0;
}

}  // namespace

const char* UsageText() {
  return "用法：doi-harvest [--mirror 主机] [文件...]\n"
         "      doi-harvest collect [DOI文件] [--extract 文件]... [--mirror 主机] [--out 文件夹]\n"
         "                          [--download] [--fresh | --retry-all] [--hold-after N]\n"
         "                          [--on-hold stop|wait] [--proxy 代理 | --no-proxy] [--print-links]\n"
         "      doi-harvest --help | --version\n"
         "\n"
         "不带命令时打开窗口，每个文件如同拖到窗口上一样读入。\n"
         "collect：读入 DOI 文件，逐行向镜像请求 DOI 的页面（对同一服务器的两次请求至少相隔 8 秒），\n"
         "  把 采集到的.txt、没采集到的.txt 和 采集结果.csv 写入文件夹（默认：程序所在的文件夹，\n"
         "  它是系统文件夹或不能写入时为当前文件夹）。每行的结果随即保存在 文件夹/doi-harvest.sqlite3 中；\n"
         "  再次运行同一命令（停止、崩溃之后）从每行停下的地方继续：已有确定结果的行（找到链接、\n"
         "  页面无下载按钮、页面链接无效、HTTP 404/410）不再请求，其余的行重新请求。\n"
         "--extract 文件  （collect）从任意文本（BibTeX、RIS、CSV、参考文献列表……）中找出每个 DOI，\n"
         "  按出现的顺序、每个一次，接在 DOI 文件的行之后；可以给多次。\n"
         "--out 文件夹  （collect）结果写入的文件夹，不存在时连同上级文件夹一起建立。\n"
         "--download  （collect）找到链接的行随即把 PDF 下载到 文件夹/pdf/，以 DOI 命名；\n"
         "  文件夹里已有的完整 PDF 不再下载。输出“保存 m 个 PDF，跳过 s 个，失败 f 个”。\n"
         "--fresh  （collect）先清空 文件夹/doi-harvest.sqlite3：每行都重新请求。\n"
         "--retry-all  （collect）连“页面无下载按钮”和 HTTP 404/410 的行也重新请求。\n"
         "--hold-after N  （collect）连续 N 行（或 N 个文件）因网络错误、代理错误、限流或人机验证失败时\n"
         "  停止，退出状态 3；0 表示从不停止；默认 5。\n"
         "--on-hold wait  （collect）遇到上述连续失败时不停止，而是等待后自动重试：依次等 5、10、20、40 分钟，\n"
         "  之后每次 60 分钟；有一行成功就从 5 分钟重新算起；Ctrl-C 停止。默认 stop。\n"
         "--mirror 主机  镜像的主机名或地址（带冒号的 IP 地址写在方括号里，如 [::1]），可带 :端口 和 https://，多个用逗号分隔；优先于环境变量\n"
         "  DOI_HARVEST_MIRROR，后者优先于保存的设置。\n"
         "--proxy 代理  （collect）页面和文件都经这个代理：http://、https:// 或 socks5h://主机:端口，\n"
         "  可带 用户名:密码@。优先于环境变量 DOI_HARVEST_PROXY（代理地址，或 none 表示不用代理），\n"
         "  后者优先于保存的设置；都没有时用环境变量 https_proxy、http_proxy、all_proxy 和 no_proxy。\n"
         "--no-proxy  （collect）不用任何代理，直接连接。\n"
         "--print-links  （collect）每找到一个链接就把它（完整的网址）写到标准输出，一行一个，以 LF 结尾，\n"
         "  便于用管道交给下载命令；这时标准输出只有链接，结束时的汇总改写到标准错误。\n"
         "退出状态：0 完成，1 输入、文件夹或写入失败，2 用法错误，3 连续失败而停止，\n"
         "  4 另一个 doi-harvest 正在使用该文件夹，5 本次结果未能保存，128+信号 被信号停止。\n";
}

int ReportUsageError(std::ostream& err, std::string_view what) {
  // One line: the whole usage would push the reason out of sight.
  constexpr std::string_view kFullStop = "。";
  // Drops one trailing "。" so it is not printed twice; only this local view is shortened.
  if (what.ends_with(kFullStop)) what.remove_suffix(kFullStop.size());
  err << "doi-harvest：" << what << kFullStop << kUsageHint << "\n";
  return kUsageErrorStatus;
}

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::size_t i = 0;
  // "collect" counts only as the first argument: {"a.txt", "collect"} opens the window with two
  // files.
  if (!args.empty() && args[0] == "collect") {
    line.mode = CommandMode::kCollect;
    i = 1;
  }
  bool optionsEnded = false;
  for (; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // After "--", an empty argument, one not starting with '-', and "-" itself are all taken as
    // files.
    if (optionsEnded || arg.empty() || arg[0] != '-' || arg == "-") {
      line.files.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // Ends parsing at once, whatever follows: {"collect", "--help", "--x"} gives kHelp, while an
    // unknown option placed before it is refused first.
    if (arg == "--help" || arg == "-h" || arg == "--version") {
      line.mode = arg == "--version" ? CommandMode::kVersion : CommandMode::kHelp;
      return line;
    }
    // These flags are recognised only after "collect"; in window mode they fall through and are
    // refused as unknown options.
    if (arg == "--fresh" && line.mode == CommandMode::kCollect) {
      line.fresh = true;
      continue;
    }
    if (arg == "--download" && line.mode == CommandMode::kCollect) {
      line.download = true;
      continue;
    }
    if (arg == "--retry-all" && line.mode == CommandMode::kCollect) {
      line.retryAll = true;
      continue;
    }
    if (arg == "--print-links" && line.mode == CommandMode::kCollect) {
      line.printLinks = true;
      continue;
    }
    if (arg == "--no-proxy" && line.mode == CommandMode::kCollect) {
      line.noProxy = true;
      continue;
    }
    if (line.mode == CommandMode::kWindow) {
      // In window mode Qt's options and their values are passed over and not taken as files:
      // {"-style", "fusion", "a.txt"} leaves files as {"a.txt"}.
      if (const std::size_t qt = QtOptionLength(args, i); qt > 0) {
        i += qt - 1;
        continue;
      }
    }
    std::string_view name = arg;
    std::optional<std::string> value;
    // Splits at the first '=': "--out=" gives an empty value without reading the next argument,
    // and "--fresh=1" ends up refused as unknown.
    if (const std::size_t eq = arg.find('='); eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      value = std::string(arg.substr(eq + 1));
    }
    // Only the option just read can be set, because holdAfter, extract and onHold start empty on
    // every pass, so each check below sees this argument alone. A repeated --mirror or --out keeps
    // the last value, and each --extract adds one file.
    std::optional<std::string>* target = nullptr;
    std::optional<std::string> holdAfter;
    std::optional<std::string> extract;
    std::optional<std::string> onHold;
    const bool collect = line.mode == CommandMode::kCollect;
    if (name == "--mirror") target = &line.mirror;
    if (name == "--out" && collect) target = &line.outDir;
    if (name == "--hold-after" && collect) target = &holdAfter;
    if (name == "--proxy" && collect) target = &line.proxy;
    if (name == "--extract" && collect) target = &extract;
    if (name == "--on-hold" && collect) target = &onHold;
    // The argument is shown as the terminal should see it: one line, no escape sequence.
    if (!target) return Refused("未知选项：" + PrintableText(arg));
    if (!value) {
      // The next argument is taken even when it starts with '-': "--out --fresh" sets outDir to
      // "--fresh".
      if (i + 1 >= args.size()) return Refused(std::string(name) + " 需要一个值");
      value = args[++i];
    }
    *target = std::move(value);
    if (extract) line.extract.push_back(std::move(*extract));
    if (onHold) {
      if (*onHold != "stop" && *onHold != "wait") {
        return Refused("--on-hold 需要 stop 或 wait，而不是“" + PrintableText(*onHold) + "”");
      }
      line.holdWaits = *onHold == "wait";
    }
    if (holdAfter) {
      const std::string& n = *holdAfter;
      // At most six digits are allowed, so std::stoi cannot overflow: "007" gives 7, while "",
      // "-1", "+5" and "1234567" are refused.
      const bool digits = !n.empty() && n.size() <= 6 && n.find_first_not_of("0123456789") == std::string::npos;
      if (!digits) return Refused("--hold-after 需要一个不小于 0 的整数，而不是“" + PrintableText(n) + "”");
      line.holdAfter = std::stoi(n);
    }
  }
  // These are checked after the walk, so the order of the options does not matter; window mode has
  // no such limits.
  if (line.mode == CommandMode::kCollect) {
    if (line.files.empty() && line.extract.empty()) return Refused("collect 需要一个 DOI 文件，或 --extract 文件");
    if (line.files.size() > 1) return Refused("collect 只接受一个 DOI 文件，而不是 " + std::to_string(line.files.size()) + " 个");
    if (line.fresh && line.retryAll) return Refused("--fresh 和 --retry-all 只能选一个");
    if (line.proxy && line.noProxy) return Refused("--proxy 和 --no-proxy 只能选一个");
  }
  return line;
}

DisplayEnvironment CurrentDisplayEnvironment() {
  const auto variable = [](const char* name) {
    const char* value = std::getenv(name);
    return std::string(value ? value : "");
  };
  return {.display = variable("DISPLAY"), .waylandDisplay = variable("WAYLAND_DISPLAY"),
          .platform = variable("QT_QPA_PLATFORM")};
}

namespace {

// The value of Qt's option name in args ("-name v", "--name v", "-name=v");
// nullopt when not given.
std::optional<std::string> QtOptionValue(const std::vector<std::string>& args, std::string_view name) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    // "--" stops the search, just as it ends the options in ParseCommandLine.
    if (args[i] == "--") break;
    const std::size_t length = QtOptionLength(args, i);
    if (length == 0) continue;
    std::string_view arg = args[i];
    arg.remove_prefix(arg.starts_with("--") ? 2 : 1);
    const std::size_t eq = arg.find('=');
    if (arg.substr(0, eq) == name) {
      // An option given last without a value is passed over and the search goes on, so the first
      // occurrence that has a value wins.
      if (eq != std::string_view::npos) return std::string(arg.substr(eq + 1));
      if (length == 2) return args[i + 1];
    }
    // Skips an option's value so it is not read as an option name: in {"-style", "-display"} the
    // second argument is a value.
    i += length - 1;
  }
  return std::nullopt;
}

}  // namespace

bool HasGraphicalSession(const std::vector<std::string>& args, const DisplayEnvironment& env) {
  // -display and -platform on the command line take precedence over the environment;
  // WAYLAND_DISPLAY has no command-line counterpart.
  const std::string display = QtOptionValue(args, "display").value_or(env.display);
  const std::string platforms = QtOptionValue(args, "platform").value_or(env.platform);
  if (platforms.empty()) return !display.empty() || !env.waylandDisplay.empty();
  // "wayland;xcb", each perhaps with ":options".
  for (std::size_t start = 0; start <= platforms.size();) {
    std::size_t end = platforms.find(';', start);
    if (end == std::string::npos) end = platforms.size();
    const std::string_view entry = std::string_view(platforms).substr(start, end - start);
    const std::string_view name = entry.substr(0, entry.find(':'));
    if (name == "xcb") {
      if (!display.empty()) return true;
    } else if (name.starts_with("wayland")) {
      if (!env.waylandDisplay.empty()) return true;
    } else if (!name.empty()) {
      return true;
    }
    start = end + 1;
  }
  // Reached when every named platform lacked its display, or when the list held only empty
  // entries, such as ";".
  return false;
}
