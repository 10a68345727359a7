// kiv::rcnt_ptr: an intrusive reference-counted pointer. The pointee carries its own count
// (derive from kiv::rcnt_base); the last release deletes it. A null pointer releases nothing.
#ifndef MRV_UTIL_KIV_RCNT_PTR_H
#define MRV_UTIL_KIV_RCNT_PTR_H

#include <cstdint>
#include <utility>

namespace kiv {

// The count of a counted object; copies of the object start with their own count of 0.
struct rcnt_base {
  rcnt_base() = default;
  rcnt_base(const rcnt_base&) {}
  rcnt_base& operator=(const rcnt_base&) { return *this; }
  std::uint32_t rcnt_count = 0;
};

template <typename T>
class rcnt_ptr {
 public:
  rcnt_ptr() = default;
  explicit rcnt_ptr(T* p) : p_(p) { acquire(); }
  rcnt_ptr(const rcnt_ptr& o) : p_(o.p_) { acquire(); }
  rcnt_ptr(rcnt_ptr&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
  ~rcnt_ptr() { release(); }

  rcnt_ptr& operator=(const rcnt_ptr& o) {
    if (o.p_ != p_) {
      rcnt_ptr tmp(o);
      std::swap(p_, tmp.p_);
    }
    return *this;
  }
  rcnt_ptr& operator=(rcnt_ptr&& o) noexcept {
    if (this != &o) {
      release();
      p_ = std::exchange(o.p_, nullptr);
    }
    return *this;
  }

  // Drops this reference; the pointer is null afterwards.
  void release() {
    if (p_ != nullptr && --p_->rcnt_count == 0) delete p_;
    p_ = nullptr;
  }
  void reset(T* p = nullptr) {
    release();
    p_ = p;
    acquire();
  }

  T* get() const { return p_; }
  T& operator*() const { return *p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  void acquire() {
    if (p_ != nullptr) ++p_->rcnt_count;
  }
  T* p_ = nullptr;
};

}  // namespace kiv

#endif
