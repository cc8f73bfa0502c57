// Splitting an address range into spans of one SRAM page each, with the
// page size of the process-wide configuration.
#pragma once

#include <cstdint>
#include <iterator>
#include <optional>

#include "base/int_math.h"
#include "config/global.h"

namespace korvane::align {

// One span: a page index and the half-open byte range [start, end) within
// that page.
struct PageSpan {
  uint64_t page = 0;
  uint64_t start = 0;
  uint64_t end = 0;

  friend bool operator==(const PageSpan&, const PageSpan&) = default;
};

// The spans of a byte range, produced lazily in ascending page order.
class PageSpans {
 public:
  // No spans.
  PageSpans() = default;
  // The spans of the non-empty byte range [start, end) over pages of
  // `page_size` bytes; a zero page size stops with "attempt to divide by zero".
  PageSpans(uint64_t start, uint64_t end, uint64_t page_size)
      : page_size_(page_size),
        first_page_(div_or_panic(start, page_size)),
        next_page_(first_page_),
        first_offset_(start % page_size),
        last_page_((end - 1) / page_size),
        last_end_((end - 1) % page_size + 1),
        done_(false) {}

  std::optional<PageSpan> next() {
    if (done_) return std::nullopt;
    const uint64_t page = next_page_;
    const uint64_t start = page == first_page_ ? first_offset_ : 0;
    const uint64_t end = page == last_page_ ? last_end_ : page_size_;
    if (page == last_page_)
      done_ = true;
    else
      ++next_page_;
    return PageSpan{page, start, end};
  }

  class iterator {
   public:
    using value_type = PageSpan;
    using difference_type = std::ptrdiff_t;
    iterator() = default;
    explicit iterator(PageSpans* spans) : spans_(spans) { advance(); }
    const PageSpan& operator*() const { return *current_; }
    const PageSpan* operator->() const { return &*current_; }
    iterator& operator++() {
      advance();
      return *this;
    }
    void operator++(int) { advance(); }
    bool operator==(std::default_sentinel_t) const { return !current_.has_value(); }

   private:
    void advance() { current_ = spans_->next(); }
    PageSpans* spans_ = nullptr;
    std::optional<PageSpan> current_;
  };

  iterator begin() { return iterator(this); }
  std::default_sentinel_t end() { return {}; }

 private:
  uint64_t page_size_ = 0;
  uint64_t first_page_ = 0;
  uint64_t next_page_ = 0;
  uint64_t first_offset_ = 0;
  uint64_t last_page_ = 0;
  uint64_t last_end_ = 0;
  bool done_ = true;
};

// The spans of [start, end), counted in unit `U`, one per page: with
// `per_slice` the page of one SRAM slice (size_actual_sram_slice /
// physical_pages), otherwise the page across all slices, clusters and chips.
// An empty range reads nothing from the configuration. Requires start <= end.
template <class U>
PageSpans page_spans(uint64_t start, uint64_t end, bool per_slice) {
  if (start == end) return PageSpans();
  const Config& config = config::global_config();
  const uint64_t page_size = per_slice ? uint64_t{config.sram_slice_page_size()} : config.sram_page_size();
  if (page_size == 0) panic("attempt to divide by zero");
  const uint64_t s = start * U::size();
  const uint64_t e = end * U::size();
  if (s >= e) return PageSpans();
  return PageSpans(s, e, page_size);
}

}  // namespace korvane::align
