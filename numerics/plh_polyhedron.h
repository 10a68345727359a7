// plh: polyhedra with static incidence tables, templates over a type bundle with the 3-vector
// `vec3` (num::types_umath). A face lists up to six vertex indices in cyclic order, rotated
// so that its smallest index comes first, and edge k of a face joins its vertices k and
// k + 1 (mod the count); unused slots are -1. plh::plato::icosahedron is the regular
// icosahedron of num_icosahedron_data.h; its faces are the same triangles as those of the
// sphere covering's icosahedron, stored rotated, so the two face orders differ.
#ifndef MRV_NUMERICS_PLH_POLYHEDRON_H
#define MRV_NUMERICS_PLH_POLYHEDRON_H

#include <map>
#include <utility>

#include "numerics/num_icosahedron_data.h"
#include "numerics/num_types.h"

namespace plh {

// The indices of the two end vertices; ordered lexicographically.
struct edge {
  int v[2] = {-1, -1};
  friend bool operator<(const edge& a, const edge& b) {
    return a.v[0] != b.v[0] ? a.v[0] < b.v[0] : a.v[1] < b.v[1];
  }
  friend bool operator==(const edge&, const edge&) = default;
};

struct face {
  int tag = 0;  // set to 0 by every constructor, read by nothing
  int count = 0;
  int vertex[6] = {-1, -1, -1, -1, -1, -1};
  int edge[6] = {-1, -1, -1, -1, -1, -1};

  face() = default;
  // The present indices first, -1 for each absent one; rotated so that the smallest present
  // index comes first (the first of equal ones), the cyclic order kept. REQUIRES: at least one
  // index is not negative.
  face(int a, int b, int c, int d = -1, int e = -1, int f = -1) : vertex{a, b, c, d, e, f} {
    for (int x : vertex) count += x >= 0 ? 1 : 0;
    int first = 0, smallest = 1073741824;
    for (int k = 0; k < count; ++k)
      if (vertex[k] < smallest) {
        smallest = vertex[k];
        first = k;
      }
    int v[6], w[6];
    for (int k = 0; k < count; ++k) {
      v[k] = vertex[(k + first) % count];
      w[k] = edge[(k + first) % count];
    }
    for (int k = 0; k < count; ++k) {
      vertex[k] = v[k];
      edge[k] = w[k];
    }
  }
};

template <typename TYPES = num::types_umath<double>>
class polyhedron_base {
 public:
  using vec3 = typename TYPES::vec3;
  virtual int get_num_faces() const = 0;
  virtual int get_num_edges() const = 0;
  virtual int get_num_vertices() const = 0;
  virtual const face& get_face(int i) const = 0;
  virtual const edge& get_edge(int i) const = 0;
  virtual const vec3& get_vertex(int i) const = 0;

 protected:
  ~polyhedron_base() = default;
};

// The accessors do not test their index.
template <typename TYPES, int NF, int NE, int NV>
class static_polyhedron : public polyhedron_base<TYPES> {
 public:
  using vec3 = typename TYPES::vec3;
  static constexpr int num_faces = NF;
  static constexpr int num_edges = NE;
  static constexpr int num_vertices = NV;
  int get_num_faces() const override { return NF; }
  int get_num_edges() const override { return NE; }
  int get_num_vertices() const override { return NV; }
  const face& get_face(int i) const override { return faces[i]; }
  const edge& get_edge(int i) const override { return edges[i]; }
  const vec3& get_vertex(int i) const override { return vertices[i]; }

  face faces[NF];
  edge edges[NE];
  vec3 vertices[NV] = {};
};

namespace plato {

template <typename TYPES = num::types_umath<double>>
class icosahedron final : public static_polyhedron<TYPES, 20, 30, 12> {
 public:
  icosahedron() {
    namespace d = num::icosahedron_data;
    for (int i = 0; i < 12; ++i) this->vertices[i] = d::vertex(i);
    for (int i = 0; i < 30; ++i) this->edges[i] = edge{{d::edges[i][0], d::edges[i][1]}};
    for (int i = 0; i < 20; ++i)
      this->faces[i] = face(d::faces[i][0], d::faces[i][1], d::faces[i][2]);
    std::map<edge, int> index;
    for (int i = 0; i < 30; ++i) index[this->edges[i]] = i;
    for (face& f : this->faces)
      for (int k = 0; k < f.count; ++k) {
        const int a = f.vertex[k], b = f.vertex[(k + 1) % f.count];
        f.edge[k] = index[a < b ? edge{{a, b}} : edge{{b, a}}];
      }
  }
};

}  // namespace plato
}  // namespace plh

#endif
