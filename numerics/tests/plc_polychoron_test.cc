#include "numerics/plc_polychoron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace {

using umath::vek4d;
using cell600 = plc::plato::hexacosichoron<>;

constexpr double kTight = 1e-12;

std::vector<int> list(const std::int32_t* p, int n) { return {p, p + n}; }

class Hexacosichoron : public testing::Test {
 protected:
  static void SetUpTestSuite() { pc = new cell600; }
  static void TearDownTestSuite() { delete pc; }
  static cell600* pc;
};
cell600* Hexacosichoron::pc = nullptr;

TEST_F(Hexacosichoron, CountsAndFixedElements) {
  const plc::polychoron_base<>& b = *pc;
  EXPECT_EQ(b.get_num_cells(), 600);
  EXPECT_EQ(b.get_num_faces(), 1200);
  EXPECT_EQ(b.get_num_edges(), 720);
  EXPECT_EQ(b.get_num_vertices(), 120);
  const struct {
    const char* name;
    std::vector<int> got, want;
  } cases[] = {
      {"edge 0", list(b.get_edge(0).vertices, 2), {1, 24}},
      {"edge 719", list(b.get_edge(719).vertices, 2), {118, 119}},
      {"face 0", list(b.get_face(0).vertices, 3), {1, 24, 25}},
      {"cell 0", list(b.get_cell(0).vertices, 4), {1, 24, 25, 26}},
      {"cell 599", list(b.get_cell(599).vertices, 4), {9, 117, 118, 119}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Vertex coordinates from their twelve-digit constants.
  EXPECT_EQ(b.get_vertex(0), (vek4d{-1, 0, 0, 0}));
  EXPECT_EQ(b.get_vertex(8), (vek4d{-0.5, -0.5, -0.5, -0.5}));
  EXPECT_EQ(b.get_vertex(24), (vek4d{0.809016994375, 0.5, 0.309016994375, 0}));
  EXPECT_EQ(b.get_vertex(119), (vek4d{0, -0.309016994375, -0.5, -0.809016994375}));
}

TEST_F(Hexacosichoron, Antipodes) {
  const struct {
    int v, antipode;
  } cases[] = {{0, 1}, {8, 23}, {24, 108}};
  for (const auto& c : cases)
    EXPECT_EQ(pc->get_vertex(c.v), -pc->get_vertex(c.antipode)) << c.v;
}

TEST_F(Hexacosichoron, IncidencesFollowTheRules) {
  const cell600& b = *pc;
  const auto adjacent = [&](int x, int y) { return b.get_vertex(x) * b.get_vertex(y) > 0.7; };
  const auto ascending = [](const std::int32_t* p, int n) {
    return std::adjacent_find(p, p + n, [](int x, int y) { return x >= y; }) == p + n;
  };
  const auto has = [](const std::int32_t* p, int n, int x) { return std::find(p, p + n, x) != p + n; };
  const auto has_all = [&](const std::int32_t* outer, int n, const std::int32_t* inner, int m) {
    for (int k = 0; k < m; ++k)
      if (!has(outer, n, inner[k])) return false;
    return true;
  };

  int edges_seen = 0;
  for (int e = 0; e < 720; ++e) {
    const plc::edge_record& r = b.edges[e];
    ASSERT_EQ(r.num_faces, 5);
    ASSERT_EQ(r.num_cells, 5);
    EXPECT_TRUE(r.vertices[0] < r.vertices[1] && adjacent(r.vertices[0], r.vertices[1])) << e;
    if (e > 0) {
      const std::int32_t* q = b.edges[e - 1].vertices;
      EXPECT_TRUE(q[1] < r.vertices[1] || (q[1] == r.vertices[1] && q[0] < r.vertices[0])) << e;
    }
    EXPECT_TRUE(ascending(r.faces, 5) && ascending(r.cells, 5)) << e;
    for (int k = 0; k < 5; ++k) {
      EXPECT_TRUE(has_all(b.faces[r.faces[k]].vertices, 3, r.vertices, 2)) << e;
      EXPECT_TRUE(has_all(b.cells[r.cells[k]].vertices, 4, r.vertices, 2)) << e;
    }
    ++edges_seen;
  }
  EXPECT_EQ(edges_seen, 720);

  for (int f = 0; f < 1200; ++f) {
    const plc::face_record& r = b.faces[f];
    const std::int32_t* v = r.vertices;
    EXPECT_TRUE(ascending(v, 3) && adjacent(v[0], v[1]) && adjacent(v[0], v[2]) &&
                adjacent(v[1], v[2])) << f;
    if (f > 0) {
      const std::int32_t* q = b.faces[f - 1].vertices;
      EXPECT_TRUE(std::lexicographical_compare(std::make_reverse_iterator(q + 3),
                                               std::make_reverse_iterator(q),
                                               std::make_reverse_iterator(v + 3),
                                               std::make_reverse_iterator(v))) << f;
    }
    const int want_e[3][2] = {{v[0], v[1]}, {v[0], v[2]}, {v[1], v[2]}};
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(list(b.edges[r.edges[k]].vertices, 2), list(want_e[k], 2)) << f;
    }
    EXPECT_TRUE(ascending(r.cells, 2)) << f;
    for (int k = 0; k < 2; ++k) EXPECT_TRUE(has_all(b.cells[r.cells[k]].vertices, 4, v, 3)) << f;
  }

  for (int c = 0; c < 600; ++c) {
    const plc::cell_record& r = b.cells[c];
    const std::int32_t* v = r.vertices;
    EXPECT_TRUE(ascending(v, 4)) << c;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) EXPECT_TRUE(adjacent(v[i], v[j])) << c;
    if (c > 0) {
      const std::int32_t* q = b.cells[c - 1].vertices;
      EXPECT_TRUE(std::lexicographical_compare(std::make_reverse_iterator(q + 4),
                                               std::make_reverse_iterator(q),
                                               std::make_reverse_iterator(v + 4),
                                               std::make_reverse_iterator(v))) << c;
    }
    EXPECT_TRUE(ascending(r.edges, 6) && ascending(r.faces, 4)) << c;
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(has_all(v, 4, b.edges[r.edges[k]].vertices, 2)) << c;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(has_all(v, 4, b.faces[r.faces[k]].vertices, 3)) << c;
  }

  for (int x = 0; x < 120; ++x) {
    const plc::vertex_record& r = b.vertices[x];
    ASSERT_EQ(r.num_edges, 12);
    ASSERT_EQ(r.num_faces, 30);
    ASSERT_EQ(r.num_cells, 20);
    EXPECT_TRUE(ascending(r.edges, 12) && ascending(r.faces, 30) && ascending(r.cells, 20)) << x;
    for (int k = 0; k < 12; ++k) EXPECT_TRUE(has(b.edges[r.edges[k]].vertices, 2, x)) << x;
    for (int k = 0; k < 30; ++k) EXPECT_TRUE(has(b.faces[r.faces[k]].vertices, 3, x)) << x;
    for (int k = 0; k < 20; ++k) EXPECT_TRUE(has(b.cells[r.cells[k]].vertices, 4, x)) << x;
  }
}

TEST_F(Hexacosichoron, Normals) {
  const plc::polychoron_base<>& b = *pc;
  for (int c : {0, 17, 599}) {
    const vek4d n = b.get_normal(c);
    const vek4d nb = b.plc::polychoron_base<>::get_normal(c);
    EXPECT_TRUE(numtest::near(n, nb, kTight)) << c;
    EXPECT_NEAR(n * n, 1, kTight) << c;
    const std::int32_t* v = b.get_cell(c).vertices;
    for (int k = 1; k < 4; ++k)
      EXPECT_NEAR(n * (b.get_vertex(v[k]) - b.get_vertex(v[0])), 0, kTight) << c << " " << k;
  }
}

}  // namespace
