// The hot operations of the calculation core, umath against Eigen's fixed-size types on the
// same operands: 3x3 and 4x4 products, quaternion products (independent and chained) and
// rotations of vectors, the unit quaternion of a rotation vector and the rotation vector of a
// matrix, the 3x3 inverse and the symmetric eigensystems. Each benchmark runs over a block of
// operands; the rate is operations per second, and the pairs "<op>/umath" and "<op>/eigen"
// give the ratio.
#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "numerics/umath.h"
#include "numerics/umath_eigen.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace {

using umath::mat3d;
using umath::mat4d;
using umath::vek3d;
using Q = umath::quaternion<double>;
// Operands in the block, and the size of each output vector. data() draws the block once, edata()
// copies the same numbers into Eigen's types, and run() applies one operation to each index, so
// both sides of a pair do equal work on equal input. The loops, the output vectors and the
// wrap-around index all rest on this one value.
constexpr int block = 256;

// General matrices m3 and m4, symmetric ones s3 and s4, vectors v3, and three forms made from one
// draw: the rotation vector w3[i], its matrix r3[i] and its quaternion q[i].
struct operands {
  std::vector<mat3d> m3, s3, r3;
  std::vector<mat4d> m4, s4;
  std::vector<vek3d> v3, w3;
  std::vector<Q> q;
};

const operands& data() {
  // Built on the first call and shared from then on. A benchmark that calls data() before its
  // timed loop keeps this cost out of the measurement.
  static const operands d = [] {
    operands o;
    // The fixed seed gives the same operands in every run. The draws come from one sequence, so
    // adding, removing or reordering a draw below changes the operands that follow it.
    std::mt19937 gen(2024);
    std::uniform_real_distribution<double> u(-1, 1);
    for (int i = 0; i < block; ++i) {
      mat3d a, b;
      mat4d c;
      for (double& x : a.m) x = u(gen);
      for (double& x : b.m) x = u(gen);
      for (double& x : c.m) x = u(gen);
      o.m3.push_back(a);
      // A matrix plus its transpose is exactly symmetric, as the eigensystem routines need:
      // entries (0,1) and (1,0) both hold a01 + a10.
      o.s3.push_back(a + umath::trans(a));
      o.m4.push_back(c);
      o.s4.push_back(c + umath::trans(c));
      // Components lie in [-2, 2), so the length can reach sqrt(12), about 3.46, which is more
      // than pi. Such a vector describes the same rotation as the opposite one of length 2 pi -
      // |w|, so a rotation vector recovered from r3 need not equal w3.
      const vek3d w{u(gen) * 2, u(gen) * 2, u(gen) * 2};
      o.w3.push_back(w);
      o.r3.push_back(umath::so3_map_so3alg(w));
      o.v3.push_back({u(gen), u(gen), u(gen)});
      o.q.push_back(umath::h_exp_so3(w));
    }
    return o;
  }();
  return d;
}

// Runs op(i) for every operand of the block per iteration.
template <typename Op>
void run(benchmark::State& state, Op op) {
  // The operation is a template parameter, which lets the compiler inline it here instead of
  // calling through a pointer for each operand.
  for (auto _ : state)
    for (int i = 0; i < block; ++i) op(i);
  // One iteration is a whole pass, so the count is scaled to single operations: 1000 iterations
  // report 256,000 items.
  state.SetItemsProcessed(state.iterations() * block);
}

// ---- umath ----

void mat3_mul_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<mat3d> out(block);
  // The right factor is the next operand, and the index wraps so that 255 pairs with 0 and stays
  // inside the block.
  run(st, [&](int i) { out[i] = d.m3[i] * d.m3[(i + 1) % block]; });
  // Handing the buffer to the library after the loop counts as a use of the results; without it
  // the compiler could drop the products as dead code.
  benchmark::DoNotOptimize(out.data());
}
void mat4_mul_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<mat4d> out(block);
  run(st, [&](int i) { out[i] = d.m4[i] * d.m4[(i + 1) % block]; });
  benchmark::DoNotOptimize(out.data());
}
void mat3_vec_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<vek3d> out(block);
  run(st, [&](int i) { out[i] = d.m3[i] * d.v3[i]; });
  benchmark::DoNotOptimize(out.data());
}
void mat3_inv_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<mat3d> out(block);
  run(st, [&](int i) { out[i] = umath::invert(d.m3[i]); });
  benchmark::DoNotOptimize(out.data());
}
void quat_mul_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<Q> out(block);
  run(st, [&](int i) { out[i] = d.q[i] ^ d.q[(i + 1) % block]; });
  benchmark::DoNotOptimize(out.data());
}
// Each product waits for the one before: the latency of the product rather than its rate.
void quat_chain_umath(benchmark::State& st) {
  const auto& d = data();
  // Starts at the identity, scalar part 1 and vector part zero. The value carries over from one
  // pass to the next and is not normalised in between, so rounding errors in its length build up
  // over the run.
  Q acc{1, {}};
  run(st, [&](int i) { acc = d.q[i] ^ acc; });
  benchmark::DoNotOptimize(acc);
}
void quat_rot_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<vek3d> out(block);
  run(st, [&](int i) { out[i] = umath::apply_rot(d.q[i], d.v3[i]); });
  benchmark::DoNotOptimize(out.data());
}
void h_exp_so3_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<Q> out(block);
  run(st, [&](int i) { out[i] = umath::h_exp_so3(d.w3[i]); });
  benchmark::DoNotOptimize(out.data());
}
void inv_exp_so3_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<vek3d> out(block);
  // Works on the matrices made from w3 in data(), so the input is a rotation up to rounding.
  run(st, [&](int i) { out[i] = umath::fnkt_matrix_typ_3_3<>::inv_exp_so3(d.r3[i]); });
  benchmark::DoNotOptimize(out.data());
}
void eigen3_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<vek3d> out(block);
  run(st, [&](int i) {
    // The eigenvalues and the first two eigenvectors go to locals and are discarded; only the
    // third vector is stored, just as the Eigen version keeps a single column.
    double l1, l2, l3;
    vek3d e1, e2;
    umath::eigensystem_symm(d.s3[i], l1, l2, l3, e1, e2, out[i], 0);
  });
  benchmark::DoNotOptimize(out.data());
}
void eigen4_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<umath::vek4d> out(block);
  run(st, [&](int i) {
    double l1, l2, l3, l4;
    umath::vek4d e1, e2, e3;
    umath::eigensystem_symm(d.s4[i], l1, l2, l3, l4, e1, e2, e3, out[i], 0);
  });
  benchmark::DoNotOptimize(out.data());
}

// The explicit names form the pairs: the part before the slash has to match the Eigen registration
// below for the two rows to be compared.
BENCHMARK(mat3_mul_umath)->Name("mat3_mul/umath");
BENCHMARK(mat4_mul_umath)->Name("mat4_mul/umath");
BENCHMARK(mat3_vec_umath)->Name("mat3_vec/umath");
BENCHMARK(mat3_inv_umath)->Name("mat3_inv/umath");
BENCHMARK(quat_mul_umath)->Name("quat_mul/umath");
BENCHMARK(quat_chain_umath)->Name("quat_chain/umath");
BENCHMARK(quat_rot_umath)->Name("quat_rot/umath");
BENCHMARK(h_exp_so3_umath)->Name("h_exp_so3/umath");
BENCHMARK(inv_exp_so3_umath)->Name("inv_exp_so3/umath");
BENCHMARK(eigen3_umath)->Name("eigensystem_3x3/umath");
BENCHMARK(eigen4_umath)->Name("eigensystem_4x4/umath");

#ifdef MRV_BENCH_EIGEN

// The same operands in Eigen's types (row-major storage, as umath's).
using EM3 = Eigen::Matrix<double, 3, 3, Eigen::RowMajor>;
using EM4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;
using EV3 = Eigen::Vector3d;
using EQ = Eigen::Quaterniond;

// Mirrors operands field by field; index i means the same operand in both, which the pairs depend
// on.
struct eigen_operands {
  std::vector<EM3> m3, s3, r3;
  std::vector<EM4> m4, s4;
  std::vector<EV3> v3, w3;
  std::vector<EQ> q;
};

const eigen_operands& edata() {
  static const eigen_operands e = [] {
    // Filled from data() rather than from a generator of its own, so the two sides cannot drift
    // apart when the draws change.
    const auto& d = data();
    eigen_operands o;
    // Map reads the nine doubles in place and EM3 copies them out. The row-major type matters:
    // with Eigen's default column order the same memory would be read as the transpose.
    auto m3 = [](const mat3d& m) { return EM3(Eigen::Map<const EM3>(m.m)); };
    auto v3 = [](const vek3d& v) { return EV3(v[0], v[1], v[2]); };
    for (int i = 0; i < block; ++i) {
      o.m3.push_back(m3(d.m3[i]));
      o.s3.push_back(m3(d.s3[i]));
      o.r3.push_back(m3(d.r3[i]));
      o.m4.push_back(EM4(Eigen::Map<const EM4>(d.m4[i].m)));
      o.s4.push_back(EM4(Eigen::Map<const EM4>(d.s4[i].m)));
      o.v3.push_back(v3(d.v3[i]));
      o.w3.push_back(v3(d.w3[i]));
      // Eigen's constructor takes the scalar part first, although it stores the coefficients as x,
      // y, z, w.
      o.q.push_back(EQ(d.q[i].w, d.q[i].v[0], d.q[i].v[1], d.q[i].v[2]));
    }
    return o;
  }();
  return e;
}

void mat3_mul_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EM3> out(block);
  // noalias() lets Eigen write the product straight into out[i] without a temporary; this is valid
  // because out shares no storage with the operands.
  run(st, [&](int i) { out[i].noalias() = d.m3[i] * d.m3[(i + 1) % block]; });
  benchmark::DoNotOptimize(out.data());
}
void mat4_mul_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EM4> out(block);
  run(st, [&](int i) { out[i].noalias() = d.m4[i] * d.m4[(i + 1) % block]; });
  benchmark::DoNotOptimize(out.data());
}
void mat3_vec_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EV3> out(block);
  run(st, [&](int i) { out[i].noalias() = d.m3[i] * d.v3[i]; });
  benchmark::DoNotOptimize(out.data());
}
void mat3_inv_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EM3> out(block);
  run(st, [&](int i) { out[i] = d.m3[i].inverse(); });
  benchmark::DoNotOptimize(out.data());
}
void quat_mul_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EQ> out(block);
  run(st, [&](int i) { out[i] = d.q[i] * d.q[(i + 1) % block]; });
  benchmark::DoNotOptimize(out.data());
}
void quat_chain_eigen(benchmark::State& st) {
  const auto& d = edata();
  EQ acc = EQ::Identity();
  // Each product needs the previous acc, with the new factor on the left as in the umath chain, so
  // the processor cannot overlap the products.
  run(st, [&](int i) { acc = d.q[i] * acc; });
  benchmark::DoNotOptimize(acc);
}
void quat_rot_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EV3> out(block);
  run(st, [&](int i) { out[i] = d.q[i] * d.v3[i]; });
  benchmark::DoNotOptimize(out.data());
}
void h_exp_so3_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EQ> out(block);
  run(st, [&](int i) {
    const double t = d.w3[i].norm();
    // The axis is w / t, which would be 0/0 for a zero vector, hence the identity in that case.
    // For w = (0, 0, 2), t is 2 and the axis (0, 0, 1), giving the quaternion with scalar part cos
    // 1 and z part sin 1.
    out[i] = t == 0 ? EQ::Identity() : EQ(Eigen::AngleAxisd(t, d.w3[i] / t));
  });
  benchmark::DoNotOptimize(out.data());
}
void inv_exp_so3_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EV3> out(block);
  run(st, [&](int i) {
    // Converts the matrix to an axis and an angle; their product on the next line is the rotation
    // vector.
    const Eigen::AngleAxisd a(d.r3[i]);
    out[i] = a.axis() * a.angle();
  });
  benchmark::DoNotOptimize(out.data());
}
void eigen3_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EV3> out(block);
  // One solver object serves the whole run, so its construction is not timed.
  Eigen::SelfAdjointEigenSolver<EM3> solver;
  run(st, [&](int i) {
    solver.compute(d.s3[i]);
    // Eigen sorts the eigenvalues in increasing order, so column 2 belongs to the largest one.
    out[i] = solver.eigenvectors().col(2);
  });
  benchmark::DoNotOptimize(out.data());
}
void eigen3_direct_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<EV3> out(block);
  Eigen::SelfAdjointEigenSolver<EM3> solver;
  run(st, [&](int i) {
    // The closed-form 3x3 solution in place of the iterative one in eigen3_eigen. Eigen offers no
    // such form for 4x4, so eigen4_eigen has no direct twin.
    solver.computeDirect(d.s3[i]);
    out[i] = solver.eigenvectors().col(2);
  });
  benchmark::DoNotOptimize(out.data());
}
void eigen4_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<Eigen::Vector4d> out(block);
  Eigen::SelfAdjointEigenSolver<EM4> solver;
  run(st, [&](int i) {
    solver.compute(d.s4[i]);
    out[i] = solver.eigenvectors().col(3);
  });
  benchmark::DoNotOptimize(out.data());
}

BENCHMARK(mat3_mul_eigen)->Name("mat3_mul/eigen");
BENCHMARK(mat4_mul_eigen)->Name("mat4_mul/eigen");
BENCHMARK(mat3_vec_eigen)->Name("mat3_vec/eigen");
BENCHMARK(mat3_inv_eigen)->Name("mat3_inv/eigen");
BENCHMARK(quat_mul_eigen)->Name("quat_mul/eigen");
BENCHMARK(quat_chain_eigen)->Name("quat_chain/eigen");
BENCHMARK(quat_rot_eigen)->Name("quat_rot/eigen");
BENCHMARK(h_exp_so3_eigen)->Name("h_exp_so3/eigen");
BENCHMARK(inv_exp_so3_eigen)->Name("inv_exp_so3/eigen");
BENCHMARK(eigen3_eigen)->Name("eigensystem_3x3/eigen");
// A second reference for the 3x3 eigensystem, named apart so that it does not collide with the
// iterative row.
BENCHMARK(eigen3_direct_eigen)->Name("eigensystem_3x3/eigen_direct");
BENCHMARK(eigen4_eigen)->Name("eigensystem_4x4/eigen");

#else

// Stands in for the Eigen half when the library is absent, so the report says why the pairs are
// incomplete. After SkipWithError the loop ends without running its body and no time is reported.
void eigen_missing(benchmark::State& st) {
  st.SkipWithError("Eigen3 not installed: no comparison");
  for (auto _ : st) {
  }
}
BENCHMARK(eigen_missing)->Name("eigen/missing");

#endif

}  // namespace

// Defines main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
