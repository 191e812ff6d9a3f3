// Start-up and shutdown of DOI Harvest.
#include <malloc.h>

#include <clocale>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>
#include <QStandardPaths>
#include <QThread>

#include "app/batch/batch.h"
#include "app/batch/command_line.h"
#include "app/window/harvest_window.h"
#include "app/window/instance.h"
#include "app/batch/stop_signals.h"
#include "gui/window.h"
#include "engine/collect.h"
#include "domain/mirror.h"
#include "listfile/list_store.h"

namespace {

std::vector<std::string> Arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// Paths that still name the same files from another process's folder.
std::vector<std::string> AbsolutePaths(const std::vector<std::string>& files) {
  std::vector<std::string> paths;
  for (const std::string& file : files) {
    const QString name = QFile::decodeName(QByteArray::fromStdString(file));
    paths.push_back(QFile::encodeName(QFileInfo(name).absoluteFilePath()).toStdString());
  }
  return paths;
}

// Hands files to the window already open for this data folder; a window
// that is still starting gets a few seconds to listen. false with *error
// when none took them.
bool HandToOpenWindow(const QString& name, const std::vector<std::string>& files, bool retry,
                      std::string* error = nullptr) {
  for (int attempt = 0; attempt < (retry ? 50 : 1); ++attempt) {
    if (HandFilesOver(name, files, error)) return true;
    if (retry) QThread::msleep(100);
  }
  return false;
}

// Qt's own texts (the buttons and labels of its dialogs, the file dialog's
// above all) in Chinese, whatever the user's locale, as the window's own
// texts are; traditional characters where the user reads them.
void LoadQtTranslations(QTranslator& translator) {
  const QLocale user;
  const QLocale locale = user.language() == QLocale::Chinese ? user : QLocale(QLocale::Chinese, QLocale::China);
  const QString folder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
  if (!translator.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
    std::cerr << "doi-harvest：" << folder.toStdString() << " 中没有 " << locale.name().toStdString()
              << " 的 Qt 翻译（Debian：qt6-translations-l10n），Qt 自带的对话框文字仍为英文\n";
    return;
  }
  QCoreApplication::installTranslator(&translator);
}

// A mirror page of some MiB is a block of its own, freed after its row.
// Left to itself glibc first hands such blocks to the system the moment they
// are freed, and later serves them from the heap but gives the top of the
// heap back once more than twice its largest freed block lies free there;
// either way a row can fault its page in afresh, which costs several times
// the CPU of the row's real work. So blocks up to the largest page a mirror may send come
// from the heap, and free space at its top is kept up to twice that: the
// bounds glibc's own sliding thresholds reach at most. Larger blocks (a
// million rows' arrays) still come from and go back to the system at once.
void KeepPageBuffersInHeap() {
#if defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer's allocator has no such thresholds: nothing to set, and
  // nothing to warn about on every start of a sanitizer build.
  return;
#endif
  constexpr std::uint64_t kPageCap = kMirrorRequestLimits.maxBodyBytes;
  if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(kPageCap)) != 1 ||
      mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * kPageCap)) != 1) {
    std::cerr << "doi-harvest：无法设置内存分配阈值，大页面的每一行会多花 CPU 时间\n";
  }
}

}  // namespace

int main(int argc, char** argv) {
  // First, before any thread exists: the stop signals are blocked, so that
  // `collect` reads them from its signalfd from its first instruction on and
  // no thread ever runs a handler.
  sigset_t before;
  BlockStopSignals(&before);
  KeepPageBuffersInHeap();
  // The user's locale, for the system's error texts (strerror_r) in both the
  // window and the batch command. Without it (a locale not installed) the C
  // locale stays and those texts are English.
  std::setlocale(LC_ALL, "");
  // The batch command and the plain answers need no display: no
  // QApplication for them.
  const std::vector<std::string> raw = Arguments(argc, argv);
  const CommandLine first = ParseCommandLine(raw);
  switch (first.mode) {
    case CommandMode::kHelp:
      std::cout << UsageText();
      return 0;
    case CommandMode::kVersion:
      std::cout << kProgramVersion << "\n";
      return 0;
    case CommandMode::kCollect:
      return RunCollectCommand(first, std::cout, std::cerr);
    case CommandMode::kUsageError:
      // Qt's own options are known to the parser: whatever it refuses, Qt
      // would not take either.
      return ReportUsageError(std::cerr, first.error);
    case CommandMode::kWindow:
      break;
  }
  // The window ends on a stop signal as any program does.
  RestoreSignalMask(before);
  // Checked before a window is made, so a wrong start never ends in Qt's
  // abort for want of a display.
  if (first.mirror) {
    TextList hosts;
    std::string why;
    if (!ParseMirrorHosts(*first.mirror, &hosts, &why)) {
      return ReportUsageError(std::cerr, "镜像地址无效“" + *first.mirror + "”：" + why);
    }
  }
  if (!HasGraphicalSession(raw, CurrentDisplayEnvironment())) {
    std::cerr << kNoDisplayMessage;
    return kUsageErrorStatus;
  }

  {
    // QApplication takes its own options (-platform and the like) out of
    // argv; the rest are ours.
    QApplication app(argc, argv);
    QTranslator translator;
    LoadQtTranslations(translator);
    // Compiled in, so an uninstalled build has its icon too.
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/doi-harvest.svg")));
    const CommandLine line = ParseCommandLine(Arguments(argc, argv));
    if (line.mode != CommandMode::kWindow) return ReportUsageError(std::cerr, line.error);
    // The data folder is ~/.local/share/doi-harvest whatever argv[0] says.
    QCoreApplication::setApplicationName(QStringLiteral("doi-harvest"));
    const std::string dataFolder =
        QFile::encodeName(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)).toStdString();
    const QString instance = InstanceName(dataFolder);
    const std::vector<std::string> files = AbsolutePaths(line.files);
    if (HandToOpenWindow(instance, files, false)) return 0;

    HarvestWindow window;
    window.SetMirrorOption(line.mirror);
    long heldBy = 0;
    std::string holder;
    if (!window.OpenListFile(dataFolder, &heldBy, &holder)) {
      // Another window holds the folder but did not answer yet; a collect
      // run takes no files.
      std::string error;
      if (holder != kCollectHolder && HandToOpenWindow(instance, files, true, &error)) return 0;
      std::cerr << "doi-harvest：" << InUseMessage(dataFolder, heldBy, holder);
      if (!error.empty()) std::cerr << "，无法把文件交给它：" << error;
      std::cerr << "\n";
      return kStoreInUseExitCode;
    }
    InstanceServer server;
    std::string error;
    if (!server.Listen(instance, [&window](const std::vector<std::string>& handed) { window.TakeFilesFromAnotherStart(handed); },
                       &error)) {
      std::cerr << "doi-harvest：之后启动的程序无法把文件交给这个窗口：" << error << "\n";
    }
    window.RestoreLayout();
    LoadStartWindow(&window, [&window] { window.OnWindowCreated(); });
    for (const std::string& file : line.files) window.OnFileDropped(file);
    RunMessageLoop();
  }
  EndProcess(0);
}
