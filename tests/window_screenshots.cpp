// Pictures of the window in the states a user meets, for a person to look
// at (scripts/window-check.sh runs it under Xvfb): the empty window, a job
// under way, the details of a failed row, the filter. Not a test: it checks
// nothing, it draws.
//
//   window_screenshots OUT_DIR
#include <QApplication>
#include <QComboBox>
#include <QPixmap>
#include <QStatusBar>
#include <QTableView>
#include <QTest>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/window/harvest_window.h"
#include "app/window/row_details.h"
#include "collect_recorder.h"
#include "deadline.h"
#include "mirror_server.h"
#include "runtime/files.h"
#include "runtime/replace_file.h"

namespace {

bool Save(QWidget* widget, const QString& path) {
  QTest::qWait(300);  // let it paint
  const bool saved = widget->grab().save(path);
  std::fprintf(saved ? stdout : stderr, "%s %s\n", saved ? "saved" : "could not save", path.toUtf8().constData());
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_screenshots OUT_DIR\n");
    return 2;
  }
  QApplication app(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  const QString out = QString::fromLocal8Bit(argv[1]);
  unsetenv("DOI_HARVEST_MIRROR");

  std::map<std::string, MirrorPage> pages;
  std::string list;
  for (int i = 0; i < 29; ++i) {
    const std::string doi = "10.5555/demo." + std::to_string(2041 + i);
    list += doi + "\n";
    if (i % 7 == 3) {
      pages["/" + doi] = {.status = 404, .body = "not here"};
    } else if (i % 7 == 5) {
      pages["/" + doi] = {.body = "<html><form id=\"challenge-form\"></form></html>"};
    } else if (i % 7 != 6) {
      pages["/" + doi] = {.body = DownloadButtonPage("/files/" + doi + ".pdf")};
    }
  }
  MirrorServer mirror(pages);
  bool ok = true;
  PauseRecorder pauses;

  HarvestWindow window;
  window.SetRunSeams({.clock = pauses.Clock()});
  window.SetMirrorOption(mirror.host());
  window.show();
  window.OnWindowCreated();
  ok &= Save(&window, out + "/1-empty.png");

  window.resize(1100, 640);
  const std::string file = "/tmp/doi-harvest-screenshots-list.txt";
  WriteFileBytes(file, list);
  window.OnFileDropped(file);
  ok &= QTest::qWaitFor([&] { return !window.takingIn(); }, kDeadlineMs);
  // A job held at its 18th row.
  mirror.Hold("/10.5555/demo.2058");
  window.OnCollectLinks();
  ok &= QTest::qWaitFor([&] { return mirror.Holding(); }, kDeadlineMs);
  QTest::qWait(1200);
  ok &= Save(&window, out + "/2-job.png");
  window.stopAction()->trigger();
  mirror.Release();
  ok &= QTest::qWaitFor([&] { return !window.running(); }, kDeadlineMs);
  window.OnCollectMissingLinks();
  ok &= QTest::qWaitFor([&] { return !window.running(); }, kDeadlineMs);

  RowDetails* details = window.OpenRowDetails(3);
  ok &= Save(details, out + "/3-details-404.png");
  details->close();
  details = window.OpenRowDetails(5);
  ok &= Save(details, out + "/4-details-check.png");
  details->close();

  window.filterBox()->setCurrentText(QStringLiteral("出错"));
  ok &= Save(&window, out + "/5-filter.png");
  return ok ? 0 : 1;
}
