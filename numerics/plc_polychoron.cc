#include "numerics/plc_polychoron.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>

namespace plc::plato {

namespace {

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

std::unique_ptr<hexacosichoron_tables> build() {
  auto t = std::make_unique<hexacosichoron_tables>();
  auto& v = t->vertices;
  for (int k = 0; k < 4; ++k)
    for (int s = 0; s < 2; ++s) {
      for (int j = 0; j < 4; ++j) v[2 * k + s][j] = 0;
      v[2 * k + s][k] = s == 0 ? -1.0 : 1.0;
    }
  for (int i = 0; i < 16; ++i)
    for (int j = 0; j < 4; ++j) v[8 + i][j] = H * kHalfSigns[i][j];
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
  for (int b = 0; b < 120; ++b)
    for (int a = 0; a < b; ++a)
      if (adj[a][b]) {
        t->edges_v[ne][0] = a;
        t->edges_v[ne][1] = b;
        edge_of[a][b] = edge_of[b][a] = ne++;
      }
  std::map<std::array<int, 3>, int> face_of;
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
      t->vertices_e[x][n_ve[x]++] = e;
    }
  for (int f = 0; f < 1200; ++f) {
    const int* r = t->faces_v[f];
    for (int k = 0; k < 3; ++k) t->vertices_f[r[k]][n_vf[r[k]]++] = f;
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

}  // namespace

const hexacosichoron_tables& hexacosichoron_tables::get() {
  static const std::unique_ptr<hexacosichoron_tables> tables = build();
  return *tables;
}

}  // namespace plc::plato
