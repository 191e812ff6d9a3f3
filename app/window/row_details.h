// The details of one row, in a non-modal dialog that follows the row: what
// was sent and asked, what answered, what was found and what became of the
// file, with the ways to act on it (open the page in the browser, which is
// how a user passes a human check; open the PDF; show its folder; copy).
//
//   RowDetails* details = new RowDetails(&model, row, pdfFolder, window);
//   details->show();   // modeless; deletes itself when closed
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QDialog>
#include <QPersistentModelIndex>

#include "domain/answer.h"

class HarvestRow;
class HarvestTableModel;
class QLabel;
class QPushButton;

// Where row's PDF is in pdfFolder while the row says it is on the disk
// (saved, or there already); "" otherwise.
// RowPdfPath(savedRow, "/home/u/out/pdf") == "/home/u/out/pdf/10.1000_x.pdf".
QString RowPdfPath(const HarvestRow& row, const std::string& pdfFolder);

class RowDetails final : public QDialog {
 public:
  // The fields shown, by the objectName of the label holding each value.
  static constexpr const char* kFields[][2] = {
      {"line", "列表中的行"},   {"doi", "发送的 DOI"},    {"mirror", "镜像"},
      {"pageUrl", "请求地址"},  {"finalUrl", "应答地址"}, {"status", "HTTP 状态"},
      {"outcome", "结果"},      {"link", "找到的链接"},   {"requestedAt", "请求时间"},
      {"fileUrl", "文件地址"},  {"file", "文件"},         {"fileOutcome", "下载结果"},
      {"attempts", "尝试"},     {"source", "来源"},
  };

  // Reads the attempts the list file keeps for a row (newest first) and
  // hands them to show later, on the window's thread; never waits.
  using AttemptReader = std::function<void(int row, std::function<void(std::vector<Attempt>)> show)>;

  // pdfFolder: where the row's file is (or would be) saved; "" when no
  // download folder was chosen yet. readAttempts may be empty: the count
  // alone is shown.
  RowDetails(HarvestTableModel* model, int row, std::string pdfFolder, QWidget* parent,
             AttemptReader readAttempts = {});

  // The row shown; -1 once it has been removed from the list.
  int row() const { return index_.isValid() ? index_.row() : -1; }
  // The text of a field (kFields' first names), as shown.
  QString Field(const char* name) const;
  // The fields as "名称：值" lines, as 复制 puts them on the clipboard.
  QString AllFields() const;

  QPushButton* openPageButton() const { return openPage_; }
  QPushButton* openPdfButton() const { return openPdf_; }
  QPushButton* showFolderButton() const { return showFolder_; }
  QPushButton* copyButton() const { return copy_; }

 private:
  void Refresh();
  void ShowAttempts(const std::vector<Attempt>& attempts);
  QString PdfPath() const;

  HarvestTableModel* model_;
  QPersistentModelIndex index_;
  std::string pdfFolder_;
  AttemptReader readAttempts_;
  QString pageUrl_;
  QPushButton* openPage_;
  QPushButton* openPdf_;
  QPushButton* showFolder_;
  QPushButton* copy_;
};
