// kiv::clone_ptr: an owning pointer whose copies clone the pointee through its virtual
// `clone()`; kiv::cloneable: a holder that makes an object of a derived class cloneable behind
// its base. A clone_ptr keeps its own address; finding it changed on destruction (the holder
// was copied bit for bit) it reports "CLONE WARS!!!" (LOG_ERR), then still deletes.
#ifndef MRV_UTIL_KIV_CLONE_PTR_H
#define MRV_UTIL_KIV_CLONE_PTR_H

#include <typeinfo>
#include <utility>

#include "util/kiv_report.h"

namespace kiv {

// T must have a virtual destructor and `T* clone() const` (or one returning a type derived
// from T).
template <class T>
class clone_ptr {
 public:
  clone_ptr() : self_(this) {}
  // Takes ownership of `p`.
  explicit clone_ptr(T* p) : p_(p), self_(this) {}
  clone_ptr(const clone_ptr& o) : p_(o.p_ != nullptr ? o.p_->clone() : nullptr), self_(this) {}
  clone_ptr(clone_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)), self_(this) {}
  clone_ptr& operator=(const clone_ptr& o) {
    if (this != &o) reset(o.p_ != nullptr ? o.p_->clone() : nullptr);
    return *this;
  }
  clone_ptr& operator=(clone_ptr&& o) noexcept {
    if (this != &o) reset(std::exchange(o.p_, nullptr));
    return *this;
  }
  ~clone_ptr() {
    if (self_ != this) report(LOG_ERR, "CLONE WARS!!!");
    delete p_;
  }

  // Deletes the held object and takes ownership of `p`.
  void reset(T* p = nullptr) {
    T* old = p_;
    p_ = p;
    delete old;
  }
  // Gives up ownership.
  T* release() { return std::exchange(p_, nullptr); }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // The held object (REQUIRES: not empty).
  T& obj() const { return *p_; }

 private:
  T* p_ = nullptr;
  const clone_ptr* self_;
};

// The abstract holder of a B: what a clone_ptr<cloneable<B>> holds.
template <class B>
class cloneable_base {
 public:
  virtual ~cloneable_base() = default;
  // Copies the object of `o`, which must be of this holder's dynamic type (std::bad_cast).
  virtual cloneable_base& operator=(const cloneable_base& o) = 0;
  virtual cloneable_base& operator=(const B& b) = 0;
  virtual cloneable_base* clone() const = 0;
  virtual B& obj() = 0;
  virtual const B& obj() const = 0;
};

// Holds one F by value behind its base B.
template <class B, class F>
class cloneable : public cloneable_base<B> {
 public:
  cloneable() = default;
  explicit cloneable(const F& f) : f_(f) {}
  cloneable& operator=(const cloneable_base<B>& o) override { return assign(o.obj()); }
  cloneable& operator=(const B& b) override { return assign(b); }
  cloneable* clone() const override { return new cloneable(f_); }
  B& obj() override { return f_; }
  const B& obj() const override { return f_; }
  F& value() { return f_; }
  const F& value() const { return f_; }

 private:
  cloneable& assign(const B& b) {
    f_ = dynamic_cast<const F&>(b);  // another family throws std::bad_cast
    return *this;
  }
  F f_;
};

}  // namespace kiv

#endif
