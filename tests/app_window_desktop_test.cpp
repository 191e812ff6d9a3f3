// The window as a desktop program: its keys, the row's items in the pop-up,
// the columns and the tool bar of a wider window, the frame of the current
// row, the mirror dialog answered with Enter, one folder for a job's files,
// and what it tells the desktop over D-Bus (a bus of our own, a dbus-daemon
// started here, with stand-in services registered by the test).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QHeaderView>
#include <QImage>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QToolBar>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/batch/settings.h"
#include "app/window/harvest_window.h"
#include "app/window/row_details.h"
#include "child_process.h"
#include "collect_recorder.h"
#include "deadline.h"
#include "drag_and_drop.h"
#include "http_servers.h"
#include "mirror_server.h"
#include "temp_folder.h"

namespace {

// Takes the URLs the desktop would open (QDesktopServices::setUrlHandler).
class OpenedUrls final : public QObject {
  Q_OBJECT

 public:
  OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("file"), this, "Open"); }
  ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("file")); }
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls.push_back(url); }
};

// A stand-in for the desktop's notification service.
class Notifications final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  struct Shown {
    QString title;
    QString body;
    uint replaces;
  };
  std::vector<Shown> shown;

 public slots:
  uint Notify(const QString&, uint replaces, const QString&, const QString& title, const QString& body,
              const QStringList&, const QVariantMap&, int) {
    shown.push_back({title, body, replaces});
    return static_cast<uint>(shown.size());
  }
};

// A stand-in for a file manager.
class FileManager final : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

 public:
  QStringList shown;

 public slots:
  void ShowItems(const QStringList& uris, const QString&) { shown += uris; }
};

// A session bus of our own: a dbus-daemon on a socket in a temp folder, a
// connection for the window and one for the stand-in services.
class OwnBus {
 public:
  OwnBus()
      : daemon_({"dbus-daemon", "--session", "--nofork", "--address=unix:path=" + folder_.Path("bus")},
                {"PATH=/usr/bin:/bin"}, -1, folder_.Path("daemon.out"), folder_.Path("daemon.err")) {
    const QString address = QString::fromStdString("unix:path=" + folder_.Path("bus"));
    const bool up = QTest::qWaitFor(
        [&] {
          if (!std::filesystem::exists(folder_.Path("bus"))) return false;
          QDBusConnection probe = QDBusConnection::connectToBus(address, QStringLiteral("probe"));
          const bool connected = probe.isConnected();
          QDBusConnection::disconnectFromBus(QStringLiteral("probe"));
          return connected;
        },
        kDeadlineMs);
    EXPECT_TRUE(up) << "the dbus-daemon did not start";
    windowBus_ = QDBusConnection::connectToBus(address, QStringLiteral("window"));
    serviceBus_ = QDBusConnection::connectToBus(address, QStringLiteral("services"));
  }
  ~OwnBus() {
    QDBusConnection::disconnectFromBus(QStringLiteral("window"));
    QDBusConnection::disconnectFromBus(QStringLiteral("services"));
  }

  QDBusConnection windowBus() const { return windowBus_; }
  // Registers service at path on the bus, its slots exported.
  bool Offer(const char* name, const char* path, QObject* service) {
    return serviceBus_.registerObject(QString::fromLatin1(path), service, QDBusConnection::ExportAllSlots) &&
           serviceBus_.registerService(QString::fromLatin1(name));
  }

 private:
  TempFolder folder_;
  Child daemon_;
  QDBusConnection windowBus_{QString()};
  QDBusConnection serviceBus_{QString()};
};

std::string PdfBytes() { return "%PDF-1.7\n" + PatternBytes(3000) + "\n%%EOF\n"; }

class WindowDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_.SetRunSeams({.clock = pauses_.Clock()});
    QApplication::setQuitOnLastWindowClosed(false);
    unsetenv("DOI_HARVEST_MIRROR");
    LoadStartWindow(&window_, [this] { window_.OnWindowCreated(); });
    Activate(&window_);
    window_.listView()->setFocus();
  }
  void TearDown() override { ASSERT_TRUE(SaveDownloadFolder("")); }

  static void Activate(QWidget* widget) {
    widget->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(widget));
  }
  void Drop(std::string_view lines) {
    ASSERT_TRUE(DropFiles(&window_, {folder_.Write("dois.txt", lines)}));
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.takingIn(); }, kDeadlineMs)) << "the intake did not end";
  }
  void WaitForJobEnd() {
    ASSERT_TRUE(QTest::qWaitFor([this] { return !window_.running() && !window_.downloading(); }, kDeadlineMs)) << "the job did not end";
  }
  // Collects and downloads rows ok (a PDF) and none (no button) into job.
  void CollectAndDownload(MirrorServer& mirror, const std::string& job) {
    window_.SetMirrorOption(mirror.host());
    Drop("10.1000/ok\n10.1000/none\n");
    window_.SetDialogs({.downloadFolder = [job](const QString&, const HarvestWindow::FolderAnswer& done) {
      done(QString::fromStdString(job));
    }});
    window_.OnCollectAndDownload();
    QCoreApplication::processEvents();
    WaitForJobEnd();
  }
  static std::map<std::string, MirrorPage> Pages() {
    return {{"/10.1000/ok", {.body = DownloadButtonPage("/files/ok.pdf")}},
            {"/10.1000/none", {.body = "<html>no button</html>"}},
            {"/files/ok.pdf", {.body = PdfBytes()}}};
  }
  // The texts of the pop-up after the key opened it at row.
  QStringList PopUpAt(int row) {
    window_.listView()->setCurrentIndex(window_.listView()->model()->index(row, 0));
    Activate(&window_);
  QTest::keyClick(window_.listView(), Qt::Key_F10, Qt::ShiftModifier);
    EXPECT_TRUE(window_.menu()->isVisible());
    QStringList texts;
    for (QAction* action : window_.menu()->actions()) {
      if (!action->isSeparator()) texts << action->text();
    }
    window_.menu()->hide();
    return texts;
  }

  TempFolder folder_;
  PauseRecorder pauses_;
  HarvestWindow window_;
};

// Each key runs its command, and no two commands share a key.
TEST_F(WindowDesktopTest, KeysRunTheirCommandsAndNoneIsTakenTwice) {
  std::map<QString, QStringList> keys;
  for (QAction* action : window_.findChildren<QAction*>()) {
    for (const QKeySequence& key : action->shortcuts()) keys[key.toString()] << action->text();
  }
  for (const auto& [key, actions] : keys) EXPECT_EQ(actions.size(), 1) << key.toStdString() << " is taken twice";

  // Ctrl+F5: 采链接并下载 PDF, which asks for the job's folder first.
  Drop("10.1000/a\n");
  int asked = 0;
  window_.SetDialogs({.downloadFolder = [&](const QString&, const HarvestWindow::FolderAnswer& done) {
    ++asked;
    done(QString());
  }});
  QTest::keyClick(window_.listView(), Qt::Key_F5, Qt::ControlModifier);
  EXPECT_TRUE(QTest::qWaitFor([&] { return asked == 1; }, kDeadlineMs)) << "Ctrl+F5 did not ask for the folder";
  EXPECT_FALSE(window_.running());

  // Ctrl+Q: 退出 closes the window.
  Activate(&window_);
  QTest::keyClick(window_.listView(), Qt::Key_Q, Qt::ControlModifier);
  EXPECT_FALSE(window_.isVisible());
}

// The pop-up at a row offers its details, and its PDF while the file is
// there; each item acts on that row.
TEST_F(WindowDesktopTest, ThePopUpAtARowOffersItsDetailsAndItsPdf) {
  MirrorServer mirror(Pages());
  TempFolder job;
  CollectAndDownload(mirror, job.path().string());
  const QString pdf = QString::fromStdString(job.Path("pdf/10.1000_ok.pdf"));
  ASSERT_TRUE(std::filesystem::exists(pdf.toStdString()));
  Activate(&window_);
  window_.listView()->setFocus();

  const QStringList common = {"采链接", "导出下载链接", "采未采集到的", "下载 PDF…", "采链接并下载 PDF", "重采所选行"};
  EXPECT_EQ(PopUpAt(0), (common + QStringList{"详情", "打开 PDF", "在文件夹中显示"}));
  EXPECT_EQ(PopUpAt(1), (common + QStringList{"详情"}));

  PopUpAt(0);
  window_.commands().detailsAction()->trigger();
  auto* details = window_.findChild<RowDetails*>();
  ASSERT_NE(details, nullptr);
  EXPECT_EQ(details->row(), 0);
  details->close();

  OpenedUrls opened;
  window_.commands().openPdfAction()->trigger();
  ASSERT_EQ(opened.urls.size(), 1);
  EXPECT_EQ(opened.urls[0], QUrl::fromLocalFile(pdf));
}

// 在文件夹中显示: the file manager on the bus shows the file selected;
// without one, the folder is opened.
TEST_F(WindowDesktopTest, ShowInFolderAsksTheFileManagerElseOpensTheFolder) {
  MirrorServer mirror(Pages());
  TempFolder job;
  CollectAndDownload(mirror, job.path().string());
  const QString pdf = QString::fromStdString(job.Path("pdf/10.1000_ok.pdf"));
  OwnBus bus;
  window_.SetDesktopBus(bus.windowBus());
  OpenedUrls opened;
  window_.listView()->setFocus();

  // The row the pop-up was opened at; its items act on it until it opens again.
  PopUpAt(0);
  window_.commands().showInFolderAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.urls.isEmpty(); }, kDeadlineMs)) << "no folder was opened";
  EXPECT_EQ(opened.urls, QList<QUrl>{QUrl::fromLocalFile(QString::fromStdString(job.Path("pdf")))});

  FileManager files;
  ASSERT_TRUE(bus.Offer("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", &files));
  opened.urls.clear();
  window_.commands().showInFolderAction()->trigger();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !files.shown.isEmpty(); }, kDeadlineMs)) << "the file manager was not asked";
  EXPECT_EQ(files.shown, QStringList{QUrl::fromLocalFile(pdf).toString()});
  EXPECT_TRUE(opened.urls.isEmpty());
}

// A job that ends while the window is not the active one is told by a
// notification, one that ends in sight is not; without the service nothing
// happens, and the end shows in the status bar all the same.
TEST_F(WindowDesktopTest, AJobEndingOutOfSightIsToldByANotification) {
  MirrorServer mirror(Pages());
  window_.SetMirrorOption(mirror.host());
  Drop("10.1000/ok\n10.1000/none\n");
  OwnBus bus;
  window_.SetDesktopBus(bus.windowBus());
  QWidget elsewhere;
  elsewhere.show();
  // 采未采集到的 asks the row without a button again each time.
  const auto collect = [&] {
    window_.OnCollectMissingLinks();
    WaitForJobEnd();
  };

  Activate(&elsewhere);
  collect();  // no service yet
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith(QStringLiteral("采集完成")));

  Notifications notifications;
  ASSERT_TRUE(bus.Offer("org.freedesktop.Notifications", "/org/freedesktop/Notifications", &notifications));
  Activate(&window_);
  collect();  // one row asked, in sight
  Activate(&elsewhere);
  window_.listView()->selectAll();
  window_.OnRetrySelectedRows();  // two rows asked, out of sight
  WaitForJobEnd();
  // One connection keeps its calls in order: a notice of the run in sight
  // would have come before this one.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return !notifications.shown.empty() && notifications.shown.back().body.contains(QStringLiteral("访问 2 行")); },
      kDeadlineMs))
      << "no notification of the run out of sight";
  ASSERT_EQ(notifications.shown.size(), 1u);
  EXPECT_EQ(notifications.shown[0].title, QStringLiteral("采链接"));
  EXPECT_EQ(notifications.shown[0].body, window_.statusBar()->currentMessage());
}

// A wider window shows DOIs whole and gives the rest to 说明; 文件 is as wide
// as its texts; a column sized by hand keeps its width; the tool bar shows
// its texts once they fit.
TEST_F(WindowDesktopTest, AWiderWindowSharesItsRoomByTheColumnsContent) {
  MirrorServer mirror(Pages());
  TempFolder job;
  CollectAndDownload(mirror, job.path().string());
  const QString usual = QStringLiteral("10.1016/j.jmb.2020.05.012");
  Drop(usual.toStdString() + "\n");
  QTableView* view = window_.listView();
  QHeaderView* header = view->horizontalHeader();
  const auto widths = [&] {
    return std::vector<int>{header->sectionSize(0), header->sectionSize(1), header->sectionSize(2),
                            header->sectionSize(3)};
  };
  EXPECT_EQ(window_.toolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);

  window_.resize(1400, 600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->width() > 1200; }, kDeadlineMs));
  std::vector<int> wide = widths();
  // The DOI column holds a usual DOI beside its icon.
  const int doiText = view->fontMetrics().horizontalAdvance(usual);
  EXPECT_GE(wide[0], doiText + view->style()->pixelMetric(QStyle::PM_SmallIconSize) + 8);
  EXPECT_EQ(wide[1], 200);
  // 文件 is as wide as its longest text ("已保存"), no wider than it and its
  // margins (or the title).
  const int fileText = view->fontMetrics().horizontalAdvance(view->model()->index(0, 3).data().toString());
  EXPECT_GE(wide[3], fileText);
  EXPECT_LE(wide[3], std::max(header->sectionSizeHint(3), fileText + 40));
  // 说明 takes the rest.
  EXPECT_EQ(wide[0] + wide[1] + wide[2] + wide[3], view->viewport()->width());
  EXPECT_GT(wide[2], 260);
  EXPECT_EQ(window_.toolBar()->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);

  // Sized by hand, the DOI column stays so; 说明 follows.
  header->resizeSection(0, 400);
  window_.resize(1300, 600);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->width() < 1350; }, kDeadlineMs));
  EXPECT_EQ(header->sectionSize(0), 400);
  EXPECT_EQ(widths()[0] + widths()[1] + widths()[2] + widths()[3], view->viewport()->width());

  window_.resize(356, 370);
  ASSERT_TRUE(QTest::qWaitFor([&] { return view->viewport()->width() < 356; }, kDeadlineMs));
  EXPECT_EQ(header->sectionSize(1), 200);
  EXPECT_EQ(header->sectionSize(2), 260);
  EXPECT_EQ(window_.toolBar()->toolButtonStyle(), Qt::ToolButtonIconOnly);
}

// The current row is framed in the highlight while the list has the focus,
// under the Fusion style and the plain one.
TEST_F(WindowDesktopTest, TheCurrentRowIsFramedUnderEveryStyle) {
  Drop("10.1000/a\n10.1000/b\n10.1000/c\n");
  QTableView* view = window_.listView();
  for (const char* name : {"Fusion", "Windows"}) {
    SCOPED_TRACE(name);
    QStyle* style = QStyleFactory::create(QString::fromLatin1(name));
    ASSERT_NE(style, nullptr);
    view->setStyle(style);
    Activate(&window_);
    view->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view->hasFocus(); }, kDeadlineMs));
    const QPalette palette = view->palette();
    const auto leftEdge = [&](int row) {
      const QRect cell = view->visualRect(view->model()->index(row, 0));
      const QImage image = view->viewport()->grab().toImage();
      const qreal scale = image.devicePixelRatio();
      return image.pixelColor(static_cast<int>(1 * scale), static_cast<int>(cell.center().y() * scale));
    };
    // Waited for: a change of selection is painted once the view has
    // taken it in.
    const QColor highlight = palette.color(QPalette::Active, QPalette::Highlight);
    view->selectionModel()->setCurrentIndex(view->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    view->clearSelection();
    EXPECT_TRUE(QTest::qWaitFor([&] { return leftEdge(1) == highlight; }, kDeadlineMs)) << "no frame on the current row";
    EXPECT_NE(leftEdge(2), highlight);
    view->setStyle(nullptr);
    delete style;
  }
}

// The mirror dialog is one line, the hosts apart by commas, and Tab leaves
// the field.
TEST_F(WindowDesktopTest, TheMirrorDialogIsOneLine) {
  ASSERT_TRUE(SaveMirror("127.0.0.1:8080,https://[::1]:8443"));
  window_.OnSetMirror();
  QInputDialog* dialog = nullptr;
  ASSERT_TRUE(QTest::qWaitFor([&] { return (dialog = window_.findChild<QInputDialog*>()) != nullptr; }, kDeadlineMs));
  QLineEdit* field = nullptr;
  // The field shown (the dialog keeps the number boxes' hidden).
  for (QLineEdit* edit : dialog->findChildren<QLineEdit*>()) {
    if (edit->isVisible()) field = edit;
  }
  ASSERT_NE(field, nullptr);
  EXPECT_EQ(field->text(), QStringLiteral("127.0.0.1:8080, https://[::1]:8443"));
  field->setFocus();
  QTest::keyClick(field, Qt::Key_Tab);
  EXPECT_FALSE(field->hasFocus());
  dialog->reject();
  ASSERT_TRUE(SaveMirror(""));
}

// The job's files in one folder: the PDFs in its pdf folder, and the first
// export asks starting there.
TEST_F(WindowDesktopTest, TheFirstExportAsksInTheFolderOfTheJobsPdfs) {
  MirrorServer mirror(Pages());
  TempFolder job;
  CollectAndDownload(mirror, job.path().string());
  EXPECT_TRUE(std::filesystem::exists(job.Path("pdf/10.1000_ok.pdf")));
  ASSERT_TRUE(SaveExportFolder(""));
  window_.SetProgramFolder("/usr/bin");  // a system folder: the export asks
  std::optional<QString> start;
  window_.SetDialogs({.exportFolder = [&](const QString& shown, const HarvestWindow::FolderAnswer& done) {
    start = shown;
    done(QString());
  }});
  window_.OnExportLinks();
  ASSERT_TRUE(QTest::qWaitFor([&] { return start.has_value(); }, kDeadlineMs)) << "the export did not ask";
  EXPECT_EQ(start->toStdString(), job.path().string());
}

}  // namespace

#include "app_window_desktop_test.moc"


