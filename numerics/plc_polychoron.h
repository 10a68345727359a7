// plc: four-dimensional polytopes with static incidence tables, templates over a type bundle
// with the 4-vector `vec4` (num::types_umath). plc::plato::hexacosichoron is the regular
// 600-cell: 120 unit quaternions spread evenly over the 3-sphere, 720 edges between nearest
// neighbours (36 degrees apart), 1200 triangles and 600 tetrahedra. Its element numbers are
// fixed by sorting: edges (a < b) by b then a, faces (a < b < c) by c, b, a, cells
// (a < b < c < d) by d, c, b, a; every incidence list is ascending. The records hold counts
// and pointers into tables shared by every object; the accessors do not test their index.
#ifndef MRV_NUMERICS_PLC_POLYCHORON_H
#define MRV_NUMERICS_PLC_POLYCHORON_H

#include <cstdint>

#include "numerics/num_types.h"
#include "numerics/umath.h"

namespace plc {

struct vertex_record {
  std::int32_t num_edges = 0, num_faces = 0, num_cells = 0;
  const std::int32_t* edges = nullptr;
  const std::int32_t* faces = nullptr;
  const std::int32_t* cells = nullptr;
};
struct edge_record {
  std::int32_t num_vertices = 0, num_faces = 0, num_cells = 0;
  const std::int32_t* vertices = nullptr;
  const std::int32_t* faces = nullptr;
  const std::int32_t* cells = nullptr;
};
struct face_record {
  std::int32_t num_vertices = 0, num_edges = 0, num_cells = 0;
  const std::int32_t* vertices = nullptr;
  const std::int32_t* edges = nullptr;
  const std::int32_t* cells = nullptr;
};
struct cell_record {
  std::int32_t num_vertices = 0, num_edges = 0, num_faces = 0;
  const std::int32_t* vertices = nullptr;
  const std::int32_t* edges = nullptr;
  const std::int32_t* faces = nullptr;
};

template <typename TYPES = num::types_umath<double>>
class polychoron_base {
 public:
  using vec4 = typename TYPES::vec4;
  virtual int get_num_cells() const = 0;
  virtual int get_num_faces() const = 0;
  virtual int get_num_edges() const = 0;
  virtual int get_num_vertices() const = 0;
  virtual const cell_record& get_cell(int i) const = 0;
  virtual const face_record& get_face(int i) const = 0;
  virtual const edge_record& get_edge(int i) const = 0;
  virtual const vec4& get_vertex(int i) const = 0;
  // The unit normal of cell c's hyperplane: unit(wdg(V1 - V0, V2 - V0, V3 - V0)) of its vertex
  // coordinates in list order; divnull "unit" for a degenerate cell.
  virtual vec4 get_normal(int c) const {
    const cell_record& r = get_cell(c);
    const vec4& v0 = get_vertex(r.vertices[0]);
    return umath::unit(umath::wdg(get_vertex(r.vertices[1]) - v0, get_vertex(r.vertices[2]) - v0,
                                  get_vertex(r.vertices[3]) - v0));
  }

 protected:
  ~polychoron_base() = default;
};

template <typename TYPES, int NC, int NF, int NE, int NV>
class static_polychoron : public polychoron_base<TYPES> {
 public:
  using vec4 = typename TYPES::vec4;
  int get_num_cells() const override { return NC; }
  int get_num_faces() const override { return NF; }
  int get_num_edges() const override { return NE; }
  int get_num_vertices() const override { return NV; }
  const cell_record& get_cell(int i) const override { return cells[i]; }
  const face_record& get_face(int i) const override { return faces[i]; }
  const edge_record& get_edge(int i) const override { return edges[i]; }
  const vec4& get_vertex(int i) const override { return coordinates[i]; }

  vertex_record vertices[NV];
  edge_record edges[NE];
  face_record faces[NF];
  cell_record cells[NC];
  vec4 coordinates[NV] = {};
};

namespace plato {

// The constant tables of the 600-cell (plc_polychoron.cc).
struct hexacosichoron_tables {
  double vertices[120][4];
  std::int32_t vertices_e[120][12];
  std::int32_t vertices_f[120][30];
  std::int32_t vertices_c[120][20];
  std::int32_t edges_v[720][2];
  std::int32_t edges_f[720][5];
  std::int32_t edges_c[720][5];
  std::int32_t faces_v[1200][3];
  std::int32_t faces_e[1200][3];
  std::int32_t faces_c[1200][2];
  std::int32_t cells_v[600][4];
  std::int32_t cells_e[600][6];
  std::int32_t cells_f[600][4];

  static const hexacosichoron_tables& get();
};

template <typename TYPES = num::types_umath<double>>
class hexacosichoron final : public static_polychoron<TYPES, 600, 1200, 720, 120> {
 public:
  using vec4 = typename TYPES::vec4;

  hexacosichoron() {
    const hexacosichoron_tables& t = hexacosichoron_tables::get();
    for (int i = 0; i < 120; ++i) {
      for (int k = 0; k < 4; ++k) this->coordinates[i][k] = t.vertices[i][k];
      this->vertices[i] = {12, 30, 20, t.vertices_e[i], t.vertices_f[i], t.vertices_c[i]};
    }
    for (int i = 0; i < 720; ++i)
      this->edges[i] = {2, 5, 5, t.edges_v[i], t.edges_f[i], t.edges_c[i]};
    for (int i = 0; i < 1200; ++i)
      this->faces[i] = {3, 3, 2, t.faces_v[i], t.faces_e[i], t.faces_c[i]};
    for (int i = 0; i < 600; ++i)
      this->cells[i] = {4, 6, 4, t.cells_v[i], t.cells_e[i], t.cells_f[i]};
  }

  // The base formula read straight from the tables.
  vec4 get_normal(int c) const override {
    const hexacosichoron_tables& t = hexacosichoron_tables::get();
    const auto v = [&](int k) {
      const double* x = t.vertices[t.cells_v[c][k]];
      return vec4{x[0], x[1], x[2], x[3]};
    };
    const vec4 v0 = v(0);
    return umath::unit(umath::wdg(v(1) - v0, v(2) - v0, v(3) - v0));
  }
};

}  // namespace plato
}  // namespace plc

#endif
