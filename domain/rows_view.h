// The rows of a list, or of a finished job, read where they are.
//
// What the export and its report read: a count and the i-th row. A
// HarvestList converts to one; a job hands out one over its own rows, so
// that a million rows are not moved into a second array to be written out.
// A view holds no rows: it is good while its owner keeps them unchanged.
//
//   ExportLinks(list, folder);           // a HarvestList, as it stands
//   ExportLinks(job.Rows(), folder);     // a finished job's rows, in place
//   for (const HarvestRow& row : view) ...
#pragma once

#include <cstddef>
#include <iterator>
#include <vector>

#include "domain/harvest_list.h"
#include "domain/harvest_row.h"

class RowsView {
 public:
  // The row at place i of owner, for i < the view's size.
  using RowAt = const HarvestRow& (*)(const void* owner, std::size_t i);

  // Implicit: wherever rows are read, a list will do.
  RowsView(const HarvestList& list)  // NOLINT(google-explicit-constructor)
      : owner_(&list.rows), size_(list.rows.size()), at_([](const void* rows, std::size_t i) -> const HarvestRow& {
          return (*static_cast<const std::vector<HarvestRow>*>(rows))[i];
        }) {}

  // size rows of owner, row i read by at(owner, i).
  RowsView(const void* owner, std::size_t size, RowAt at) : owner_(owner), size_(size), at_(at) {}

  std::size_t size() const { return size_; }
  const HarvestRow& operator[](std::size_t i) const { return at_(owner_, i); }

  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = HarvestRow;
    using difference_type = std::ptrdiff_t;
    using pointer = const HarvestRow*;
    using reference = const HarvestRow&;
    Iterator(const RowsView* view, std::size_t i) : view_(view), i_(i) {}
    const HarvestRow& operator*() const { return (*view_)[i_]; }
    Iterator& operator++() {
      ++i_;
      return *this;
    }
    bool operator==(const Iterator& other) const { return i_ == other.i_; }

   private:
    const RowsView* view_;
    std::size_t i_;
  };
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, size_}; }

 private:
  const void* owner_;
  std::size_t size_;
  RowAt at_;
};
