// Which rows the list shows: all of them, or those of one kind, through a
// QSortFilterProxyModel over the window's HarvestTableModel. The rows keep
// their order, and the vertical header their numbers in the whole list.
//
//   RowFilterModel filter(&model);
//   filter.setSourceModel(&model);
//   filter.SetFilter(RowFilter::kFailed);   // only rows that went wrong
//   view->setModel(&filter);
#pragma once

#include <QSortFilterProxyModel>

#include "domain/harvest_list.h"

enum class RowFilter : std::uint8_t {
  kAll,          // 全部
  kFound,        // 找到链接: a link found now or kept from before
  kNoButton,     // 没找到: the page had no download button
  kFailed,       // 出错: an error, a limit or a human check
  kNotAsked,     // 未采集: not asked yet, or stopped, and no link
  kSaved,        // 已保存 PDF: the file is in the folder
  kFileFailed,   // 下载失败: the download failed (a stopped one did not fail)
};

// The filters in the order the window offers them, with their names.
inline constexpr struct {
  RowFilter filter;
  const char* name;
} kRowFilters[] = {
    {RowFilter::kAll, "全部"},       {RowFilter::kFound, "找到链接"},  {RowFilter::kNoButton, "没找到"},
    {RowFilter::kFailed, "出错"},    {RowFilter::kNotAsked, "未采集"}, {RowFilter::kSaved, "已保存 PDF"},
    {RowFilter::kFileFailed, "下载失败"},
};

// Whether row shows under filter. RowPasses(HarvestRow("10.1000/a"), RowFilter::kNotAsked) == true.
bool RowPasses(const HarvestRow& row, RowFilter filter);

class HarvestTableModel;

// A filter over source's rows; it follows them once setSourceModel(source)
// was called, and costs nothing while its source is null.
class RowFilterModel final : public QSortFilterProxyModel {
 public:
  explicit RowFilterModel(HarvestTableModel* source, QObject* parent = nullptr);
  void SetFilter(RowFilter filter);
  RowFilter filter() const { return filter_; }

 protected:
  bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;

 private:
  HarvestTableModel* source_;
  RowFilter filter_ = RowFilter::kAll;
};
