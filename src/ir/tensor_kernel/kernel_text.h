// The text forms of a tensor kernel: the two-column table that every failed
// kernel check carries above its own message, the table of a single read
// (the context of a failed read on the host).
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "ir/kernel_read/read.h"
#include "ir/kernel_write/write.h"

namespace korvane::ir {

template <class S>
struct GenericTensorKernel;

// The rows of one read under its label: input (with " (transmute)"), table
// lookup, zero point, paddings, slides, strides, broadcasts, then what the
// read delivers.
template <class S>
std::vector<ListingRow> read_listing_rows(const GenericRead<S>& read, const std::string& label);

// The read's rows under the label "Read", as a table.
template <class S>
std::string read_text(const GenericRead<S>& read);

// The whole kernel as a table: reads ("INPUT[i]"), einsum, vector program,
// write. Every line ends with a line break.
template <class S>
std::string kernel_text(const GenericTensorKernel<S>& kernel);

// A failure becomes an error whose message is the kernel's table and whose
// cause is the failure; success passes unchanged and renders nothing.
template <class S>
Result<void> wrap_err_with_kernel_text(Result<void> result, const GenericTensorKernel<S>& kernel);

}  // namespace korvane::ir
