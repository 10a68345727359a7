// num::draw_sink: the optional observer of the num minimisers, which may draw their trial and
// accepted points. Minimisers hold a pointer to one, null unless a client attaches a sink;
// colour 1 marks accepted points, colour 2 trial points and segments.
#ifndef MRV_NUMERICS_NUM_DRAW_H
#define MRV_NUMERICS_NUM_DRAW_H

#include "numerics/umath.h"

namespace num {

class draw_sink {
 public:
  virtual ~draw_sink() = default;
  virtual void end_frame() = 0;
  virtual void draw_point(int colour, const umath::vek3d& p) = 0;
  virtual void draw_segment(int colour, const umath::vek3d& p, const umath::vek3d& q) = 0;
};

// Calls that do nothing without a sink.
inline void draw_point(draw_sink* s, int colour, const umath::vek3d& p) {
  if (s != nullptr) s->draw_point(colour, p);
}
inline void draw_segment(draw_sink* s, int colour, const umath::vek3d& p,
                         const umath::vek3d& q) {
  if (s != nullptr) s->draw_segment(colour, p, q);
}
inline void end_frame(draw_sink* s) {
  if (s != nullptr) s->end_frame();
}

}  // namespace num

#endif
