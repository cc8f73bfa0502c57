#include "compiler/tactic/population_record.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "base/env.h"
#include "base/error.h"

namespace korvane::compiler {

namespace record_detail {

struct Node {
  std::string name;
  std::vector<RecordEntry> entries;
  std::vector<std::shared_ptr<Node>> children;
};

}  // namespace record_detail

namespace {

using record_detail::Node;

constexpr std::string_view RECORD_VARIABLE = "ENABLE_POPULATOR_RECORD";

struct RecordStack {
  std::mutex lock;
  std::vector<std::shared_ptr<Node>> open;
};

RecordStack& record_stack() {
  static RecordStack stack;
  return stack;
}

// Under the stack's lock.
std::shared_ptr<Node> push_locked(RecordStack& stack, std::string_view name) {
  auto node = std::make_shared<Node>();
  node->name = std::string(name);
  if (!stack.open.empty()) stack.open.back()->children.push_back(node);
  stack.open.push_back(node);
  return node;
}

// Builds the entry in place (a temporary variant trips g++ 12's
// maybe-uninitialized warning).
template <class Kind, class Value>
void append_entry(Node& node, Value value) {
  node.entries.emplace_back(Kind{std::move(value)});
}

template <class Kind, class Value>
void append_innermost(Value value) {
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  if (stack.open.empty()) panic("no open population record");
  append_entry<Kind>(*stack.open.back(), std::move(value));
}

// Under the stack's lock.
PopulationRecord copy_locked(const Node& node) {
  PopulationRecord r{node.name, node.entries, {}};
  r.children.reserve(node.children.size());
  for (const auto& child : node.children) r.children.push_back(copy_locked(*child));
  return r;
}

}  // namespace

bool record_enabled() { return env::is_set(RECORD_VARIABLE); }

void record_scope_enter(std::string_view name) {
  if (!record_enabled()) return;
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  push_locked(stack, name);
}

void record_scope_exit() {
  if (!record_enabled()) return;
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  if (!stack.open.empty()) stack.open.pop_back();
}

void record_count(uint64_t count) { append_innermost<RecordEntry::Count>(count); }

void record_text(std::string text) { append_innermost<RecordEntry::Text>(std::move(text)); }

std::optional<PopulationRecord> innermost_record() {
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  if (stack.open.empty()) return std::nullopt;
  return copy_locked(*stack.open.back());
}

RecordScope::RecordScope(std::string_view name) {
  if (!record_enabled()) return;
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  node_ = push_locked(stack, name);
}

RecordScope::~RecordScope() {
  if (!node_) return;
  RecordStack& stack = record_stack();
  std::lock_guard guard(stack.lock);
  // Normally the innermost; another thread may have opened one since.
  auto it = std::find(stack.open.rbegin(), stack.open.rend(), node_);
  if (it != stack.open.rend()) stack.open.erase(std::next(it).base());
}

void RecordScope::count(uint64_t count) {
  if (!node_) return;
  std::lock_guard guard(record_stack().lock);
  append_entry<RecordEntry::Count>(*node_, count);
}

void RecordScope::text(std::string text) {
  if (!node_) return;
  std::lock_guard guard(record_stack().lock);
  append_entry<RecordEntry::Text>(*node_, std::move(text));
}

}  // namespace korvane::compiler
