#include "ir/tactic_kernel/tactic_kernel_serde.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "ir/tactic_kernel/tactic_kernel_testing.h"
#include "serde/cbor.h"
#include "serde/json.h"
#include "serde/testing.h"

namespace korvane::ir {
namespace {

using namespace testkit;

// Kernel records with keys left out.
struct KernelWithoutParts {
  std::vector<Read> reads;
  Write write;
};
KV_RECORD(KernelWithoutParts, reads, write);
struct KernelReadsOnly {
  std::vector<Read> reads;
};
KV_RECORD(KernelReadsOnly, reads);

// Two reads, an einsum over both, a vector program and a write.
template <class S>
GenericTacticKernel<S> tactic_einsum_kernel() {
  GenericTensorKernel<S> k;
  k.reads.push_back(read(desc<S>({ax<S>("m", 4), ax<S>("k", 8)}, ElementType::Bfloat16{})));
  GenericRead<S> rhs = read(desc<S>({ax<S>("k", 8), ax<S>("n", 2)}, ElementType::RawInt8{}));
  rhs.subtraction = Subtraction::single(3);
  rhs.broadcasts = {{tag("m"), size_of<S>(4)}};
  k.reads.push_back(rhs);
  k.reads.push_back(read(desc<S>({ax<S>("n", 2)})));
  GenericEinOps<S> e;
  e.reduce.input = desc<S>({ax<S>("m", 4), ax<S>("k", 8), ax<S>("n", 2)});
  e.reduce.axes = {tag("k")};
  e.reduce.source = "matmul#3";
  k.ein_ops = e;
  k.vector_ops = program("inputs: [%0, %1] %2 = %0 + %1");
  return finish(std::move(k), TacticKind::EinsumByDpe, linear("m"));
}

TEST(TacticKernelRecord, StoredFormRoundTrips) {
  serde_testing::expect_round_trips(tactic_einsum_kernel<uint64_t>(), "static tactic kernel");
  serde_testing::expect_round_trips(tactic_einsum_kernel<SymExpr>(), "symbolic tactic kernel");
  serde_testing::expect_round_trips(tactic_einsum_kernel<uint64_t>().inner, "static tensor kernel");
  serde_testing::expect_round_trips(tactic_einsum_kernel<SymExpr>().inner, "symbolic tensor kernel");
  // Without the optional parts and without sparsity.
  TacticKernel plain = finish(TensorKernel{{read(desc<uint64_t>({ax<uint64_t>("a", 2)}))}, {}, {}, {}},
                              TacticKind::Elementwise);
  serde_testing::expect_round_trips(plain, "plain");
}

constexpr const char* DESC_A2 =
    R"({"shape":{"inner":[{"tag":{"LabelStride":{"label":{"inner":"a"},"stride":1}},"size":2}]},)"
    R"("element_type":"Float32"})";

std::string plain_kernel_json() {
  return std::string(R"({"reads":[{"input":)") + DESC_A2 +
         R"(,"table_lookup":"None","has_transmutation":false,"subtraction":"None",)"
         R"("paddings":[],"slides":[],"strides":[],"broadcasts":[]}],"ein_ops":null,"vector_ops":null,)"
         R"("write":{"input":)" + DESC_A2 + R"(,"output":)" + DESC_A2 + R"(,"has_transmutation":false}})";
}

TEST(TacticKernelRecord, StoredFormHandWrittenJson) {
  const TacticKernel plain = finish(TensorKernel{{read(desc<uint64_t>({ax<uint64_t>("a", 2)}))}, {}, {}, {}},
                                    TacticKind::Elementwise);
  EXPECT_EQ(to_json(plain.inner), plain_kernel_json());
  const std::string tactic = R"({"inner":)" + plain_kernel_json() + R"(,"kind":"Elementwise","sparsity":"None"})";
  EXPECT_EQ(to_json(plain), tactic);
  auto back = from_json<TacticKernel>(tactic);
  ASSERT_TRUE(back.has_value()) << back.error().message();
  EXPECT_EQ(*back, plain);
}

TEST(TacticKernelRecord, StoredFormReadingErrors) {
  const std::string kernel = plain_kernel_json();
  const auto without = [](std::string text, const std::string& entry) {
    text.replace(text.find(entry), entry.size(), "");
    return text;
  };
  struct Case {
    std::string name;
    std::string json;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no optional keys", without(kernel, R"("ein_ops":null,"vector_ops":null,)"),
       "field errors (ein_ops: missing field, vector_ops: missing field)"},
      {"reads not an array", R"({"reads":5,"ein_ops":null,"vector_ops":null,"write":null})",
       "field errors (reads: invalid value (array expected), write: invalid value (object expected))"},
      {"tactic without kind", R"({"inner":)" + kernel + R"(,"sparsity":"None"})",
       "field errors (kind: missing field)"},
  };
  for (const auto& c : cases) {
    std::optional<std::string> error;
    if (c.name.starts_with("tactic")) {
      if (auto r = from_json<TacticKernel>(c.json); !r) error = r.error().message();
    } else {
      if (auto r = from_json<TensorKernel>(c.json); !r) error = r.error().message();
    }
    EXPECT_EQ(error, c.error) << c.name;
  }

  // CBOR lets the optional parts be left out, but not `write`.
  const TacticKernel plain = finish(TensorKernel{{read(desc<uint64_t>({ax<uint64_t>("a", 2)}))}, {}, {}, {}},
                                    TacticKind::Elementwise);
  auto read_back = from_cbor<TensorKernel>(to_cbor(KernelWithoutParts{plain.inner.reads, plain.inner.write}));
  ASSERT_TRUE(read_back.has_value()) << read_back.error().message();
  EXPECT_EQ(*read_back, plain.inner);
  auto missing = from_cbor<TensorKernel>(to_cbor(KernelReadsOnly{plain.inner.reads}));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message(), "missing field `write`");
}

}  // namespace
}  // namespace korvane::ir
