// Weighted accumulators that can be passed by value through standard algorithms (a for-each
// over entries): every copy adds into one shared storage. The object without a parent is the
// root and owns the storage; a copy is linked below the object it was copied from (its parent)
// and becomes that object's child, and its pointers address the root's storage. Ending a member
// unlinks it; a root that ends with a child hands its current sums to the child, which becomes
// the root, and every live member below is redirected to the new storage. The last member of a
// chain delivers the result: a weighted sum is already in the caller's variable, a mean or a
// variance is written there when the chain ends (no test of the weight sum). Not thread-safe:
// a chain belongs to one thread.
#ifndef MRV_NUMERICS_STATISTICS_H
#define MRV_NUMERICS_STATISTICS_H

#include <functional>
#include <utility>

#include "numerics/umath.h"
#include "numerics/umath_direct_product.h"
#include "util/kiv_report.h"

namespace statistics {

// The parent link of an accumulator T: the object it was copied from, or none. Linking a copy
// below an origin makes it the origin's child; the two misuses are reported and linked anyway.
template <typename T>
struct parent {
  T* link = nullptr;

  parent() = default;
  parent(T* origin, T* copy) : link(origin) {
    if (origin == nullptr) return;
    if (copy == nullptr) kiv::report(LOG_WARNING, "stat::parent: bad call");
    if (origin->child != nullptr) kiv::report(LOG_WARNING, "stat::parent: object chain failure");
    origin->child = copy;
  }
};

// The two links every accumulator D starts with, and the end of a member. D provides
// take_over(const D& old_root) (copy the sums into its own storage and point at it),
// redirect(const D& root) (point at root's storage) and deliver() (the last member's result).
template <typename D>
class chained {
 public:
  D* child = nullptr;
  parent<D> up;

 protected:
  chained() = default;
  chained(const chained& origin)
      : up(static_cast<D*>(const_cast<chained*>(&origin)), static_cast<D*>(this)) {}
  // Assignment would copy the links of another chain; accumulators are copied, never assigned.
  chained& operator=(const chained&) = delete;
  ~chained() = default;

  // Called by D's destructor, while its storage is still alive.
  void end_chain() {
    D* self = static_cast<D*>(this);
    if (child != nullptr) child->up.link = up.link;
    if (up.link != nullptr) {
      up.link->child = child;
      return;
    }
    if (child != nullptr) {
      child->take_over(*self);
      for (D* d = child->child; d != nullptr; d = d->child) d->redirect(*child);
      return;
    }
    self->deliver();
  }
};

// ---- Accumulators -------------------------------------------------------------------------

// Sum of w x into the caller's variable, which is zeroed at construction; the weight sum is
// kept beside it.
template <typename R, typename W = double>
class sum_weighted : public chained<sum_weighted<R, W>> {
 public:
  explicit sum_weighted(R& out) : result(&out), weight_sum(&own_weight_sum) { out = R{}; }
  sum_weighted(const sum_weighted& o)
      : chained<sum_weighted>(o),
        result(o.result),
        weight_sum(o.weight_sum),
        own_weight_sum(o.own_weight_sum) {}
  ~sum_weighted() { this->end_chain(); }

  void add(const R& x, const W& w) {
    *result += x * w;
    *weight_sum += w;
  }
  W weight() const { return *weight_sum; }

  R* result;
  W* weight_sum;
  W own_weight_sum{};

 private:
  friend class chained<sum_weighted>;
  void take_over(const sum_weighted& old) {
    own_weight_sum = *old.weight_sum;
    weight_sum = &own_weight_sum;
  }
  void redirect(const sum_weighted& root) { weight_sum = root.weight_sum; }
  void deliver() {}
};

// The accumulators that deliver a quotient when their chain ends: a sum S of type R and the
// weight sum, each held by the root and pointed at by every member; the last member writes
// S / (sum of w) into the caller's variable, without a test of the weight sum.
template <typename D, typename R, typename W>
class quotient_weighted : public chained<D> {
 public:
  R* result;
  R* value_sum;
  R own_value_sum{};
  W* weight_sum;
  W own_weight_sum{};

 protected:
  explicit quotient_weighted(R& out)
      : result(&out), value_sum(&own_value_sum), weight_sum(&own_weight_sum) {}
  quotient_weighted(const quotient_weighted& o)
      : chained<D>(o),
        result(o.result),
        value_sum(o.value_sum),
        own_value_sum(o.own_value_sum),
        weight_sum(o.weight_sum),
        own_weight_sum(o.own_weight_sum) {}
  ~quotient_weighted() = default;

  void add_weighted(const R& wx, const W& w) {
    *value_sum += wx;
    *weight_sum += w;
  }

 private:
  friend class chained<D>;
  void take_over(const quotient_weighted& old) {
    own_value_sum = *old.value_sum;
    own_weight_sum = *old.weight_sum;
    value_sum = &own_value_sum;
    weight_sum = &own_weight_sum;
  }
  void redirect(const quotient_weighted& root) {
    value_sum = root.value_sum;
    weight_sum = root.weight_sum;
  }
  void deliver() { *result = *value_sum / *weight_sum; }
};

// Sum of w x / sum of w, written into the caller's variable when the chain ends.
template <typename R, typename W = double>
class mean_weighted : public quotient_weighted<mean_weighted<R, W>, R, W> {
 public:
  explicit mean_weighted(R& out) : quotient_weighted<mean_weighted, R, W>(out) {}
  mean_weighted(const mean_weighted& o) = default;
  ~mean_weighted() { this->end_chain(); }

  void add(const R& x, const W& w) { this->add_weighted(x * w, w); }
};

// Sum of w |x - m|^2 / sum of w about a given mean m (of the same values and weights),
// written into the caller's variable when the chain ends.
template <typename R, typename W = double>
class variance_2_weighted : public quotient_weighted<variance_2_weighted<R, W>, W, W> {
 public:
  variance_2_weighted(W& out, const R& m)
      : quotient_weighted<variance_2_weighted, W, W>(out), mean(m) {}
  variance_2_weighted(const variance_2_weighted& o) = default;
  ~variance_2_weighted() { this->end_chain(); }

  void add(const R& x, const W& w) { this->add_weighted(umath::skalquad(x - mean) * w, w); }

  R mean;
};

// Sum of w x x^T / sum of w - m m^T with m = sum of w x / sum of w: the weighted variance
// tensor about the weighted mean, normalised by the weight sum (not by the sum less one),
// written into the caller's variable when the chain ends. The three sums are formed in one
// pass; for points far from the origin compared with their spread the difference loses digits
// (the caller centres them first where that matters).
template <typename V, typename W = double>
class variance_tensor_1_weighted : public chained<variance_tensor_1_weighted<V, W>> {
 public:
  using tensor = decltype(umath::tensq(std::declval<V>()));
  struct sums {
    tensor xx{};
    V x{};
    W w{};
  };

  explicit variance_tensor_1_weighted(tensor& out) : result(&out), sum(&own) {}
  variance_tensor_1_weighted(const variance_tensor_1_weighted& o)
      : chained<variance_tensor_1_weighted>(o), result(o.result), sum(o.sum), own(o.own) {}
  ~variance_tensor_1_weighted() { this->end_chain(); }

  void add(const V& x, const W& w) {
    sum->xx += umath::tensq(x) * w;
    sum->x += x * w;
    sum->w += w;
  }

  tensor* result;
  sums* sum;
  sums own;

 private:
  friend class chained<variance_tensor_1_weighted>;
  void take_over(const variance_tensor_1_weighted& old) {
    own = *old.sum;
    sum = &own;
  }
  void redirect(const variance_tensor_1_weighted& root) { sum = root.sum; }
  void deliver() {
    const V m = sum->x / sum->w;
    *result = sum->xx / sum->w - umath::tensq(m);
  }
};

// ---- Feeding from entries -----------------------------------------------------------------

// Called with an entry e, feeds the value f(e) with the weight g(e) into the accumulator. F and
// G are function objects or const member accessors of the entry.
template <typename A, typename F, typename G>
class binary_compose {
 public:
  binary_compose(const A& a, const F& f, const G& g) : acc(a), value(f), weight(g) {}

  template <typename E>
  void operator()(const E& e) {
    const auto w = std::invoke(weight, e);
    acc.add(std::invoke(value, e), w);
  }

  A acc;
  F value;
  G weight;
};

// The fresh root sum_weighted into out (zeroed) with copies of f and g: pass it by value to
// a for-each over entries; out holds the weighted sum afterwards.
template <typename R, typename F, typename G>
binary_compose<sum_weighted<R, double>, F, G> compose_sum_weighted(R& out, const F& f, const G& g) {
  out = R{};
  return binary_compose<sum_weighted<R, double>, F, G>(sum_weighted<R, double>(out), f, g);
}

}  // namespace statistics

#endif
