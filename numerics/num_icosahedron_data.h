// The regular icosahedron with unit vertices, written once for the sphere coverings and the
// polyhedron library: vertex 0 the north pole (0, 0, 1); vertices 1 to 5 a ring at height
// zeta = 1/sqrt(5) and radius rho = 2/sqrt(5) at the azimuths 0, 72, 144, -144 and -72
// degrees; vertices 6 to 11 the antipodes of vertices 4, 5, 1, 2, 3, 0. Edges and faces are
// listed in their fixed order; a face's corners run counter-clockwise seen from outside.
#ifndef MRV_NUMERICS_NUM_ICOSAHEDRON_DATA_H
#define MRV_NUMERICS_NUM_ICOSAHEDRON_DATA_H

#include <cmath>

#include "numerics/umath.h"

namespace num::icosahedron_data {

constexpr double alpha = 1.2566370614359172;  // 72 degrees
constexpr double alpha2 = 2.5132741228718345;
constexpr double rho = 0.8944271909999159;
constexpr double zeta = 0.4472135954999579;

// Vertex i of 0..11.
inline umath::vek3d vertex(int i) {
  static constexpr int antipode_of[6] = {4, 5, 1, 2, 3, 0};
  if (i >= 6) return -vertex(antipode_of[i - 6]);
  switch (i) {
    case 0:
      return {0, 0, 1};
    case 1:
      return {rho, 0, zeta};
    case 2:
      return {rho * std::cos(alpha), rho * std::sin(alpha), zeta};
    case 3:
      return {rho * std::cos(alpha2), rho * std::sin(alpha2), zeta};
    case 4:
      return {rho * std::cos(alpha2), -rho * std::sin(alpha2), zeta};
    default:
      return {rho * std::cos(alpha), -rho * std::sin(alpha), zeta};
  }
}

constexpr int edges[30][2] = {{0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5},  {1, 2},  {2, 3}, {3, 4},
                              {4, 5},  {1, 5},  {1, 6},  {2, 6},  {2, 7},  {3, 7},  {3, 8}, {4, 8},
                              {4, 9},  {5, 9},  {5, 10}, {1, 10}, {6, 7},  {7, 8},  {8, 9}, {9, 10},
                              {6, 10}, {6, 11}, {7, 11}, {8, 11}, {9, 11}, {10, 11}};

constexpr int faces[20][3] = {{0, 1, 2},  {0, 2, 3},  {0, 3, 4},  {0, 4, 5},   {0, 5, 1},
                              {1, 6, 2},  {2, 7, 3},  {3, 8, 4},  {4, 9, 5},   {5, 10, 1},
                              {1, 10, 6}, {2, 6, 7},  {3, 7, 8},  {4, 8, 9},   {5, 9, 10},
                              {7, 6, 11}, {8, 7, 11}, {9, 8, 11}, {10, 9, 11}, {6, 10, 11}};

}  // namespace num::icosahedron_data

#endif
