/*
 * Checks the tables of the 600-cell and the polychoron object that offers its elements. The first
 * test rebuilds the tables from vertex coordinates and a dot-product threshold and compares them
 * byte for byte with the library's. The rebuilding order is fixed: coordinates give adjacency,
 * adjacency gives numbered edges, faces and cells, and these give the incidence lists. The
 * remaining tests share one object, made once for the suite and only read, and check its counts,
 * ordering, mutual incidences and cell normals.
 */
#include "numerics/plc_polychoron.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "numerics/tests/numerics_test_util.h"

namespace plc_polychoron_test {

using umath::vek4d;
using cell600 = plc::plato::hexacosichoron<>;
using plc::plato::hexacosichoron_tables;

constexpr double kTight = 1e-12;

std::vector<int> list(const std::int32_t* p, int n) { return {p, p + n}; }

// Vertex coordinates. P and p are twelve-digit decimals, not phi/2 and 1/(2 phi) at full
// precision: the tables are defined by these values (squared length 1 + 1.2e-13).
constexpr double P = 0.809016994375, H = 0.5, p = 0.309016994375;

// Vertices 8 to 23: the signs of (h, h, h, h), in this order.
constexpr int kHalfSigns[16][4] = {
    {-1, -1, -1, -1}, {1, -1, -1, -1}, {-1, 1, -1, -1}, {1, 1, -1, -1},
    {-1, 1, 1, -1},   {1, 1, 1, -1},   {-1, -1, 1, -1}, {1, -1, 1, -1},
    {-1, 1, -1, 1},   {1, 1, -1, 1},   {-1, -1, -1, 1}, {1, -1, -1, 1},
    {-1, -1, 1, 1},   {1, -1, 1, 1},   {-1, 1, 1, 1},   {1, 1, 1, 1}};

// Vertices 24 to 119: eight blocks of the twelve even permutations of (P, h, p, 0); block b
// takes P negative when b & 4, h when b & 2, p when b & 1. 1 = P, 2 = h, 3 = p, 0 = zero.
constexpr int kPermutations[12][4] = {{1, 2, 3, 0}, {1, 3, 0, 2}, {1, 0, 2, 3}, {2, 1, 0, 3},
                                      {2, 3, 1, 0}, {2, 0, 3, 1}, {3, 1, 2, 0}, {3, 2, 0, 1},
                                      {3, 0, 1, 2}, {0, 1, 3, 2}, {0, 2, 1, 3}, {0, 3, 2, 1}};

// Nearest neighbours have the dot product P (about 0.809); the next nearest 0.5.
constexpr double kAdjacent = 0.7;

// The tables from the coordinate rules: edges, faces and cells as the sorted sets of pairwise
// adjacent vertices, every incidence list filled in ascending element order.
std::unique_ptr<hexacosichoron_tables> reference_tables() {
  auto t = std::make_unique<hexacosichoron_tables>();
  *t = {};
  auto& v = t->vertices;
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 2; ++s) {
      // Zeros are stored as +0 here; the later memcmp compares bytes and would tell -0 from it.
      for (int j = 0; j < 4; ++j) v[2 * k + s][j] = 0;
      v[2 * k + s][k] = s == 0 ? -1.0 : 1.0;
    }
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j) v[8 + i][j] = H * kHalfSigns[i][j];
  // Vertex 119 = 24 + 12 * 7 + 11 lies in block 7, where all three values are negative, and takes
  // the last permutation {0, 3, 2, 1}: (0, -p, -h, -P).
  for (int b = 0; b < 8; ++b) {
    const double value[4] = {0, b & 4 ? -P : P, b & 2 ? -H : H, b & 1 ? -p : p};
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < 4; ++j) v[24 + 12 * b + i][j] = value[kPermutations[i][j]];
  }

  bool adj[120][120];
  for (int a = 0; a < 120; ++a)
    for (int b = 0; b < 120; ++b) {
      double d = 0;
      for (int j = 0; j < 4; ++j) d += v[a][j] * v[b][j];
      adj[a][b] = a != b && d > kAdjacent;
    }

  // Elements in their sorted order, with lookups from vertex lists to element numbers.
  static int edge_of[120][120];
  int ne = 0, nf = 0, nc = 0;
  // The larger vertex drives the outer loop, so edges are numbered by their larger vertex first,
  // then by the smaller. Among vertices 0 to 23 no two have a product above 0.5, which makes {1,
  // 24} edge 0.
  for (int b = 0; b < 120; ++b)
    for (int a = 0; a < b; ++a)
      if (adj[a][b]) {
        t->edges_v[ne][0] = a;
        t->edges_v[ne][1] = b;
        edge_of[a][b] = edge_of[b][a] = ne++;
      }
  std::map<std::array<int, 3>, int> face_of;
  // The same scheme with three vertices: c is the largest and a the smallest, so each triangle is
  // found once, and its ascending triple is the key under which the cells look it up.
  for (int c = 0; c < 120; ++c)
    for (int b = 0; b < c; ++b)
      if (adj[b][c])
        for (int a = 0; a < b; ++a)
          if (adj[a][b] && adj[a][c]) {
            t->faces_v[nf][0] = a;
            t->faces_v[nf][1] = b;
            t->faces_v[nf][2] = c;
            face_of[{a, b, c}] = nf++;
          }
  for (int d = 0; d < 120; ++d)
    for (int c = 0; c < d; ++c)
      if (adj[c][d])
        for (int b = 0; b < c; ++b)
          if (adj[b][c] && adj[b][d])
            for (int a = 0; a < b; ++a)
              if (adj[a][b] && adj[a][c] && adj[a][d]) {
                int* r = t->cells_v[nc++];
                r[0] = a;
                r[1] = b;
                r[2] = c;
                r[3] = d;
              }

  // Incidence lists, filled in ascending element order, so each is ascending.
  int n_ve[120] = {}, n_vf[120] = {}, n_vc[120] = {}, n_ef[720] = {}, n_ec[720] = {},
      n_fc[1200] = {};
  for (int e = 0; e < 720; ++e)
    for (int k = 0; k < 2; ++k) {
      const int x = t->edges_v[e][k];
      // n_ve[x] is both the count so far and the next free slot; 720 edges with two ends each,
      // spread over 120 vertices, bring it to 12.
      t->vertices_e[x][n_ve[x]++] = e;
    }
  for (int f = 0; f < 1200; ++f) {
    const int* r = t->faces_v[f];
    for (int k = 0; k < 3; ++k) t->vertices_f[r[k]][n_vf[r[k]]++] = f;
    // These pairs already ascend in edge number: the first has the lower larger vertex r[1], and
    // the other two share r[2] and are ordered by their smaller vertex. No sort is needed, unlike
    // for the cells.
    const int e3[3] = {edge_of[r[0]][r[1]], edge_of[r[0]][r[2]], edge_of[r[1]][r[2]]};
    for (int k = 0; k < 3; ++k) {
      t->faces_e[f][k] = e3[k];
      t->edges_f[e3[k]][n_ef[e3[k]]++] = f;
    }
  }
  for (int c = 0; c < 600; ++c) {
    const int* r = t->cells_v[c];
    for (int k = 0; k < 4; ++k) t->vertices_c[r[k]][n_vc[r[k]]++] = c;
    int m = 0;
    for (int i = 0; i < 4; ++i)
      for (int j = i + 1; j < 4; ++j) t->cells_e[c][m++] = edge_of[r[i]][r[j]];
    // The pair loop yields (r[0], r[3]) before (r[1], r[2]), but edges are numbered by their
    // larger vertex, so the second pair has the lower number and the row needs sorting.
    std::sort(t->cells_e[c], t->cells_e[c] + 6);
    for (int k = 0; k < 6; ++k) {
      const int e = t->cells_e[c][k];
      t->edges_c[e][n_ec[e]++] = c;
    }
    const std::array<int, 3> f4[4] = {
        {r[0], r[1], r[2]}, {r[0], r[1], r[3]}, {r[0], r[2], r[3]}, {r[1], r[2], r[3]}};
    for (int k = 0; k < 4; ++k) t->cells_f[c][k] = face_of.at(f4[k]);
    std::sort(t->cells_f[c], t->cells_f[c] + 4);
    for (int k = 0; k < 4; ++k) {
      const int f = t->cells_f[c][k];
      t->faces_c[f][n_fc[f]++] = c;
    }
  }
  return t;
}

TEST(HexacosichoronTables, EqualTheRules) {
  const auto ref = reference_tables();
  const hexacosichoron_tables& t = hexacosichoron_tables::get();
  const struct {
    const char* name;
    const void *got, *want;
    size_t size;
  } tables[] = {
#define TABLE(x) {#x, t.x, ref->x, sizeof(t.x)}
      TABLE(vertices), TABLE(vertices_e), TABLE(vertices_f), TABLE(vertices_c), TABLE(edges_v),
      TABLE(edges_f),  TABLE(edges_c),    TABLE(faces_v),    TABLE(faces_e),    TABLE(faces_c),
      TABLE(cells_v),  TABLE(cells_e),    TABLE(cells_f),
#undef TABLE
  };
  // memcmp demands equal bytes, so the coordinates must match exactly and not just within a
  // tolerance.
  for (const auto& c : tables) EXPECT_EQ(std::memcmp(c.got, c.want, c.size), 0) << c.name;
}

class Hexacosichoron : public testing::Test {
 protected:
  // googletest calls this once before the suite's first test and the teardown after its last, so a
  // test that changed the object would affect the others.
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
  // Flipping all signs leads from block 0 to block 7 with the permutation kept, so 24 pairs with
  // 24 + 12 * 7 = 108; sign rows 0 and 15 pair 8 with 23.
  const struct { int v, antipode; } cases[] = {{0, 1}, {8, 23}, {24, 108}};
  for (const auto& c : cases) EXPECT_EQ(pc->get_vertex(c.v), -pc->get_vertex(c.antipode)) << c.v;
}

TEST_F(Hexacosichoron, IncidencesFollowTheRules) {
  const cell600& b = *pc;
  // This does not exclude x == y, whose product is about 1; the checks below pair it with an
  // ascending test that rules out equal vertices.
  const auto adjacent = [&](int x, int y) { return b.get_vertex(x) * b.get_vertex(y) > kAdjacent; };
  // The predicate x >= y also catches equal neighbours, so a list passes only if it is strictly
  // ascending and thus free of duplicates.
  const auto ascending = [](const std::int32_t* p, int n) {
    return std::adjacent_find(p, p + n, [](int x, int y) { return x >= y; }) == p + n;
  };
  const auto has = [](const std::int32_t* p, int n, int x) {
    return std::find(p, p + n, x) != p + n;
  };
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
                adjacent(v[1], v[2]))
        << f;
    if (f > 0) {
      const std::int32_t* q = b.faces[f - 1].vertices;
      // Reversed, the triples compare from the largest vertex down, which is the order of
      // numbering: {1, 24, 25} is read as 25, 24, 1. Two equal neighbours fail as well.
      EXPECT_TRUE(std::lexicographical_compare(
          std::make_reverse_iterator(q + 3), std::make_reverse_iterator(q),
          std::make_reverse_iterator(v + 3), std::make_reverse_iterator(v)))
          << f;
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
      EXPECT_TRUE(std::lexicographical_compare(
          std::make_reverse_iterator(q + 4), std::make_reverse_iterator(q),
          std::make_reverse_iterator(v + 4), std::make_reverse_iterator(v)))
          << c;
    }
    EXPECT_TRUE(ascending(r.edges, 6) && ascending(r.faces, 4)) << c;
    // Six distinct edges with both ends among four vertices are all the pairs there are, and four
    // distinct faces all the triples, so the two lists are complete.
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(has_all(v, 4, b.edges[r.edges[k]].vertices, 2)) << c;
    for (int k = 0; k < 4; ++k) EXPECT_TRUE(has_all(v, 4, b.faces[r.faces[k]].vertices, 3)) << c;
  }

  for (int x = 0; x < 120; ++x) {
    const plc::vertex_record& r = b.vertices[x];
    // Counting incidences from the other side gives these numbers: 720 * 2 / 120 = 12, 1200 * 3 /
    // 120 = 30 and 600 * 4 / 120 = 20.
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
    // The qualified name calls the base class's own get_normal and bypasses any override, while
    // the plain call above goes through the object.
    const vek4d nb = b.plc::polychoron_base<>::get_normal(c);
    EXPECT_TRUE(numtest::near(n, nb, kTight)) << c;
    EXPECT_NEAR(n * n, 1, kTight) << c;
    const std::int32_t* v = b.get_cell(c).vertices;
    // The three edge vectors from the first vertex span the cell's hyperplane, so a zero product
    // with each makes n perpendicular to the whole cell. This does not settle which way n points.
    for (int k = 1; k < 4; ++k)
      EXPECT_NEAR(n * (b.get_vertex(v[k]) - b.get_vertex(v[0])), 0, kTight) << c << " " << k;
  }
}

}  // namespace
