// A configuration record that the whole process shares.
#pragma once

#include <atomic>
#include <optional>

#include "base/error.h"

namespace korvane::config {

// The record is built by `Load` on first use and never changes afterwards,
// so it is read without locking. A failure is kept: this and every later use
// throw a `Panic` with the whole error chain (building is not retried, since
// nothing may run with a configuration other than the one asked for).
//
// `Scoped` replaces the record for its own lifetime, for tests that need a
// chosen configuration (the loader is then not run). Overrides nest; install
// and remove them while no other thread reads the configuration.
template <class T, Result<T> (*Load)()>
class ProcessWide {
 public:
  static const T& get() {
    if (const T* chosen = override_.load(std::memory_order_acquire)) [[unlikely]]
      return *chosen;
    const Slot& s = slot();
    if (!s.value) [[unlikely]]
      panic(s.error->chain());
    return *s.value;
  }

  class Scoped {
   public:
    explicit Scoped(const T& value) : value_(value), previous_(override_.load(std::memory_order_acquire)) {
      override_.store(&value_, std::memory_order_release);
    }
    ~Scoped() { override_.store(previous_, std::memory_order_release); }
    Scoped(const Scoped&) = delete;
    Scoped& operator=(const Scoped&) = delete;

   private:
    T value_;
    const T* previous_;
  };

 private:
  struct Slot {
    std::optional<T> value;
    std::optional<Error> error;
  };

  static const Slot& slot() {
    static const Slot s = [] {
      Slot built;
      auto loaded = Load();
      if (loaded)
        built.value = *std::move(loaded);
      else
        built.error = std::move(loaded).error();
      return built;
    }();
    return s;
  }

  static inline std::atomic<const T*> override_{nullptr};
};

}  // namespace korvane::config
