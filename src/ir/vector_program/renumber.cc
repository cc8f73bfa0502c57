#include "ir/vector_program/renumber.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "base/overloaded.h"

namespace korvane::ir {
namespace {

DefId mapped(const DefIdMap& map, DefId id) {
  auto it = map.find(id);
  return it == map.end() ? id : it->second;
}

void rename_operand(Operand& operand, const DefIdMap& map) {
  if (auto* t = std::get_if<Operand::Tensor>(&operand.value)) t->id = mapped(map, t->id);
}

void rename_expr(Expression& expr, const DefIdMap& map);

void rename_insts(std::vector<Instruction>& insts, const DefIdMap& map) {
  for (Instruction& inst : insts) {
    inst.def = mapped(map, inst.def);
    rename_expr(inst.expr, map);
  }
}

void rename_expr(Expression& expr, const DefIdMap& map) {
  std::visit(Overloaded{
                 [&](Expression::Binary& b) {
                   rename_operand(b.lhs, map);
                   rename_operand(b.rhs, map);
                 },
                 [&](Expression::FilterCompaction& f) {
                   rename_operand(f.condition.lhs, map);
                   rename_operand(f.condition.rhs, map);
                   rename_operand(f.operand, map);
                 },
                 [&](Expression::Branch& b) {
                   rename_operand(b.condition.lhs, map);
                   rename_operand(b.condition.rhs, map);
                   for (BranchInsts* arm : {&b.true_branch, &b.false_branch}) {
                     rename_insts(arm->insts, map);
                     rename_expr(*arm->expr, map);
                   }
                 },
                 [&](auto& unary) { rename_operand(unary.operand, map); },
             },
             expr.value);
}

// Rewrites an expression through `map`; branch arms number their own
// definitions from `counter` in arm-local copies of the map.
void normalize_expr(Expression& expr, const DefIdMap& map, uint64_t& counter) {
  if (auto* b = std::get_if<Expression::Branch>(&expr.value)) {
    rename_operand(b->condition.lhs, map);
    rename_operand(b->condition.rhs, map);
    for (BranchInsts* arm : {&b->true_branch, &b->false_branch}) {
      DefIdMap local = map;
      for (Instruction& inst : arm->insts) {
        normalize_expr(inst.expr, local, counter);
        const DefId fresh{counter++};
        local.insert_or_assign(inst.def, fresh);
        inst.def = fresh;
      }
      normalize_expr(*arm->expr, local, counter);
    }
    return;
  }
  rename_expr(expr, map);
}

std::string debug_ids(const std::vector<DefId>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); ++i) {
    if (i != 0) out += ", ";
    out += debug_string(ids[i]);
  }
  return out + "]";
}

bool has_normalized_inputs(const VectorOps& ops) {
  for (size_t i = 0; i < ops.inputs.size(); ++i) {
    if (ops.inputs[i].value != i) return false;
  }
  return true;
}

uint64_t max_top_level_def(const VectorOps& ops) {
  uint64_t max = 0;
  for (const Instruction& inst : ops.insts) max = std::max(max, inst.def.value);
  return max;
}

}  // namespace

void rename(VectorOps& ops, const DefIdMap& map) {
  for (DefId& id : ops.inputs) id = mapped(map, id);
  rename_insts(ops.insts, map);
}

VectorOps normalize(const VectorOps& ops) {
  VectorOps out = ops;
  DefIdMap map;
  for (size_t i = 0; i < out.inputs.size(); ++i) {
    map.insert_or_assign(out.inputs[i], DefId{i});
    out.inputs[i] = DefId{i};
  }
  uint64_t counter = out.inputs.size();
  for (Instruction& inst : out.insts) {
    normalize_expr(inst.expr, map, counter);
    const DefId fresh{counter++};
    map.insert_or_assign(inst.def, fresh);
    inst.def = fresh;
  }
  return out;
}

Result<void> make_disjoint(VectorOps& a, VectorOps& b) {
  if (!has_normalized_inputs(a)) {
    return err("VectorOps 'a' must have normalized inputs, got {}", debug_ids(a.inputs));
  }
  if (!has_normalized_inputs(b)) {
    return err("VectorOps 'b' must have normalized inputs, got {}", debug_ids(b.inputs));
  }
  const uint64_t na = a.inputs.size();
  const uint64_t nb = b.inputs.size();
  const uint64_t la = a.insts.size();
  DefIdMap map_a;
  DefIdMap map_b;
  for (uint64_t k = 0; k < nb; ++k) map_b[DefId{k}] = DefId{na + k};
  if (!a.insts.empty()) {
    for (uint64_t k = na, end = max_top_level_def(a); k <= end; ++k) map_a[DefId{k}] = DefId{k + nb};
  }
  if (!b.insts.empty()) {
    for (uint64_t k = nb, end = max_top_level_def(b); k <= end; ++k) {
      map_b[DefId{k}] = DefId{k + na + la};
    }
  }
  rename(a, map_a);
  rename(b, map_b);
  return {};
}

Result<VectorOps> merge(VectorOps a, VectorOps b, const std::vector<InputKey>& keys_a,
                        const std::vector<InputKey>& keys_b) {
  if (a.insts.empty()) return b;
  if (b.insts.empty()) return a;
  KV_TRY(make_disjoint(a, b));
  auto input_of_a = [&](const InputKey& key) -> std::optional<DefId> {
    for (size_t i = 0; i < keys_a.size() && i < a.inputs.size(); ++i) {
      if (keys_a[i] == key) return a.inputs[i];
    }
    return std::nullopt;
  };
  DefIdMap map_b;
  uint64_t counter = keys_a.size();
  const DefId a_output = a.insts.back().def;
  for (size_t i = 0; i < b.inputs.size() && i < keys_b.size(); ++i) {
    if (keys_b[i] == keys_b.front()) {
      map_b[b.inputs[i]] = a_output;
    } else if (auto shared = input_of_a(keys_b[i])) {
      map_b[b.inputs[i]] = *shared;
    } else {
      map_b[b.inputs[i]] = DefId{counter++};
    }
  }
  rename(b, map_b);
  std::vector<InputKey> distinct;
  for (const auto* keys : {&keys_a, &keys_b}) {
    for (const InputKey& k : *keys) {
      if (std::find(distinct.begin(), distinct.end(), k) == distinct.end()) distinct.push_back(k);
    }
  }
  VectorOps merged;
  for (uint64_t i = 0; i + 1 < distinct.size(); ++i) merged.inputs.push_back(DefId{i});
  merged.insts = std::move(a.insts);
  for (Instruction& inst : b.insts) merged.insts.push_back(std::move(inst));
  return normalize(merged);
}

void remove_copies(VectorOps& ops) {
  std::vector<std::pair<DefId, DefId>> copies;
  for (auto it = ops.insts.rbegin(); it != ops.insts.rend(); ++it) {
    const Operand* source = nullptr;
    if (const auto* i = std::get_if<Expression::Identity>(&it->expr.value)) source = &i->operand;
    if (const auto* m = std::get_if<Expression::MockCast>(&it->expr.value)) source = &m->operand;
    if (source == nullptr) continue;
    if (const auto* t = std::get_if<Operand::Tensor>(&source->value)) copies.emplace_back(it->def, t->id);
  }
  std::vector<Instruction> kept;
  for (Instruction& inst : ops.insts) {
    const bool is_copy = std::any_of(copies.begin(), copies.end(),
                                     [&](const auto& c) { return c.first == inst.def; }) &&
                         (std::holds_alternative<Expression::Identity>(inst.expr.value) ||
                          std::holds_alternative<Expression::MockCast>(inst.expr.value));
    if (!is_copy) kept.push_back(std::move(inst));
  }
  ops.insts = std::move(kept);
  for (const auto& [from, to] : copies) rename(ops, DefIdMap{{from, to}});
  ops = normalize(ops);
}

}  // namespace korvane::ir
