#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <QImage>
#include <QHeaderView>
#include <QMimeData>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <QUrl>
#include <QWidget>

#include <memory>
#include <string>

#include "drag_and_drop.h"
#include "gui/harvest_model.h"
#include "gui/window.h"

namespace {

// Every change goes through the model and is told: one insertion per batch,
// one dataChanged per cell set, nothing for a change outside the list. The
// tester checks the model's answers after each.
TEST(HarvestModelTest, TellsTheViewsOfEveryChange) {
  HarvestTableModel model("DOI", "下载链接");
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
  QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);

  EXPECT_EQ(AppendRows(model, TextList{"a", "b", "c"}), 0);
  ASSERT_EQ(inserted.count(), 1);
  EXPECT_EQ(inserted[0][1].toInt(), 0);
  EXPECT_EQ(inserted[0][2].toInt(), 2);
  EXPECT_EQ(InsertRow(model), 3);
  EXPECT_EQ(AppendRows(model, TextList{}), 4);
  EXPECT_EQ(inserted.count(), 2);  // the empty batch told nothing
  EXPECT_EQ(GetRowCount(model), 4);

  SetCellText(model, 1, 1, "L");
  ASSERT_EQ(changed.count(), 1);
  EXPECT_EQ(changed[0][0].value<QModelIndex>(), model.index(1, 1));
  EXPECT_EQ(GetCellText(model, 1, 1), "L");
  EXPECT_EQ(GetCellText(model.list(), 1, 1), "L");

  SetCellText(model, 4, 0, "x");
  SetCellText(model, 0, 2, "x");
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(GetRowCount(model), 4);
}

// The rows a job would ask, those whose line holds a DOI and that have no
// answer a resumed job keeps, are counted as rows come, change and go.
TEST(HarvestModelTest, CountsTheRowsAJobWouldAsk) {
  HarvestTableModel model("DOI", "下载链接");
  AppendRows(model, TextList{"10.1000/a", "", "# list", "doi:10.1000/b", "10.1000/a"});
  EXPECT_EQ(model.rowsToAsk(), 3);
  SetCellText(model, 1, 0, "https://doi.org/10.1000/c");
  SetCellText(model, 0, 0, "not one");
  SetCellText(model, 3, 1, "link only");
  EXPECT_EQ(model.rowsToAsk(), 3);

  // Rows 1, 3 and 4 hold DOIs. Answers that stand take a row off; one a
  // resumed job asks again leaves it; a found row whose link is emptied
  // is asked again.
  struct Answer {
    int row;
    RowOutcome outcome;
    std::int64_t toAsk;
  };
  const Answer answers[] = {
      {1, {.kind = OutcomeKind::kFound, .reason = "找到链接"}, 2},
      {3, {.kind = OutcomeKind::kNetworkError, .reason = "网络错误：超时"}, 2},
      {3, {.kind = OutcomeKind::kHttpError, .reason = "HTTP 错误 404 Not Found", .status = 404}, 1},
      {4, {.kind = OutcomeKind::kHttpError, .reason = "HTTP 错误 500", .status = 500}, 1},
      {4, {.kind = OutcomeKind::kNoButton, .reason = "页面无下载按钮"}, 0},
  };
  SetCellText(model, 1, 1, "https://files.example/c.pdf");
  for (const Answer& answer : answers) {
    HarvestRow row = model.list().rows[static_cast<std::size_t>(answer.row)];
    row.SetOutcome(answer.outcome);
    model.ReplaceRow(answer.row, std::move(row));
    EXPECT_EQ(model.rowsToAsk(), answer.toAsk) << answer.outcome.reason;
  }
  SetCellText(model, 1, 1, "");
  EXPECT_EQ(model.rowsToAsk(), 1);

  model.RemoveRows({1, 2});
  EXPECT_EQ(model.rowsToAsk(), 0);
  HarvestList whole;
  AppendRows(whole, TextList{"10.1000/d", "x"});
  model.AppendWholeRows(std::move(whole.rows));
  EXPECT_EQ(model.rowsToAsk(), 1);
  model.ReplaceList(std::move(whole));
  EXPECT_EQ(model.rowsToAsk(), 0);
  AppendRows(model, TextList{"10.1000/e"});
  model.Clear();
  EXPECT_EQ(model.rowsToAsk(), 0);
}

TEST(HarvestModelTest, DisplayDecodesUtf8AndStorageKeepsBytes) {
  struct Case {
    std::string bytes;
    QString shown;
  };
  const Case cases[] = {
      {"10.1000/182", QStringLiteral("10.1000/182")},
      {"正在获取中", QStringLiteral("正在获取中")},
      {"a\xff" "b", QStringLiteral("a\uFFFDb")},  // an invalid byte shows as a replacement
      {"\xef\xbb\xbf" "x", QStringLiteral("x")},  // a leading byte-order mark is not drawn
  };
  HarvestTableModel list("DOI", "下载链接");
  QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
  for (const Case& c : cases) {
    const int row = InsertRow(list);
    SetCellText(list, row, 0, c.bytes);
    EXPECT_EQ(list.data(list.index(row, 0)).toString(), c.shown) << c.bytes;
    EXPECT_EQ(list.data(list.index(row, 0), Qt::ToolTipRole).toString(), c.shown) << c.bytes;
    EXPECT_EQ(GetCellText(list, row, 0), c.bytes);
  }
  EXPECT_EQ(list.headerData(0, Qt::Horizontal).toString(), QStringLiteral("DOI"));
  EXPECT_EQ(list.headerData(1, Qt::Horizontal).toString(), QStringLiteral("下载链接"));
}

// A row, however long its line, shows and tips at most 200 characters; its
// 说明 says how many more DOIs its line holds, before and after a visit.
TEST(HarvestModelTest, LongCellsAreCutAndMoreDoisAreSaid) {
  HarvestTableModel list("DOI", "下载链接");
  const std::string chinese = "中文";
  std::string longLine = "10.1000/";
  while (longLine.size() < 1000) longLine += chinese;
  AppendRows(list, TextList{longLine, "10.1021/ja01577a030 10.1021/ci025584y", "10.1000/x"});
  QString first200 = QStringLiteral("10.1000/");
  while (first200.size() < 200) first200 += QStringLiteral("中文");
  first200.truncate(200);
  for (const int role : {int{Qt::DisplayRole}, int{Qt::ToolTipRole}}) {
    EXPECT_EQ(list.data(list.index(0, 0), role).toString(), first200 + QStringLiteral("…")) << role;
  }
  EXPECT_EQ(GetCellText(list, 0, 0), longLine);
  const QString note = QStringLiteral("本行另有 1 个 DOI，可用 导入参考文献 取全部");
  EXPECT_EQ(list.data(list.index(1, kOutcomeColumn)).toString(), note);
  EXPECT_EQ(list.data(list.index(2, kOutcomeColumn)).toString(), QString());
  HarvestRow found = list.list().rows[1];
  found.SetOutcome({.kind = OutcomeKind::kFound, .reason = "找到链接", .host = "m:80"});
  list.ReplaceRow(1, std::move(found));
  EXPECT_EQ(list.data(list.index(1, kOutcomeColumn)).toString(), QStringLiteral("找到链接（m:80）；") + note);
  EXPECT_EQ(list.data(list.index(1, 0), Qt::ToolTipRole).toString(),
            QStringLiteral("10.1021/ja01577a030 10.1021/ci025584y\n找到链接（m:80）；") + note);
}

TEST(HarvestModelTest, ViewShowsTheModel) {
  HarvestTableModel list("DOI", "下载链接");
  QWidget window;
  QTableView* view = CreateReportView(&list, {150, 200}, &window);
  EXPECT_EQ(view->model(), &list);
  EXPECT_TRUE(view->verticalHeader()->isHidden());
  EXPECT_EQ(view->verticalHeader()->sectionResizeMode(0), QHeaderView::Fixed);
  EXPECT_FALSE(view->isSortingEnabled());
  EXPECT_EQ(view->columnWidth(0), 150);
  EXPECT_EQ(view->columnWidth(1), 200);
  EXPECT_EQ(view->contextMenuPolicy(), Qt::CustomContextMenu);
}

// The window's view of list, shown on its own at width x height.
std::unique_ptr<QTableView> ShownView(HarvestTableModel& list, int width, int height) {
  std::unique_ptr<QTableView> view(CreateReportView(&list, {150, 200, 200}, nullptr));
  view->resize(width, height);
  view->show();
  EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get(), 5000));
  return view;
}

TEST(HarvestModelTest, LastColumnTakesTheRestOfTheWidth) {
  HarvestTableModel list("DOI", "下载链接");
  const std::unique_ptr<QTableView> view = ShownView(list, 800, 300);
  const int last = list.columnCount() - 1;
  ASSERT_GE(last, 1);
  int others = 0;
  for (int column = 0; column < last; ++column) others += view->columnWidth(column);
  EXPECT_EQ(view->columnWidth(0), 150);
  EXPECT_EQ(view->columnWidth(last), view->viewport()->width() - others);
  // Narrower than the columns: all keep their starting widths.
  view->resize(250, 300);
  QCoreApplication::processEvents();
  EXPECT_EQ(view->columnWidth(0), 150);
  EXPECT_EQ(view->columnWidth(last), 200);
}

// How many pixels of the viewport's lower half differ from its top-left
// pixel: the hint is painted in the middle, rows from the top.
int MarkedPixelsBelowTheFirstRows(QTableView* view) {
  const QImage image = view->viewport()->grab().toImage();
  const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
  int marked = 0;
  for (int y = image.height() / 3; y < image.height() * 2 / 3; ++y) {
    for (int x = 0; x < image.width(); ++x) marked += image.pixel(x, y) != background;
  }
  return marked;
}

TEST(HarvestModelTest, AnEmptyListShowsTheHint) {
  HarvestTableModel list("DOI", "下载链接");
  const std::unique_ptr<QTableView> view = ShownView(list, 600, 400);
  EXPECT_GT(MarkedPixelsBelowTheFirstRows(view.get()), 20);
  SetCellText(list, InsertRow(list), 0, "10.1000/a");
  EXPECT_EQ(MarkedPixelsBelowTheFirstRows(view.get()), 0);
}

TEST(LocalFilePathsTest, KeepsLocalFilesInOrder) {
  struct Case {
    const char* name;
    QList<QUrl> urls;
    TextList paths;
  };
  const Case cases[] = {
      {"two files", {QUrl::fromLocalFile("/tmp/b.txt"), QUrl::fromLocalFile("/tmp/a.txt")},
       {"/tmp/b.txt", "/tmp/a.txt"}},
      {"non-ASCII name", {QUrl::fromLocalFile(QStringLiteral("/tmp/文献.txt"))}, {"/tmp/文献.txt"}},
      {"remote skipped", {QUrl("http://127.0.0.1/x"), QUrl::fromLocalFile("/tmp/c.txt")},
       {"/tmp/c.txt"}},
      {"only remote", {QUrl("http://127.0.0.1/x")}, {}},
      {"no urls", {}, {}},
  };
  for (const Case& c : cases) {
    QMimeData mime;
    if (!c.urls.isEmpty()) mime.setUrls(c.urls);
    EXPECT_EQ(LocalFilePaths(&mime), c.paths) << c.name;
  }
  QMimeData text;
  text.setText("/tmp/a.txt");
  EXPECT_TRUE(LocalFilePaths(&text).empty());
  EXPECT_TRUE(LocalFilePaths(nullptr).empty());
}

TEST(DropTargetTest, RegisterNeedsAKnownHandle) {
  DropTarget target;
  QWidget window;
  EXPECT_TRUE(RegisterDropWindow(&target, GetWindowHandle(&window)));
  EXPECT_TRUE(window.acceptDrops());
  EXPECT_FALSE(RegisterDropWindow(&target, GetWindowHandle(&window) + 4242));
}

// A window that passes its drag events to its drop target, as the harvest
// window does.
class DropWindow final : public QWidget {
 public:
  DropTarget target;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override { target.DragMove(event); }
  void dragMoveEvent(QDragMoveEvent* event) override { target.DragMove(event); }
  void dropEvent(QDropEvent* event) override { target.Drop(event); }
};

TEST(DropTargetTest, DropsOnTheListReachTheWindowOneEventPerFile) {
  HarvestTableModel list("DOI", "下载链接");
  DropWindow window;
  QTableView* view = CreateReportView(&list, {150, 200}, &window);
  TextList dropped;
  window.target.SetFileEvent([&dropped](const Text& path) { dropped.push_back(path); });
  ASSERT_TRUE(RegisterDropWindow(&window.target, GetWindowHandle(&window)));

  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/b.txt"), QUrl::fromLocalFile("/tmp/a.txt")});
  QMimeData text;
  text.setText("/tmp/a.txt");
  for (QWidget* target : {static_cast<QWidget*>(&window), view->viewport(), view->horizontalHeader()->viewport()}) {
    dropped.clear();
    EXPECT_TRUE(DragAndDrop(target, files));
    EXPECT_EQ(dropped, (TextList{"/tmp/b.txt", "/tmp/a.txt"}));
    dropped.clear();
    EXPECT_FALSE(DragAndDrop(target, text));
    EXPECT_TRUE(dropped.empty());
  }
}

}  // namespace
