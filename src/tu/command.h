// The chip command of one cluster: every piece of work the cluster executes,
// with the tensors it reads from SRAM and produces.
#pragma once

#include <optional>
#include <variant>
#include <vector>

#include "base/error.h"
#include "serde/serde.h"
#include "tu/command_records.h"
#include "tu/command_sto.h"
#include "tu/command_tu_exec.h"

namespace korvane {
class Tensor;
}

namespace korvane::tu {

// One command for every cluster, or one per cluster.
struct CommandTuExecWrapper {
  struct Symmetric {
    CommandTuExec command;
    friend bool operator==(const Symmetric&, const Symmetric&) = default;
  };
  struct Asymmetric {
    std::vector<CommandTuExec> commands;
    friend bool operator==(const Asymmetric&, const Asymmetric&) = default;
  };
  std::variant<Symmetric, Asymmetric> value;

  // The shared command, or the first of the list; an empty list stops with
  // the out-of-bounds text.
  const CommandTuExec& first() const;
  // The command of a channel: the shared one for every channel, or the
  // list's element; an index past the list stops with the out-of-bounds
  // text.
  const CommandTuExec& get(size_t channel) const;

  friend bool operator==(const CommandTuExecWrapper&, const CommandTuExecWrapper&) = default;
};
KV_NEWTYPE(CommandTuExecWrapper::Symmetric, command);
KV_NEWTYPE(CommandTuExecWrapper::Asymmetric, commands);
KV_VARIANT(CommandTuExecWrapper, value, Symmetric, Asymmetric);

// A load into the tensor register file in one of its two forms.
struct CommandStoTrfLike {
  struct CommandStoTrf {
    tu::CommandStoTrf command;
    friend bool operator==(const CommandStoTrf&, const CommandStoTrf&) = default;
  };
  struct CommandStoTrfMultiShape {
    tu::CommandStoTrfMultiShape command;
    friend bool operator==(const CommandStoTrfMultiShape&, const CommandStoTrfMultiShape&) = default;
  };
  std::variant<CommandStoTrf, CommandStoTrfMultiShape> value;
  friend bool operator==(const CommandStoTrfLike&, const CommandStoTrfLike&) = default;
};
KV_RECORD(CommandStoTrfLike::CommandStoTrf, command);
KV_RECORD(CommandStoTrfLike::CommandStoTrfMultiShape, command);
KV_VARIANT(CommandStoTrfLike, value, CommandStoTrf, CommandStoTrfMultiShape);

struct Command {
  struct TuExec {
    CommandTuExecWrapper inner;
    friend bool operator==(const TuExec&, const TuExec&) = default;
  };
  struct StoTrf {
    CommandStoTrfLike inner;
    friend bool operator==(const StoTrf&, const StoTrf&) = default;
  };
  struct StoVrf {
    CommandStoVrf inner;
    friend bool operator==(const StoVrf&, const StoVrf&) = default;
  };
  struct StoTab {
    CommandStoTab inner;
    friend bool operator==(const StoTab&, const StoTab&) = default;
  };
  // One entry per cluster; an absent entry copies nothing.
  struct ParallelCopy {
    std::vector<std::optional<CommandParallelCopy>> inner;
    friend bool operator==(const ParallelCopy&, const ParallelCopy&) = default;
  };
  // One entry per cluster; an absent entry fills nothing.
  struct ParallelMemSet {
    std::vector<std::optional<CommandParallelMemSet>> inner;
    friend bool operator==(const ParallelMemSet&, const ParallelMemSet&) = default;
  };
  struct Concat {
    CommandConcat inner;
    friend bool operator==(const Concat&, const Concat&) = default;
  };
  struct Void {
    CommandVoid inner;
    friend bool operator==(const Void&, const Void&) = default;
  };
  std::variant<TuExec, StoTrf, StoVrf, StoTab, ParallelCopy, ParallelMemSet, Concat, Void> value;

  // The first command of a `TuExec`; nothing for the other kinds.
  const CommandTuExec* first_tu_exec() const;
  // The tensor the command reads from SRAM, as a fresh SRAM descriptor
  // without data; "unsupported" for `Concat` and `Void`.
  Result<Tensor> sram_input() const;
  // The tensor the command produces, as a fresh descriptor with the output's
  // buffer type; "unsupported" for `Concat`, "command doesn't have sram
  // tensor as output" for a `TuExec` without a main SRAM output.
  Result<Tensor> output_tensor() const;

  friend bool operator==(const Command&, const Command&) = default;
};
KV_RECORD(Command::TuExec, inner);
KV_RECORD(Command::StoTrf, inner);
KV_RECORD(Command::StoVrf, inner);
KV_RECORD(Command::StoTab, inner);
KV_RECORD(Command::ParallelCopy, inner);
KV_RECORD(Command::ParallelMemSet, inner);
KV_RECORD(Command::Concat, inner);
KV_RECORD(Command::Void, inner);
KV_VARIANT(Command, value, TuExec, StoTrf, StoVrf, StoTab, ParallelCopy, ParallelMemSet, Concat, Void);

}  // namespace korvane::tu
