// The lens-surface solve and the minimal rotation against Eigen on the same operands: the
// Cholesky solve of a 16x16 positive definite system (one unknown per basis function of a
// fitted surface; umath allocates its factor per call) against Eigen::LLT<MatrixXd>, and
// so3_map_ee against Quaternion::FromTwoVectors turned into a matrix. The pairs
// "<op>/umath" and "<op>/eigen" run in one process and give the ratio.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "numerics/umath.h"
#include "numerics/umath_matrix_rt.h"
#include "numerics/umath_rot.h"

#ifdef MRV_BENCH_EIGEN
#include <Eigen/Dense>
#include <Eigen/Geometry>
#endif

namespace {

using umath::mat3d;
using umath::vek3d;
// Order of each system. data() builds the matrices, right-hand sides and direction pairs once,
// edata() copies them into Eigen's types, and each benchmark passes a one-operand lambda to run().
constexpr int n_unknowns = 16;
constexpr int block = 64;

// a[i] and b[i] form one linear system; u[i] and v[i] form one direction pair. The two groups are
// independent and share only the block index.
struct operands {
  std::vector<umath::matrix_rt<double>> a;
  std::vector<umath::vektor_rt<double>> b;
  std::vector<vek3d> u, v;
};

// Positive definite matrices M M^T + n I and right-hand sides; direction pairs.
const operands& data() {
  static const operands d = [] {
    operands o;
    // Fixed seed, so runs are comparable. Each k takes 16 + 256 + 6 = 278 values from the
    // sequence, and a change to n_unknowns therefore alters the direction pairs as well.
    std::mt19937 gen(2025);
    std::uniform_real_distribution<double> r(-1, 1);
    for (int k = 0; k < block; ++k) {
      umath::matrix_rt<double> m(n_unknowns, n_unknowns), a(n_unknowns, n_unknowns);
      umath::vektor_rt<double> b(n_unknowns);
      for (int i = 0; i < n_unknowns; ++i) {
        b[i] = r(gen);
        for (int j = 0; j < n_unknowns; ++j) m(i, j) = r(gen);
      }
      for (int i = 0; i < n_unknowns; ++i)
        for (int j = 0; j < n_unknowns; ++j) {
          // The diagonal starts at 16, which puts every eigenvalue at 16 or above, since x^T A x =
          // |M^T x|^2 + 16 |x|^2. The entries of M stay within 1, so the largest eigenvalue is at
          // most 16 + 256 = 272 and the condition number at most 17: the factorisation never meets
          // a pivot near zero.
          double s = i == j ? n_unknowns : 0;
          for (int l = 0; l < n_unknowns; ++l) s += m(i, l) * m(j, l);
          a(i, j) = s;
        }
      o.a.push_back(a);
      o.b.push_back(b);
      // The vectors are not scaled to unit length; both sides receive the same raw components.
      o.u.push_back({r(gen), r(gen), r(gen)});
      o.v.push_back({r(gen), r(gen), r(gen)});
    }
    return o;
  }();
  return d;
}

template <typename Op>
void run(benchmark::State& state, Op op) {
  for (auto _ : state)
    for (int i = 0; i < block; ++i) op(i);
  // Counts single solves or rotations, 64 per iteration.
  state.SetItemsProcessed(state.iterations() * block);
}

void cholesky_umath(benchmark::State& st) {
  const auto& d = data();
  double sink = 0;
  // Adding up the first unknown is enough to keep the solve alive, because it depends on the whole
  // system. The sum itself has no meaning.
  run(st, [&](int i) { sink += umath::solve_cholesky(d.a[i], d.b[i])[0]; });
  benchmark::DoNotOptimize(sink);
}
void so3_map_ee_umath(benchmark::State& st) {
  const auto& d = data();
  std::vector<mat3d> out(block);
  run(st, [&](int i) { out[i] = umath::so3_map_ee(d.u[i], d.v[i]); });
  benchmark::DoNotOptimize(out.data());
}
BENCHMARK(cholesky_umath)->Name("cholesky_16/umath");
BENCHMARK(so3_map_ee_umath)->Name("so3_map_ee/umath");

#ifdef MRV_BENCH_EIGEN

// The same operands with run-time sizes for the systems, as on the umath side, and fixed sizes for
// the directions.
struct eigen_operands {
  std::vector<Eigen::MatrixXd> a;
  std::vector<Eigen::VectorXd> b;
  std::vector<Eigen::Vector3d> u, v;
};

const eigen_operands& edata() {
  static const eigen_operands e = [] {
    const operands& d = data();
    eigen_operands o;
    for (int k = 0; k < block; ++k) {
      Eigen::MatrixXd a(n_unknowns, n_unknowns);
      Eigen::VectorXd b(n_unknowns);
      for (int i = 0; i < n_unknowns; ++i) {
        b[i] = d.b[k][i];
        // Copied element by element, so the storage order of the two matrix types does not matter.
        for (int j = 0; j < n_unknowns; ++j) a(i, j) = d.a[k](i, j);
      }
      o.a.push_back(a);
      o.b.push_back(b);
      o.u.emplace_back(d.u[k][0], d.u[k][1], d.u[k][2]);
      o.v.emplace_back(d.v[k][0], d.v[k][1], d.v[k][2]);
    }
    return o;
  }();
  return e;
}

void cholesky_eigen(benchmark::State& st) {
  const auto& d = edata();
  double sink = 0;
  // The LLT object is built inside the operation, so factorisation and storage are timed per call,
  // matching umath's allocation of its factor.
  run(st, [&](int i) { sink += Eigen::LLT<Eigen::MatrixXd>(d.a[i]).solve(d.b[i])[0]; });
  benchmark::DoNotOptimize(sink);
}
void so3_map_ee_eigen(benchmark::State& st) {
  const auto& d = edata();
  std::vector<Eigen::Matrix3d> out(block);
  run(st, [&](int i) {
    // The quaternion is turned into a matrix so that both sides deliver the same kind of result.
    out[i] = Eigen::Quaterniond::FromTwoVectors(d.u[i], d.v[i]).toRotationMatrix();
  });
  benchmark::DoNotOptimize(out.data());
}
BENCHMARK(cholesky_eigen)->Name("cholesky_16/eigen");
BENCHMARK(so3_map_ee_eigen)->Name("so3_map_ee/eigen");

#else

// Reports the absent library as a skipped row; the loop body does not run after SkipWithError.
void eigen_missing(benchmark::State& st) {
  st.SkipWithError("Eigen3 not installed: no comparison");
  for (auto _ : st) {
  }
}
BENCHMARK(eigen_missing)->Name("eigen/missing");

#endif

}  // namespace

// Supplies main, which must lie outside the unnamed namespace.
BENCHMARK_MAIN();
