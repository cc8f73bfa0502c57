// Population records: a debugging trace of tactic population.
//
// When ENABLE_POPULATOR_RECORD is set to valid UTF-8 text (any value, "0"
// and the empty text included; read at every use), instrumented population
// steps open a named record, append what they produced and close it again.
// Open records form one stack for the whole process, guarded by a lock; a
// record opened while another is open is kept as a child of that one, so a
// record lives as long as its outermost ancestor is open (or someone holds a
// copy). When the variable is not set nothing is recorded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace korvane::compiler {

// One recorded fact.
struct RecordEntry {
  // The number of results a step returned.
  struct Count {
    uint64_t value = 0;
    friend bool operator==(const Count&, const Count&) = default;
  };
  // A text, for example the message of an error a step returned.
  struct Text {
    std::string value;
    friend bool operator==(const Text&, const Text&) = default;
  };
  std::variant<Count, Text> value;

  friend bool operator==(const RecordEntry&, const RecordEntry&) = default;
};

// A copy of a record with the records opened inside it, in opening order.
struct PopulationRecord {
  std::string name;
  std::vector<RecordEntry> entries;
  std::vector<PopulationRecord> children;

  friend bool operator==(const PopulationRecord&, const PopulationRecord&) = default;
};

// ENABLE_POPULATOR_RECORD is present with a valid UTF-8 value.
bool record_enabled();

// When recording is enabled, opens a new record named `name` inside the
// innermost open one (if any) and makes it the innermost; otherwise nothing.
void record_scope_enter(std::string_view name);
// When recording is enabled, closes the innermost open record (nothing when
// none is open); otherwise nothing.
void record_scope_exit();
// Append an entry to the innermost open record; with no open record they
// stop with "no open population record".
void record_count(uint64_t count);
void record_text(std::string text);

// A copy of the innermost open record, or none.
std::optional<PopulationRecord> innermost_record();

namespace record_detail {
struct Node;
}

// The record of one call: opens a record named `name` when recording is
// enabled and closes exactly that record when the object goes away, also
// when the call ends by a panic or the variable changed meanwhile.
class RecordScope {
 public:
  explicit RecordScope(std::string_view name);
  ~RecordScope();
  RecordScope(const RecordScope&) = delete;
  RecordScope& operator=(const RecordScope&) = delete;

  // A record was opened.
  bool active() const { return node_ != nullptr; }
  // Append to this scope's record; nothing when none was opened.
  void count(uint64_t count);
  void text(std::string text);

 private:
  std::shared_ptr<record_detail::Node> node_;
};

}  // namespace korvane::compiler
