/*
 * Shows one list row in a modeless dialog that keeps itself current. The constructor makes one
 * selectable plain-text label for each kFields entry, named by the field's key, so Refresh, Field
 * and ShowAttempts find each label by that name. A persistent index tracks the row through the
 * model's changes. Refresh rereads the row on each change that covers it, on removals and on
 * resets, and marks the dialog as deleted once the index is invalid. When an attempt reader is
 * given, Refresh asks it for the row's attempts, and ShowAttempts fills them in later if the row's
 * attempt count is unchanged.
 */
#include "app/window/row_details.h"

#include <QClipboard>
#include <QDateTime>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

#include <chrono>

#include "app/window/desktop.h"
#include "app/window/window_text.h"
#include "gui/harvest_model.h"
#include "domain/doi.h"

namespace {

QString TimeText(std::chrono::system_clock::time_point at) {
  // A default-constructed time point, the clock's epoch, stands for a request that never happened.
  if (at == std::chrono::system_clock::time_point{}) return QStringLiteral("（未请求）");
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
  // Shown in local time, to the second.
  return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

QString OrNone(std::string_view text, const char* none = "（无）") {
  // Used for each field whose text may be empty, so an empty value reads as a placeholder such as
  // （无） rather than a blank.
  return text.empty() ? QString::fromUtf8(none) : FromUtf8(text);
}

// One attempt as a line: "2026-12-14 21:03:05 页面 127.0.0.1:8080 HTTP 200 找到链接 URL".
QString AttemptLine(const Attempt& attempt) {
  QString line = TimeText(attempt.at) + (attempt.stage == Attempt::Stage::kPage ? QStringLiteral(" 页面 ")
                                                                              : QStringLiteral(" 文件 "));
  if (!attempt.server.empty()) line += FromUtf8(attempt.server) + ' ';
  if (attempt.status != 0) line += QStringLiteral("HTTP %1 ").arg(attempt.status);
  line += FromUtf8(attempt.reason);
  if (!attempt.url.empty()) line += ' ' + FromUtf8(attempt.url);
  return line;
}

// "共 3 次"; with the last page attempt that gave less than the result.
QString AttemptCount(const HarvestRow& row) {
  // For 3 attempts with a last description this gives "共 3 次；最近一次：…"; 0 attempts gives （没有请求过）
  // alone, or with the description if there is one.
  QString text = row.attempts() == 0 ? QStringLiteral("（没有请求过）") : QStringLiteral("共 %1 次").arg(row.attempts());
  const Text last = LastAttemptDescription(row);
  if (!last.empty()) text += QStringLiteral("；最近一次：") + FromUtf8(last);
  return text;
}

}  // namespace

RowDetails::RowDetails(HarvestTableModel* model, int row, std::string pdfFolder, QWidget* parent,
                       AttemptReader readAttempts)
    : QDialog(parent),
      model_(model),
      index_(model->index(row, 0)),
      pdfFolder_(std::move(pdfFolder)),
      readAttempts_(std::move(readAttempts)),
      openPage_(new QPushButton(QStringLiteral("在浏览器中打开页面"), this)),
      openPdf_(new QPushButton(QStringLiteral("打开 PDF"), this)),
      showFolder_(new QPushButton(QStringLiteral("在文件夹中显示"), this)),
      copy_(new QPushButton(QStringLiteral("复制"), this)) {
  // The dialog deletes itself when closed, which is why the attempt callback holds it through a
  // QPointer.
  setAttribute(Qt::WA_DeleteOnClose);
  // A height of 0 lets the layout's minimum decide it.
  resize(560, 0);
  auto* form = new QFormLayout;
  for (const auto& [name, label] : kFields) {
    auto* value = new QLabel(this);
    // The object name is the field key, the handle that Field, ShowAttempts and Refresh use to
    // find the label.
    value->setObjectName(QString::fromLatin1(name));
    value->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    value->setWordWrap(true);
    // Plain text, so values taken from pages and files are shown as they are and never read as
    // markup.
    value->setTextFormat(Qt::PlainText);
    form->addRow(QString::fromUtf8(label) + QStringLiteral("："), value);
    value->setAccessibleName(QString::fromUtf8(label));
  }
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
  buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
  for (QPushButton* button : {openPage_, openPdf_, showFolder_, copy_}) {
    buttons->addButton(button, QDialogButtonBox::ActionRole);
    // Without auto-default, a focused action button does not become the one Enter presses.
    button->setAutoDefault(false);
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);

  QObject::connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  QObject::connect(openPage_, &QPushButton::clicked, this, [this] { QDesktopServices::openUrl(QUrl(pageUrl_)); });
  QObject::connect(openPdf_, &QPushButton::clicked, this, [this] { OpenFile(PdfPath(), this); });
  QObject::connect(showFolder_, &QPushButton::clicked, this, [this] { Desktop().ShowInFolder(PdfPath(), this); });
  QObject::connect(copy_, &QPushButton::clicked, this, [this] { QGuiApplication::clipboard()->setText(AllFields()); });
  // Follows the row: its updates, and its removal.
  QObject::connect(model_, &QAbstractItemModel::dataChanged, this,
                   [this](const QModelIndex& first, const QModelIndex& last) {
                     // Only changes whose row range covers this row refresh it: a change to rows 4
                     // to 9 refreshes the dialog for row 7 but not the one for row 12.
                     if (index_.isValid() && first.row() <= index_.row() && index_.row() <= last.row()) Refresh();
                   });
  // Removals and resets refresh unconditionally, since the index may have moved or become invalid,
  // and Refresh handles both.
  QObject::connect(model_, &QAbstractItemModel::rowsRemoved, this, [this] { Refresh(); });
  QObject::connect(model_, &QAbstractItemModel::modelReset, this, [this] { Refresh(); });
  Refresh();
}

QString RowDetails::Field(const char* name) const {
  const auto* label = findChild<QLabel*>(QString::fromLatin1(name));
  return label != nullptr ? label->text() : QString();
}

QString RowDetails::AllFields() const {
  QString text;
  // Reads the labels' current texts, so the copy matches what is on screen, placeholders included.
  for (const auto& [name, label] : kFields) text += QString::fromUtf8(label) + QStringLiteral("：") + Field(name) + '\n';
  return text;
}

void RowDetails::ShowAttempts(const std::vector<Attempt>& attempts) {
  // An empty list leaves the count-only text that Refresh set.
  if (attempts.empty() || !index_.isValid()) return;
  const HarvestRow& row = model_->list().rows[static_cast<std::size_t>(index_.row())];
  QString text = AttemptCount(row);
  for (const Attempt& attempt : attempts) text += '\n' + AttemptLine(attempt);
  // The count line stays first, then one line for each attempt in the order given.
  if (auto* label = findChild<QLabel*>(QStringLiteral("attempts"))) label->setText(text);
}

QString RowPdfPath(const HarvestRow& row, const std::string& pdfFolder) {
  // Empty when no folder is chosen, when the row names no file, or when its file kind does not say
  // the file is on the disk.
  if (pdfFolder.empty() || row.file().name.empty() || !FileIsThere(row.file().kind)) return {};
  return FileName(ConcatTexts(pdfFolder, "/", row.file().name));
}

QString RowDetails::PdfPath() const {
  if (!index_.isValid()) return {};
  return RowPdfPath(model_->list().rows[static_cast<std::size_t>(index_.row())], pdfFolder_);
}

void RowDetails::Refresh() {
  const auto set = [this](const char* name, const QString& text) {
    if (auto* label = findChild<QLabel*>(QString::fromLatin1(name))) label->setText(text);
  };
  // Once the row is gone, the fields keep their last text and 复制 stays usable; only the actions
  // that need the row are disabled.
  if (!index_.isValid()) {
    setWindowTitle(QStringLiteral("行详情（已删除）"));
    for (QPushButton* button : {openPage_, openPdf_, showFolder_}) button->setEnabled(false);
    return;
  }
  const int at = index_.row();
  const HarvestRow& row = model_->list().rows[static_cast<std::size_t>(at)];
  const RowOutcome outcome = row.outcome();
  const FileOutcome& file = row.file();
  // The title counts from 1: index row 0 shows as 第 1 行.
  setWindowTitle(QStringLiteral("第 %1 行：%2").arg(at + 1).arg(FromUtf8(row.doi())));
  const std::optional<Text> doi = DoiOfLine(row.doi());
  set("line", FromUtf8(row.doi()));
  set("doi", doi ? FromUtf8(*doi) : QStringLiteral("（不是 DOI，不会请求）"));
  set("mirror", OrNone(outcome.host));
  set("pageUrl", OrNone(outcome.pageUrl));
  set("finalUrl", OrNone(outcome.finalUrl));
  set("status", outcome.status != 0 ? QString::number(outcome.status) : QStringLiteral("（没有应答）"));
  set("outcome", OrNone(outcome.reason, "（尚未采集）"));
  set("link", OrNone(row.link()));
  set("requestedAt", TimeText(outcome.requestedAt));
  set("fileUrl", OrNone(file.url));
  set("file", OrNone(file.name));
  set("fileOutcome", OrNone(file.reason, "（未下载）"));
  set("attempts", AttemptCount(row));
  set("source", OrNone(row.source(), "（不是导入的）"));
  // Skipped when no reader was given or the row has no attempts; the count text alone then stands.
  if (readAttempts_ && row.attempts() > 0) {
    // The list read on the list file's thread; the row may have changed or
    // gone by the time it comes.
    QPointer<RowDetails> self(this);
    const std::uint32_t count = row.attempts();
    // The count captured now is checked against the row when the answer arrives. If the request
    // was made at 3 attempts and the row has reached 4 by the time the answer comes, that answer
    // is dropped, because the refresh triggered by the fourth attempt asked again.
    readAttempts_(at, [self, count](std::vector<Attempt> attempts) {
      if (self && self->index_.isValid() &&
          self->model_->list().rows[static_cast<std::size_t>(self->index_.row())].attempts() == count) {
        self->ShowAttempts(attempts);
      }
    });
  }
  // The page that answered is where a human check is passed.
  pageUrl_ = FromUtf8(outcome.finalUrl.empty() ? outcome.pageUrl : outcome.finalUrl);
  openPage_->setEnabled(!pageUrl_.isEmpty());
  // The PDF buttons follow RowPdfPath, so they are enabled only while the row says its file is on
  // the disk in a known folder.
  const bool there = !PdfPath().isEmpty();
  openPdf_->setEnabled(there);
  showFolder_->setEnabled(there);
}
