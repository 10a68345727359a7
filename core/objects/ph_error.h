// The exception family of the calculation core, its cancellation test and the counted
// warnings. ph_error carries a fixed text of 1,024 characters built by appending; appends stop
// at the bound and the text stays terminated, so building, printing and throwing allocate
// nothing beyond the exception object. ph_error_one_time counts occurrences per class for the
// whole process: occurrence 1 keeps its bare text, occurrences 2, 11, 101, 1001 and 10001 are
// prefixed "<n> more occurence(s) of: ", every other occurrence is silenced (empty text).
#ifndef MRV_CORE_OBJECTS_PH_ERROR_H
#define MRV_CORE_OBJECTS_PH_ERROR_H

#include <atomic>
#include <cstdint>
#include <exception>

// ---- The base ----------------------------------------------------------------------------

class ph_error : public std::exception {
 public:
  static constexpr int text_size = 1024;

  ph_error() = default;
  // Copies keep their write position relative to their own text.
  ph_error(const ph_error& o);
  ph_error& operator=(const ph_error& o);
  ~ph_error() override;

  const char* what() const noexcept override { return text_; }

  // Appends printf-style at the write position; stops at the bound, the text stays terminated.
  void append(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Empties the text and keeps it empty whatever is appended afterwards.
  void silence();

 private:
  char text_[text_size] = {};
  char* write_pos_ = text_;
};

// The undefined lookup: "undefined index: %d" with the index.
class ph_undefined_index : public ph_error {
 public:
  explicit ph_undefined_index(int index);
  ~ph_undefined_index() override;
};

// ---- Counted errors and warnings ---------------------------------------------------------

class ph_error_one_time : public ph_error {
 public:
  ~ph_error_one_time() override;
  // Earlier occurrences of the concrete class.
  virtual std::uint32_t occurred() const = 0;
  // Counts one occurrence and returns the count before it, in one atomic step.
  virtual std::uint32_t inc_occurred() = 0;
  // Called once on every new occurrence object before anything is appended: writes the
  // interval prefix or silences the occurrence, then counts it.
  void notify();
};

// One process-wide counter per concrete class, incremented atomically. The class's own text is
// E::message; E::prefixed says whether raisers put "thrown by %s: " before it.
template <class E>
class ph_one_time_counted : public ph_error_one_time {
 public:
  std::uint32_t occurred() const override { return count_.load(std::memory_order_relaxed); }
  std::uint32_t inc_occurred() override {
    return count_.fetch_add(1, std::memory_order_relaxed);
  }
  static std::uint32_t count() { return count_.load(std::memory_order_relaxed); }

 private:
  inline static std::atomic<std::uint32_t> count_{0};
};

// The counted classes: name, text, whether the raisers name the operation first.
#define PH_ONE_TIME_ERRORS(X)                                                              \
  X(ph_sb_is_linked_to_pg, "sb is linked to pg (programmer: sub_all-problem?)", true)      \
  X(ph_sb_is_not_linked_to_pg, "sb is not_linked to pg (programmer: sub_all-problem?)",    \
    true)                                                                                  \
  X(ph_sb_free_trans_not_allowed, "free translation of sb is not allowed", false)          \
  X(ph_sb_free_rot_not_allowed, "free rotation of sb is not allowed", false)               \
  X(ph_changing_fixed_weight, "tried to change a fixed weight (w_stat)", false)            \
  X(ph_cannot_compute_hsp, "cannot compute hsp", false)                                    \
  X(ph_bad_initialization, "bad initialization", false)                                    \
  X(ph_object_already_in_use, "object already in use", false)                              \
  X(ph_division_by_zero, "division by zero", false)                                        \
  X(ph_moving_fixed_point, "tried to move a fixed point", false)                           \
  X(ph_inf2fin_not_welldefd, "converting inf to fin is not well-def'd", false)

#define PH_ONE_TIME_ERRORS_NS(X)                                                           \
  X(could_not_calc_zoom, "warning: could not calc zoom", false)                            \
  X(could_not_calc_secondary_frame, "warning: could not calc secondary frame", false)      \
  X(newton_no_convergence, "warning: newton, no convergence", false)

#define PH_DECLARE_ONE_TIME(name, text, with_prefix)               \
  class name : public ph_one_time_counted<name> {                  \
   public:                                                          \
    static constexpr const char* message = text;                   \
    static constexpr bool prefixed = with_prefix;                   \
    ~name() override;                                               \
  };

PH_ONE_TIME_ERRORS(PH_DECLARE_ONE_TIME)
namespace ph {
PH_ONE_TIME_ERRORS_NS(PH_DECLARE_ONE_TIME)
}  // namespace ph

// Builds one occurrence of E: notify, "thrown by <operation>: " when an operation is named,
// then E's text.
template <class E>
E ph_make_one_time(const char* operation = nullptr) {
  E e;
  e.notify();
  if (operation != nullptr) e.append("thrown by %s: ", operation);
  e.append("%s", E::message);
  return e;
}

// Throws one occurrence of E.
template <class E>
[[noreturn]] void ph_throw_one_time(const char* operation = nullptr) {
  throw ph_make_one_time<E>(operation);
}

// Reports the text of one occurrence of E as a warning through the libraries' reporting point
// (the standard error stream when no sink is installed) unless the occurrence is silenced; the
// caller carries on.
void ph_print_warning(const ph_error& e);
template <class E>
void ph_warn_one_time(const char* operation = nullptr) {
  ph_print_warning(ph_make_one_time<E>(operation));
}

// ---- Cancellation ------------------------------------------------------------------------

namespace ph {

// Empty text; thrown when the job's calculation is to stop.
class cancelled : public ph_error {
 public:
  ~cancelled() override;
};

// 1 once the job service's signal handler asks the calculations to stop; never cleared. A
// lock-free byte, so a signal handler may store into it.
extern std::atomic<unsigned char> cancel_flag;
static_assert(std::atomic<unsigned char>::is_always_lock_free);

// Returns while the flag is 0, else throws a new ph::cancelled; throws nothing else.
inline void check_if_cancelled() {
  if (cancel_flag.load(std::memory_order_relaxed) != 0) throw cancelled();
}

// Rethrows the current exception when it is ph::cancelled; returns otherwise. For use inside catch (...) handlers that otherwise swallow the error.
void rethrow_if_passed_through();

}  // namespace ph

#endif
