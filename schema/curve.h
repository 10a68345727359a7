// mrv4xml::curve: a lens or camera parameter given by control vertices over one variable (a
// frame number, the focal length or the focus distance). Between two neighbouring vertices the
// value is one num::qpolynomspline segment on t = (x - x0) / (x1 - x0), fed with the end values,
// the end slopes of the facing tangent handles and a weight w from the ratio of the handles'
// horizontal lengths; before the first and from the last vertex on the curve is constant.
//
// Conventions: a handle is a vector (horizontal, vertical extent), its slope tl[1] / tl[0];
// handles with zero horizontal extent give non-finite values (an infinite slope, or an
// undefined w when both facing handles are vertical) unless the ends concerned are LINEAR.
// Project data carry non-zero extents; evaluation does not check them.
#ifndef MRV_SCHEMA_CURVE_H
#define MRV_SCHEMA_CURVE_H

#include <iosfwd>
#include <map>

#include "schema/mrv4xml_enums.h"

namespace mrv4xml {

// One control vertex.
struct cv_node {
  double f = 0.0;                       // the value at the vertex
  double tl[2] = {0.0, 0.0};            // left tangent handle
  double tr[2] = {0.0, 0.0};            // right tangent handle
  cv_mode_enum mode = cv_mode_enum::SMOOTH;  // SMOOTH and BROKEN use the handles, LINEAR not
  bool fixed = false;                   // carried along only
  bool selected = false;                // carried along only
};

class curve {
 public:
  // The value at x: f_default without vertices, the first (last) vertex's f before (from) the
  // first (last) key, the weighted segment between. Const, no allocation, no checks.
  double evaluate(double x) const;

  // Removes the vertices with keys below x_min and above x_max; keys on a bound stay.
  void crop(double x_min, double x_max);

  // Replaces the vertices by the source sampled at steps of h (from floor(x_first / h) h - n h
  // to ceil(x_last / h) h + n h) and averaged over 2n + 1 samples, as LINEAR vertices with
  // flat unit handles. An empty source changes nothing. Throws std::invalid_argument for
  // n < 0, an h that is not finite and positive or too small to advance the abscissa, and
  // std::out_of_range when the samples cannot fill one window; a refused call leaves the
  // vertices as they were. f_default is not touched.
  void smooth(const curve& source, int n, double h);

  // Replaces the vertices and f_default by those of a project's curve element (defined with
  // the project accessor, core/loader/retrieve.cc, for mrv4xml::curve_cls).
  template <typename E>
  void retrieve(const E* element);

  // The vertices as a table with the frame character '+'; returns os.
  std::ostream& out(std::ostream& os) const;

  std::map<double, cv_node> vertices;  // by abscissa, ascending
  double f_default = 0.0;
};

}  // namespace mrv4xml

#endif
