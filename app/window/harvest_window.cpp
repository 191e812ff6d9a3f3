/*
 * Builds the window's parts in declaration order, giving each the status bar, the list and the
 * callbacks it needs, and lays out the menu bar, tool bar, table and status bar in a margin-free
 * vertical layout. The parts report back through those callbacks: a list or job change re-enables
 * the commands and refreshes the status panel. A one-second timer also refreshes the panel, but
 * only while a job is under way. Drag events go to 拖放对象1, whose file event feeds OnFileDropped. On
 * close the layout is saved before the job is told.
 */
#include "app/window/harvest_window.h"

#include <QCloseEvent>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMenuBar>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>

#include <utility>

#include "app/batch/settings.h"
#include "app/window/status_panel.h"
#include "domain/pdf_name.h"

// Members are initialized in declaration order, so a part can be given references to those
// declared above it.
HarvestWindow::HarvestWindow(QWidget* parent)
    : QWidget(parent),
      statusBar_(new QStatusBar(this)),
      listFileWarning_(new QLabel(this)),
      progressBar_(new QProgressBar(this)),
      statusPanel_(new StatusPanel(this)),
      statusTimer_(new QTimer(this)),
      dialogs_(FileDialogs(this)),
      settings_(statusBar_, this),
      list_(statusBar_, listFileWarning_,
            {.jobUnderWay = [this] { return job_.underWay(); }, .changed = [this] { ListChanged(); }}),
      view_(list_.model(), this, [this](int row) { OpenRowDetails(row); }),
      intake_(list_, statusBar_, this, dialogs_),
      edits_(list_, statusBar_, this, [this] { commands_.Enable(); }),
      exports_(list_, statusBar_, this, dialogs_, [this] { commands_.Enable(); }),
      job_(list_, settings_, {statusBar_, statusPanel_, progressBar_, this},
           {.changed = [this] { JobChanged(); },
            .followRow = [this](int row) { view_.FollowRow(row); },
            .told =
                [this](const QString& title, const QString& text) {
                  // The desktop is notified only while the window is not the active one.
                  if (!isActiveWindow()) desktop_.Notify(title, text);
                }}),
      jobCommands_(job_, list_, statusBar_, this, dialogs_, [this] { return exports_.FolderInUse(); }),
      commands_(this, {.list = list_,
                       .view = view_,
                       .intake = intake_,
                       .edits = edits_,
                       .exports = exports_,
                       .job = job_,
                       .jobCommands = jobCommands_,
                       .settings = settings_,
                       .about = [this] { OpenAboutBox(this, FoldersInUse()); },
                       .details = [this](int row) { OpenRowDetails(row); },
                       .pdfPath =
                           [this](int row) {
                             // Any row outside the list, -1 for no row included, gives an empty
                             // path.
                             if (row < 0 || row >= GetRowCount(list_.model())) return QString();
                             return RowPdfPath(list_.model().list().rows[static_cast<std::size_t>(row)], PdfFolder());
                           },
                       .showInFolder = [this](const QString& file) { desktop_.ShowInFolder(file, this); }}) {
  setWindowTitle(QString());
  move(50, 50);
  resize(356, 370);

  statusBar_->setSizeGripEnabled(false);
  // Permanent widgets: the passing messages do not hide them.
  statusBar_->addPermanentWidget(statusPanel_);
  statusBar_->addPermanentWidget(listFileWarning_);
  listFileWarning_->hide();
  statusBar_->addPermanentWidget(progressBar_);
  progressBar_->setMaximumWidth(120);
  progressBar_->hide();
  statusTimer_->setInterval(1000);
  QObject::connect(statusTimer_, &QTimer::timeout, this, [this] { UpdateStatusPanel(); });
  // Any change in the row count refreshes the idle estimate, and so does the model reset connected
  // below.
  for (auto signal : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved}) {
    QObject::connect(&list_.model(), signal, this, [this] { UpdateStatusPanel(); });
  }
  QObject::connect(&list_.model(), &QAbstractItemModel::modelReset, this, [this] { UpdateStatusPanel(); });
  // Fills the panel before the first change arrives.
  UpdateStatusPanel();

  // The list fills the client area between the tool bar and the status
  // bar, and follows the window when it is resized.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setMenuBar(commands_.menuBar());
  layout->addWidget(commands_.toolBar());
  layout->addWidget(view_.view());
  layout->addWidget(statusBar_);

  QObject::connect(view_.view(), &QWidget::customContextMenuRequested, this, [this] { OnListRightClick(); });
  // A dropped file takes the same path as one handed over by another start.
  拖放对象1.SetFileEvent([this](const Text& path) { OnFileDropped(path); });
}

// The parts go in reverse order: a job and an export before the rows they
// work on, the list file last, with every write asked for.
HarvestWindow::~HarvestWindow() = default;

// Uses the native window handle, so it runs once the window exists (LoadStartWindow's callback)
// rather than in the constructor.
void HarvestWindow::OnWindowCreated() {
  // A failed registration leaves the window without drops; nothing else
  // depends on it.
  RegisterDropWindow(&拖放对象1, GetWindowHandle(this));
}

void HarvestWindow::OnListRightClick() {
  // The row under the pointer, if any, has its own items in the pop-up.
  QTableView* view = view_.view();
  // QCursor::pos is in screen coordinates and indexAt expects the viewport's, hence the mapping. A
  // spot under no row passes -1.
  const QModelIndex at = view->indexAt(view->viewport()->mapFromGlobal(QCursor::pos()));
  commands_.PopUpForRow(at.isValid() ? view_.ListRow(at) : -1, false);
}

void HarvestWindow::TakeFilesFromAnotherStart(const std::vector<std::string>& files) {
  for (const std::string& file : files) OnFileDropped(file);
  // showNormal brings a minimized window back before it is raised and activated.
  if (isMinimized()) showNormal();
  raise();
  activateWindow();
}

void HarvestWindow::ListChanged() {
  commands_.Enable();
  // Not the steps of an empty list while one is on its way.
  SetEmptyListHint(view_.view(),
                   list_.restoring() ? QStringLiteral("正在读取列表…") : QString::fromUtf8(kEmptyListHint));
}

void HarvestWindow::JobChanged() {
  commands_.Enable();
  if (job_.underWay()) {
    // The panel counts down each second only while a job runs; when idle it changes only with the
    // list.
    statusTimer_->start();
  } else {
    statusTimer_->stop();
  }
  UpdateStatusPanel();
}

void HarvestWindow::UpdateStatusPanel() {
  if (job_.underWay()) {
    statusPanel_->ShowJob(job_.Progress());
  } else {
    // When idle, the panel shows the estimate from the row count and the rows still to ask.
    statusPanel_->ShowEstimate(GetRowCount(list_.model()), list_.model().rowsToAsk());
  }
}

std::string HarvestWindow::PdfFolder() const {
  // Example: with no download this session, a saved download folder gives PdfFolderOf that folder;
  // with neither, the result is "".
  if (!job_.lastJobFolder().empty()) return job_.lastJobFolder();
  const std::optional<std::string> saved = LoadDownloadFolder();
  return saved ? PdfFolderOf(*saved) : std::string();
}

RowDetails* HarvestWindow::OpenRowDetails(int row) {
  // The attempts are read on the list file's thread, and shown once back.
  return view_.OpenRowDetails(row, PdfFolder(), [this](int at, std::function<void(std::vector<Attempt>)> show) {
    // Without a list file there are no attempts to read, and show is not called.
    ListStore* file = list_.listFile();
    if (file == nullptr) return;
    file->ReadAttempts(at, [this, show = std::move(show)](std::vector<Attempt> attempts, const std::string&) {
      list_.Post(this, [show, attempts = std::move(attempts)] { show(attempts); });
    });
  });
}

void HarvestWindow::RestoreLayout() {
  const std::optional<WindowLayout> saved = LoadWindowLayout();
  if (!saved) return;
  // The geometry is restored even when the header state is empty or refused.
  restoreGeometry(QByteArray::fromStdString(saved->geometry));
  if (!saved->header.empty() && view_.view()->horizontalHeader()->restoreState(QByteArray::fromStdString(saved->header))) {
    // Column widths are kept only after the saved header state has been accepted.
    KeepColumnWidths(view_.view());
  }
}

void HarvestWindow::SaveLayout() {
  std::string error;
  if (!SaveWindowLayout({.geometry = saveGeometry().toStdString(),
                         .header = view_.view()->horizontalHeader()->saveState().toStdString()},
                        &error)) {
    // The window is closing: the terminal is the only place left to say it.
    qWarning("%s", error.c_str());
  }
}

AboutFolders HarvestWindow::FoldersInUse() const {
  return {.settingsFile = SettingsFileName(), .listFile = list_.listFilePath(), .exportFolder = exports_.FolderInUse()};
}

void HarvestWindow::closeEvent(QCloseEvent* event) {
  SaveLayout();
  job_.OnClose();
  QWidget::closeEvent(event);
}

void HarvestWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  commands_.FitToolBar(width());
}

// Entering and moving both go to DragMove, so a drag is judged the same way on arrival and while
// it moves.
void HarvestWindow::dragEnterEvent(QDragEnterEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dragMoveEvent(QDragMoveEvent* event) { 拖放对象1.DragMove(event); }
void HarvestWindow::dropEvent(QDropEvent* event) { 拖放对象1.Drop(event); }
