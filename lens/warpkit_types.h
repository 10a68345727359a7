// The value types and errors of the lens-distortion kit warpkit. vec2d is (x, y); mat2d holds
// m00, m01, m10, m11 row by row and acts on column vectors. Every kit template takes the vector
// and matrix type as parameters and is used with these two. Nothing here checks for singular
// matrices: the inverse of one has non-finite entries.
#ifndef MRV_LENS_WARPKIT_TYPES_H
#define MRV_LENS_WARPKIT_TYPES_H

#include <cmath>
#include <exception>
#include <iosfwd>
#include <limits>

namespace warpkit {

class vec2d {
 public:
  constexpr vec2d() : x(0.0), y(0.0) {}
  constexpr vec2d(double x_, double y_) : x(x_), y(y_) {}

  vec2d& operator+=(const vec2d& a) {
    x += a.x;
    y += a.y;
    return *this;
  }
  vec2d& operator-=(const vec2d& a) {
    x -= a.x;
    y -= a.y;
    return *this;
  }

  double x, y;
};

constexpr vec2d operator+(const vec2d& a, const vec2d& b) { return vec2d(a.x + b.x, a.y + b.y); }
constexpr vec2d operator-(const vec2d& a, const vec2d& b) { return vec2d(a.x - b.x, a.y - b.y); }
constexpr vec2d operator*(double s, const vec2d& a) { return vec2d(s * a.x, s * a.y); }
inline double norm2(const vec2d& a) { return std::sqrt(a.x * a.x + a.y * a.y); }

class mat2d {
 public:
  // The identity.
  constexpr mat2d() : m00(1.0), m01(0.0), m10(0.0), m11(1.0) {}
  constexpr mat2d(double a00, double a01, double a10, double a11)
      : m00(a00), m01(a01), m10(a10), m11(a11) {}

  double m00, m01, m10, m11;
};

constexpr vec2d operator*(const mat2d& m, const vec2d& v) {
  return vec2d(m.m00 * v.x + m.m01 * v.y, m.m10 * v.x + m.m11 * v.y);
}
constexpr mat2d operator*(const mat2d& a, const mat2d& b) {
  return mat2d(a.m00 * b.m00 + a.m01 * b.m10, a.m00 * b.m01 + a.m01 * b.m11,
               a.m10 * b.m00 + a.m11 * b.m10, a.m10 * b.m01 + a.m11 * b.m11);
}
constexpr double det(const mat2d& m) { return m.m00 * m.m11 - m.m01 * m.m10; }
// Adjugate over determinant, untested: a singular matrix gives non-finite entries.
constexpr mat2d invert(const mat2d& m) {
  const double d = det(m);
  return mat2d(m.m11 / d, -m.m01 / d, -m.m10 / d, m.m00 / d);
}

// An axis-aligned rectangle, minimum corner then maximum corner; empty when constructed.
template <class VEC2>
class box {
 public:
  box()
      : vmin(std::numeric_limits<double>::infinity(), std::numeric_limits<double>::infinity()),
        vmax(-std::numeric_limits<double>::infinity(),
             -std::numeric_limits<double>::infinity()) {}

  // A coordinate that is not a number moves nothing.
  void extend(const VEC2& p) {
    if (p.x < vmin.x) vmin.x = p.x;
    if (p.y < vmin.y) vmin.y = p.y;
    if (p.x > vmax.x) vmax.x = p.x;
    if (p.y > vmax.y) vmax.y = p.y;
  }

  VEC2 vmin, vmax;
};

// The kit's exceptions. It throws only error_index_out_of_range, by value.
class error_base : public std::exception {
 public:
  ~error_base() override;
  const char* what() const noexcept override = 0;
  virtual std::ostream& out(std::ostream& os) const;
};

class error_index_out_of_range : public error_base {
 public:
  error_index_out_of_range(int index, int lowest, int highest)
      : index_(index), lowest_(lowest), highest_(highest) {}
  ~error_index_out_of_range() override;
  const char* what() const noexcept override;
  // "<index>, range [<lowest>,<highest>]", no line end.
  std::ostream& out(std::ostream& os) const override;

  int index() const { return index_; }
  int lowest() const { return lowest_; }
  int highest() const { return highest_; }

 private:
  int index_, lowest_, highest_;
};

}  // namespace warpkit

#endif
