// Curves and surfaces filled from the project's "curve" and "surface" elements. Required
// leaves are tested in a fixed order, so that a damaged element names the same missing leaf
// every time; a failure leaves the curve or surface partly filled.
#include "schema/curve.h"
#include "schema/mrv4xml.h"
#include "schema/surface.h"

namespace mrv4xml {

template <typename E>
void curve::retrieve(const E* e) {
  vertices.clear();
  f_default = e->f_default();
  const auto* vs = e->vertices.get();
  if (vs == nullptr) return;
  for (std::size_t i = 0; i < vs->children.size(); ++i) {
    const auto* v = vs->elem(static_cast<int>(i));
    if (v == nullptr) kivxml::throw_null_pointer("vertex");
    cv_node n;
    n.f = v->py();
    const double px = v->px();
    n.tl[1] = v->t1y();
    n.tl[0] = v->t1x();
    n.tr[1] = v->t2y();
    n.tr[0] = v->t2x();
    n.mode = v->ck_mode();
    n.fixed = v->fixed();
    n.selected = v->selected();
    vertices[px] = n;
  }
}

template <typename E>
void surface::retrieve(const E* e) {
  clear();
  f_default = e->f_default();
  const auto* vs = e->vertices2.get();
  if (vs == nullptr) return;
  for (const auto& child : vs->children) {
    const vertex2_cls* v = kivxml::node_cast<const vertex2_cls>(child.get());
    if (v == nullptr) kivxml::throw_null_pointer("vertex2");
    const double f = v->f();
    const double y = v->y();
    const double x = v->x();
    insert(x, y, f);
  }
}

template void curve::retrieve<curve_cls>(const curve_cls*);
template void surface::retrieve<surface_cls>(const surface_cls*);

}  // namespace mrv4xml
