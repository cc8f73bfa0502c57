#include "base/env.h"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <type_traits>

#include <fmt/format.h>

#include "base/utf8.h"

namespace korvane::env {

namespace {

using K = Kind;
using R = ReadTime;

// Sorted by name. Subsystems add their variables here as they arrive.
constexpr Variable TABLE[] = {
    {"BEAM_SIZE", 67, K::Unsigned, R::PerCompile, "",
     "beam width of the scheduler's beam search; unset: computed from the number of operators"},
    {"BUFFER_TRACE_LINE_LIMIT", 10, K::Unsigned, R::EveryUse, "1000000",
     "most lines written by the text form of a buffer"},
    {"CROSS_PREFIX", 84, K::Text, R::PerCompile, "aarch64-linux-gnu-",
     "tool prefix of the processing-element cross C compiler"},
    {"DISABLE_EXACT_OPT_CHECK", 78, K::Switch, R::EveryUse, "",
     "the selected test name is taken even without \"--exact\" on the command line"},
    {"DISABLE_LIR_VERIFY_FOR_PDB", 29, K::Switch, R::EveryUse, "",
     "the LIR verification for the performance database succeeds without checking"},
    {"DUMP_ELF_PATH", 84, K::Text, R::PerCompile, "",
     "where a copy of the compiled processing-element object is written"},
    {"DUMP_IR_JSON", 29, K::Switch, R::EveryUse, "",
     "every IR added to the container is also written as a container file and as IR-viewer JSON"},
    {"DUMP_PE_PROGRAM", 84, K::Text, R::PerCompile, "",
     "directory that receives the C text of every processing-element program; \"1\" is refused"},
    {"DUMP_SCHEDULE_GRAPH", 68, K::Text, R::PerCompile, "",
     "prefix of the operator-ordering graph dump files; set turns the dumps on"},
    {"DUMP_TACTIC_GRAPH", 78, K::Switch, R::PerCompile, "",
     "the tactic solver writes its input graph to \"/tmp/{test}/graph.bin\""},
    {"ENABLE_PERT_PROFILE", 89, K::Switch, R::FirstUse, "",
     "profiling of the processing-element runtime; the value is not looked at"},
    {"ENABLE_POPULATOR_RECORD", 70, K::Switch, R::EveryUse, "",
     "population records around template population and interleaving-kernel construction"},
    {"ESTIMATION_REPORT_FILE", 48, K::Text, R::FirstUse, "",
     "file replaced with the markdown report of every analytical estimate"},
    {"EXPERIMENTAL_LOWER_ONLY_EINSUM_BY_DPE", 73, K::Switch, R::EveryUse, "",
     "only einsum-by-dot-product-engine tactic kernels are lowered"},
    {"EXPERIMENTAL_PDB", 50, K::Switch, R::EveryUse, "",
     "allows the performance database named by TESSARIN_PDB_PATH; that variable without this one stops"},
    {"FORCE_SPILL_BETWEEN", 80, K::Text, R::PerCompile, "",
     "comma-separated parent:child operator pairs between which a spill is forced"},
    {"FORCE_WAIT_BEGIN", 83, K::Unsigned, R::PerCompile, "0",
     "first instruction position of the forced-wait range"},
    {"FORCE_WAIT_END", 83, K::Unsigned, R::PerCompile, "0",
     "end (exclusive) of the forced-wait range"},
    {"FULL_RANGE_RANDOM_BUFFER", 10, K::Boolean, R::EveryUse, "false",
     "random buffer fills cover the full range of the element type"},
    {"GRAPH_DUMP_PERIOD", 67, K::Unsigned, R::PerCompile, "",
     "period, in search steps, of the scheduler's schedule-graph dumps; unset: none"},
    {"KORVANE_TORCH_LOG", 87, K::Text, R::FirstUse, "korvane_torch=warn",
     "directive filter of the log records"},
    {"LOAD_PE_PROGRAM", 84, K::Text, R::PerCompile, "",
     "directory the processing-element programs are read back from"},
    {"MAX_DUMP_COUNT", 68, K::Unsigned, R::PerCompile, "",
     "most operators drawn in the second schedule-graph dump; unset: no limit"},
    {"MAX_STACK_USAGE", 84, K::Unsigned, R::PerCompile, "1044480",
     "stack limit in bytes of one processing-element function"},
    {"MODEL_SPARSE_RATIO", 58, K::Text, R::PerCompile, "",
     "predefined sparse ratios injected into SparseSelect operators"},
    {"NORMAL_RANDOM_BUFFER_STD_DEV", 10, K::Float, R::EveryUse, "1.0",
     "standard deviation of normally distributed random buffer fills"},
    {"NO_COLORS", 87, K::Switch, R::FirstUse, "", "log output without colours"},
    {"NO_PARALLEL_ESTIMATE", 79, K::Switch, R::PerCompile, "",
     "tactic candidates are estimated one after another instead of on the worker pool"},
    {"NPU_ARCH", 89, K::Text, R::FirstUse, "",
     "device selection: \"Tessarin\" for physical devices, \"Nvp\" for eight virtual NPUs; unset: "
     "physical devices when there are any, else virtual ones"},
    {"NPU_COMPILER_CONFIG_PATH", 47, K::Text, R::FirstUse, "",
     "YAML file of the compiler configuration; fields it leaves out keep their defaults"},
    {"NPU_GLOBAL_CONFIG_PATH", 11, K::Text, R::FirstUse, "",
     "hardware configuration: a YAML file path or an edition name (compared in lower case)"},
    {"NPU_IR_SERDE_VERIFICATION", 29, K::Text, R::EveryUse, "",
     "round-trip check of every IR container save: \"0\", \"off\", \"false\" and \"disable\" skip it, "
     "\"dump\" also writes both YAML forms on a difference, anything else or unset runs it"},
    {"NPU_NONBLOCK", 89, K::Switch, R::FirstUse, "", "non-blocking device files"},
    {"NUM_DUMP_TACTICS", 80, K::Unsigned, R::PerCompile, "10",
     "top tactics kept per operator for the compile summary"},
    {"NUM_FOCUSED_OPS", 67, K::Unsigned, R::PerCompile, "2",
     "focused operators of the beam search's initial state"},
    {"NUM_FOCUSED_OPS_BASELINE", 67, K::Unsigned, R::PerCompile, "1",
     "focused operators of the baseline scheduling's initial state"},
    {"NUM_MAXIMUM_NEW_BRANCH", 67, K::Unsigned, R::PerCompile, "2",
     "most new branches of one beam-search state"},
    {"NVP_CONFIG_PATH", 11, K::Text, R::FirstUse, "",
     "hardware configuration when NPU_GLOBAL_CONFIG_PATH is not set, read the same way"},
    {"PERT_LOG", 89, K::Text, R::FirstUse, "warn",
     "processing-element runtime log level: \"error\", \"warn\", \"info\", \"debug\" or \"trace\", "
     "ignoring ASCII case"},
    {"PREDEFINED_ACTIONS", 67, K::Text, R::PerCompile, "",
     "YAML file of scheduler actions applied before the search"},
    {"PRINT_ALL_TENSOR_BUFFERS", 88, K::Switch, R::PerCompile, "",
     "the host LIR run prints every output of every operator; present with any value"},
    {"RUN_WITH_RANDOM_VIRTUAL_ADDRESS", 83, K::Boolean, R::PerCompile, "false",
     "the virtual address range of an execution starts at 0"},
    {"SCHEDULER_CDFG_DUMP", 69, K::Switch, R::EveryUse, "",
     "the Cdfg-to-LIR stage dumps its incoming graph to \"cdfg.kvir\" and \"cdfg_ir_viewer.json\""},
    {"SCHEDULER_CHECK_SPILL_TARGETS", 66, K::Switch, R::EveryUse, "",
     "the allocator checks the chosen spill targets; present with any value"},
    {"SCHEDULER_MANUAL_ORDERING_PATH", 68, K::Text, R::PerCompile, "",
     "file of a manual operator ordering"},
    {"SCHEDULE_CONTEXT_PATH", 47, K::Text, R::PerCompile, "",
     "file of the schedule context, before the compiler configuration's"},
    {"SELECTED_SERIALIZED_TACTIC_PATH", 71, K::Text, R::PerCompile, "",
     "directory of selected tactics, one YAML file per operator; needs a non-empty value"},
    {"SKIP_ATEN_KERNELIZATION", 55, K::Boolean, R::PerCompile, "false",
     "\"true\" stops the front end after preprocessing; values other than the two words stop the compile"},
    {"SKIP_BASELINE_SCHEDULING", 67, K::Switch, R::PerCompile, "",
     "the baseline scheduling returns the error \"Skipped baseline scheduling\""},
    {"SKIP_BEAM_SEARCH", 67, K::Switch, R::PerCompile, "",
     "the scheduler runs without the beam search"},
    {"SKIP_LIR_VERIFIER", 47, K::Switch, R::PerCompile, "", "the LIR verifier is skipped"},
    {"SKIP_SYNC_CHECK", 88, K::Switch, R::EveryUse, "",
     "the synchronisation check of a LIR execution is skipped"},
    {"TACTIC_CONTEXT_PATH", 47, K::Text, R::PerCompile, "",
     "file of the tactic context, before the compiler configuration's"},
    {"TACTIC_GRAPH_DUMP_PATH", 80, K::Text, R::PerCompile, "", "file the tactic graph is dumped to"},
    {"TACTIC_HINT_PATH", 71, K::Text, R::PerCompile, "", "YAML file of tactic hints"},
    {"TACTIC_SORTING_SEED", 79, K::Unsigned, R::PerCompile, "1234567890",
     "seed of the random order of tactic candidates"},
    {"TARGET_OPS", 80, K::Text, R::PerCompile, "",
     "comma-separated operator indices whose populations alone are evaluated"},
    {"TESSARIN_ESTIMATION_LOG_DIR", 48, K::Text, R::FirstUse, "",
     "directory of the estimation logs, taken verbatim"},
    {"TESSARIN_PDB_PATH", 48, K::Text, R::EveryUse, "",
     "performance database file; an empty value counts as unset"},
    {"TRACE_BEAM_SEARCH", 67, K::Switch, R::PerCompile, "",
     "the beam search writes one trace record per kept successor"},
    {"TUC_PROFILE_LEVEL", 89, K::Text, R::FirstUse, "error",
     "processing-element profile level name, ignoring case: error = 1, warn = 2, info = 3, "
     "debug = 4, trace = 5"},
    {"V2_CONFIG_PATH", 69, K::Text, R::EveryUse, "",
     "YAML file of the V2 scheduler configuration, read each time V2 runs"},
    {"WRITE_ONLY_PAGE_FAULT_MODE", 84, K::Boolean, R::EveryUse, "false",
     "write-only page-fault mode on TessarinS"},
};

std::string_view trim_sign(std::string_view s, bool* negative, bool allow_minus) {
  *negative = false;
  if (!s.empty() && s[0] == '+') return s.substr(1);
  if (allow_minus && !s.empty() && s[0] == '-') {
    *negative = true;
    return s.substr(1);
  }
  return s;
}

template <class T>
Result<T> parse_integer(std::string_view text) {
  if (text.empty()) return err("cannot parse integer from empty string");
  bool negative = false;
  std::string_view digits = trim_sign(text, &negative, std::is_signed_v<T>);
  if (digits.empty()) return err("invalid digit found in string");
  // Accumulated toward the sign, so that the most negative value parses.
  T value = 0;
  bool overflow = false;
  for (char c : digits) {
    if (c < '0' || c > '9') return err("invalid digit found in string");
    if (overflow) continue;
    T d = static_cast<T>(c - '0');
    if (__builtin_mul_overflow(value, T(10), &value) ||
        (negative ? __builtin_sub_overflow(value, d, &value) : __builtin_add_overflow(value, d, &value)))
      overflow = true;
  }
  if (overflow)
    return err(negative ? "number too small to fit in target type" : "number too large to fit in target type");
  return value;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

// A decimal float literal: an optional sign, digits with an optional point
// and fraction (not both empty), an optional exponent; or "inf",
// "infinity", "nan" in any case.
bool is_float_literal(std::string_view s) {
  bool negative;
  std::string_view body = trim_sign(s, &negative, true);
  for (std::string_view word : {"inf", "infinity", "nan"}) {
    if (equals_ignoring_ascii_case(body, word)) return true;
  }
  size_t i = 0;
  auto digits = [&] {
    size_t start = i;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i;
    return i - start;
  };
  size_t mantissa = digits();
  if (i < body.size() && body[i] == '.') {
    ++i;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    if (digits() == 0) return false;
  }
  return i == body.size();
}

template <class T>
Result<T> parse_float(std::string_view text) {
  if (text.empty()) return err("cannot parse float from empty string");
  if (!is_float_literal(text)) return err("invalid float literal");
  // The checked literal is converted in the C locale, whatever the
  // process's locale says about the decimal point.
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  std::string copy(text);
  if constexpr (std::is_same_v<T, float>) {
    return strtof_l(copy.c_str(), nullptr, c_locale);
  } else {
    return strtod_l(copy.c_str(), nullptr, c_locale);
  }
}

}  // namespace

std::span<const Variable> table() { return TABLE; }

const Variable* find(std::string_view name) {
  auto it = std::lower_bound(std::begin(TABLE), std::end(TABLE), name,
                             [](const Variable& v, std::string_view n) { return v.name < n; });
  if (it == std::end(TABLE) || it->name != name) return nullptr;
  return &*it;
}

const Variable& lookup(std::string_view name) {
  const Variable* v = find(name);
  if (!v) KV_PANIC("environment variable {} is not in the table", name);
  return *v;
}

Value read(std::string_view name) {
  const Variable& v = lookup(name);
  // The names in the table are literals, terminated by a NUL.
  const char* raw = ::getenv(std::string(v.name).c_str());
  if (!raw) return {};
  std::string_view bytes(raw);
  if (!is_utf8(bytes)) return {Value::State::NotUnicode, {}};
  return {Value::State::Text, std::string(bytes)};
}

bool is_present(std::string_view name) { return read(name).state != Value::State::Absent; }

bool is_set(std::string_view name) { return read(name).state == Value::State::Text; }

std::optional<std::string> text(std::string_view name) {
  Value v = read(name);
  if (v.state != Value::State::Text) return std::nullopt;
  return std::move(v.text);
}

Result<std::optional<std::string>> text_or_error(std::string_view name) {
  Value v = read(name);
  switch (v.state) {
    case Value::State::Absent:
      return std::optional<std::string>();
    case Value::State::NotUnicode:
      return std::unexpected(not_a_string(name));
    case Value::State::Text:
      break;
  }
  return std::optional<std::string>(std::move(v.text));
}

Result<std::optional<bool>> boolean(std::string_view name) {
  std::optional<std::string> value = KV_TRY(text_or_error(name));
  if (!value) return std::optional<bool>();
  auto parsed = parse_bool(*value);
  if (!parsed) return std::unexpected(parse_failed(name, *value, parsed.error().message()));
  return std::optional<bool>(*parsed);
}

template <class T>
Result<std::optional<T>> number(std::string_view name) {
  std::optional<std::string> value = KV_TRY(text_or_error(name));
  if (!value) return std::optional<T>();
  auto parsed = parse_number<T>(*value);
  if (!parsed) return std::unexpected(parse_failed(name, *value, parsed.error().message()));
  return std::optional<T>(*parsed);
}

Result<bool> parse_bool(std::string_view text) {
  if (text == "true") return true;
  if (text == "false") return false;
  return err("provided string was not `true` or `false`");
}

template <class T>
Result<T> parse_number(std::string_view text) {
  if constexpr (std::is_floating_point_v<T>) {
    return parse_float<T>(text);
  } else {
    return parse_integer<T>(text);
  }
}

Error parse_failed(std::string_view name, std::string_view value, std::string_view reason) {
  return Error(fmt::format("{}:{} cannot be parsed: {}", name, value, reason));
}

Error not_a_string(std::string_view name) { return Error(fmt::format("value of {} is not a string", name)); }

template Result<std::optional<uint64_t>> number<uint64_t>(std::string_view);
template Result<std::optional<uint32_t>> number<uint32_t>(std::string_view);
template Result<std::optional<int64_t>> number<int64_t>(std::string_view);
template Result<std::optional<int32_t>> number<int32_t>(std::string_view);
template Result<std::optional<float>> number<float>(std::string_view);
template Result<std::optional<double>> number<double>(std::string_view);
template Result<uint64_t> parse_number<uint64_t>(std::string_view);
template Result<uint32_t> parse_number<uint32_t>(std::string_view);
template Result<int64_t> parse_number<int64_t>(std::string_view);
template Result<int32_t> parse_number<int32_t>(std::string_view);
template Result<float> parse_number<float>(std::string_view);
template Result<double> parse_number<double>(std::string_view);

}  // namespace korvane::env
