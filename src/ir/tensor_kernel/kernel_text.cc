#include "ir/tensor_kernel/kernel_text.h"

#include <fmt/format.h>

#include "base/overloaded.h"
#include "base/text_table.h"
#include "ir/tensor_kernel/tensor_kernel.h"

namespace korvane::ir {

namespace {

// The name of a read's list entries: "pad" in the static form,
// "sym_pad" in the symbolic one.
template <class S>
std::string item_name(std::string_view word) {
  if constexpr (std::is_same_v<S, SymExpr>) {
    return fmt::format("sym_{}", word);
  } else {
    return std::string(word);
  }
}

std::string subtraction_text(const Subtraction& subtraction) {
  return std::visit(Overloaded{
                        [](const Subtraction::None&) { return std::string(); },
                        [](const Subtraction::Single& s) { return fmt::format("sub: Single({})", s.value); },
                        [](const Subtraction::Double& d) {
                          return fmt::format("sub: Double{{values=[{},{}],axis={}}}", d.values[0],
                                             d.values[1], d.axis);
                        },
                        [](const Subtraction::Tensor&) { return std::string("sub: Tensor"); },
                    },
                    subtraction.data);
}

std::string_view expression_kind(const Expression& expr) {
  static constexpr std::string_view NAMES[] = {"Identity",   "Unary",  "Binary",   "Reduce",
                                               "CumulativeSum", "Branch", "Conversion", "BitCast",
                                               "MockCast",   "FilterCompaction"};
  return NAMES[expr.value.index()];
}

// The program's rows: a "VectorOps" heading with an empty cell, then one
// row per instruction, labelled "#" and its index, naming the value it
// defines and what defines it (its source note, or its expression kind).
std::vector<ListingRow> vector_ops_rows(const VectorOps& ops) {
  std::vector<ListingRow> rows;
  rows.emplace_back("VectorOps", "");
  for (size_t i = 0; i < ops.insts.size(); ++i) {
    const Instruction& inst = ops.insts[i];
    rows.emplace_back(fmt::format("#{}", i),
                      fmt::format("{} = {}", inst.def,
                                  inst.source.empty() ? std::string(expression_kind(inst.expr)) : inst.source));
  }
  return rows;
}

std::string render(const std::vector<ListingRow>& rows) {
  TextTableRows table;
  table.reserve(rows.size());
  for (const auto& [label, content] : rows) table.push_back({label, content});
  std::string text = render_text_table(table, ASCII_TEXT_TABLE);
  if (!text.empty()) text += '\n';
  return text;
}

}  // namespace

template <class S>
std::vector<ListingRow> read_listing_rows(const GenericRead<S>& read, const std::string& label) {
  std::vector<ListingRow> rows;
  std::string input = descriptor_text(read.input);
  if (read.has_transmutation) input += " (transmute)";
  rows.emplace_back(label, std::move(input));
  if (const auto* table = std::get_if<TableLookUp::Table>(&read.table_lookup.value)) {
    rows.emplace_back("", fmt::format("table_lookup: {} values", to_string(table->element_type)));
  }
  if (!read.subtraction.is_none()) rows.emplace_back("", subtraction_text(read.subtraction));
  for (const auto& pad : read.paddings) {
    rows.emplace_back("", fmt::format("{} {}, ({}, {}), {}", item_name<S>("pad"), pad.axis, pad.left,
                                      pad.right, to_string(pad.value)));
  }
  for (const auto& slide : read.slides) {
    rows.emplace_back("", fmt::format("{} {}, {}", item_name<S>("slide"), slide.axis, slide.window));
  }
  for (const auto& stride : read.strides) {
    rows.emplace_back("", fmt::format("{} {}, {}", item_name<S>("stride"), stride.axis, stride.step));
  }
  for (const auto& broadcast : read.broadcasts) {
    rows.emplace_back("",
                      fmt::format("{} {}, {}", item_name<S>("broadcast"), broadcast.axis, broadcast.size));
  }
  rows.emplace_back("", descriptor_text(read.output_descriptor()));
  return rows;
}

template <class S>
std::string read_text(const GenericRead<S>& read) {
  return render(read_listing_rows(read, "Read"));
}

template <class S>
std::string kernel_text(const GenericTensorKernel<S>& kernel) {
  std::vector<ListingRow> rows;
  for (size_t i = 0; i < kernel.reads.size(); ++i) {
    std::vector<ListingRow> read_rows = read_listing_rows(kernel.reads[i], fmt::format("INPUT[{}]", i));
    rows.insert(rows.end(), read_rows.begin(), read_rows.end());
  }
  if (kernel.ein_ops) {
    std::vector<ListingRow> ein_rows = kernel.ein_ops->listing_rows();
    rows.insert(rows.end(), ein_rows.begin(), ein_rows.end());
  }
  if (kernel.vector_ops) {
    std::vector<ListingRow> vector_rows = vector_ops_rows(*kernel.vector_ops);
    rows.insert(rows.end(), vector_rows.begin(), vector_rows.end());
  }
  std::vector<ListingRow> write_rows = kernel.write.listing_rows();
  rows.insert(rows.end(), write_rows.begin(), write_rows.end());
  return render(rows);
}

template <class S>
Result<void> wrap_err_with_kernel_text(Result<void> result, const GenericTensorKernel<S>& kernel) {
  if (result) return result;
  return std::unexpected(std::move(result.error()).wrap(kernel_text(kernel)));
}

template std::vector<ListingRow> read_listing_rows(const Read&, const std::string&);
template std::vector<ListingRow> read_listing_rows(const SymRead&, const std::string&);
template std::string read_text(const Read&);
template std::string read_text(const SymRead&);
template std::string kernel_text(const TensorKernel&);
template std::string kernel_text(const SymTensorKernel&);
template Result<void> wrap_err_with_kernel_text(Result<void>, const TensorKernel&);
template Result<void> wrap_err_with_kernel_text(Result<void>, const SymTensorKernel&);

}  // namespace korvane::ir
