#include "compiler/tactic/population_record.h"

#include <stdexcept>

#include <gtest/gtest.h>

#include "base/error.h"
#include "base/panic_text.h"
#include "base/scoped_env.h"

namespace korvane::compiler {
namespace {

using korvane::testkit::ScopedEnv;

constexpr const char* VARIABLE = "ENABLE_POPULATOR_RECORD";

RecordEntry count(uint64_t n) { return {RecordEntry::Count{n}}; }
RecordEntry text(const char* t) { return {RecordEntry::Text{t}}; }

TEST(PopulationRecordTest, EnabledByAnyUnicodeValue) {
  struct Case {
    const char* value;  // null: unset
    bool enabled;
  };
  const Case cases[] = {{nullptr, false}, {"", true}, {"0", true}, {"false", true}, {"\xff", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    ScopedEnv env(VARIABLE, c.value);
    EXPECT_EQ(record_enabled(), c.enabled);
    record_scope_enter("step");
    EXPECT_EQ(innermost_record().has_value(), c.enabled);
    record_scope_exit();
    EXPECT_FALSE(innermost_record().has_value());
  }
}

TEST(PopulationRecordTest, RecordsNestInsideTheInnermostOpenOne) {
  ScopedEnv env(VARIABLE, "1");
  record_scope_enter("outer");
  record_scope_enter("inner");
  record_count(3);
  record_scope_exit();
  record_scope_enter("inner");
  record_text("failed");
  record_scope_exit();
  record_count(1);
  const PopulationRecord expected{
      "outer", {count(1)}, {{"inner", {count(3)}, {}}, {"inner", {text("failed")}, {}}}};
  EXPECT_EQ(innermost_record(), expected);
  record_scope_exit();
  EXPECT_FALSE(innermost_record().has_value());
  // Closing with nothing open is harmless.
  record_scope_exit();
}

TEST(PopulationRecordTest, AppendingWithoutAnOpenRecordStops) {
  ScopedEnv env(VARIABLE, nullptr);
  record_scope_enter("ignored");
  EXPECT_PANIC(record_count(1), "no open population record");
  EXPECT_THROW(record_text("x"), Panic);
}

TEST(PopulationRecordTest, ScopeClosesItsOwnRecord) {
  ScopedEnv env(VARIABLE, "");
  record_scope_enter("outer");
  try {
    RecordScope scope("step");
    EXPECT_TRUE(scope.active());
    scope.count(2);
    throw std::runtime_error("stop");
  } catch (const std::runtime_error&) {
  }
  {
    // Closed even when recording was switched off while it was open.
    RecordScope scope("late");
    ::unsetenv(VARIABLE);
    scope.text("kept");
  }
  ::setenv(VARIABLE, "", 1);
  const PopulationRecord expected{"outer", {}, {{"step", {count(2)}, {}}, {"late", {text("kept")}, {}}}};
  EXPECT_EQ(innermost_record(), expected);
  record_scope_exit();
  EXPECT_FALSE(innermost_record().has_value());
}

TEST(PopulationRecordTest, InactiveScopeRecordsNothing) {
  ScopedEnv env(VARIABLE, nullptr);
  RecordScope scope("step");
  EXPECT_FALSE(scope.active());
  scope.count(1);
  scope.text("x");
  EXPECT_FALSE(innermost_record().has_value());
}

}  // namespace
}  // namespace korvane::compiler
