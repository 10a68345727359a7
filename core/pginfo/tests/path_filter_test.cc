/*
 * Checks the sampled-function tools (copying, Fourier transform, resampling, Gauss kernels) and
 * then the path filters built from them. The first group works on small complex-valued samples
 * made by one helper and compares them by largest component difference. The second group fills
 * `path_in`, applies a filter and reads `path_out`. Properties that every filter must share run
 * over one table of the three filters, so a filter added there is held to the same rules.
 */
#include "core/pginfo/path_filter.h"

#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <string>

#include <gtest/gtest.h>

namespace path_filter_test {

constexpr double kTight = 1e-12;  // a few operations on unit-sized values
constexpr double kLoose = 1e-9;   // after two transforms and two resamplings

using cd = std::complex<double>;

// The bounds 0 and n make the range as long as the number of values, so one sample covers one unit
// whatever the size.
func::sample3 sample_of(const std::vector<func::cvec3>& v, double offset = 0.5) {
  func::sample3 s;
  s.init(static_cast<int>(v.size()), offset, 0.0, double(v.size()));
  for (int i = 0; i < static_cast<int>(v.size()); ++i) s.set(i, v[i]);
  return s;
}

// Largest modulus among the three component differences, so a single bad component fails a
// comparison.
double dist(const func::cvec3& a, const func::cvec3& b) {
  double m = 0;
  for (int k = 0; k < 3; ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

// Copying shares the values, hence two holders; the first write through `b` detaches it, which
// leaves `a` unchanged and as sole holder. A default-made sample has no values and an infinite
// step, and reading from it throws.
TEST(FuncSampleTest, SharedValuesAreCopiedOnWrite) {
  func::sample3 a = sample_of({{cd(1), cd(2), cd(3)}, {cd(4), cd(5), cd(6)}});
  func::sample3 b = a;
  EXPECT_EQ(a.holders(), 2);
  b.set(0, {cd(9), cd(9), cd(9)});
  EXPECT_EQ(a.get(0)[0], cd(1));
  EXPECT_EQ(b.get(0)[0], cd(9));
  EXPECT_EQ(a.holders(), 1);
  const func::sample3 empty;
  EXPECT_EQ(empty.size(), 0);
  EXPECT_TRUE(std::isinf(empty.step));
  EXPECT_THROW(empty.get(0), func::size_zero);
}

// The forward transform carries the factor 1/n and the inverse none. In the first component 1+2i
// and 4 give the bins 2.5+i and -1.5+i; their sum is 1+2i again and their difference is 4.
TEST(FuncSampleTest, FftOfTwoValuesAndBack) {
  const func::cvec3 x0{cd(1, 2), cd(-3), cd(0.5)}, x1{cd(4), cd(1, -1), cd(2)};
  const func::sample3 s = sample_of({x0, x1});
  const func::sample3 f = func::fft(s);
  func::cvec3 sum = x0, diff = x0;
  sum += x1;
  diff -= x1;
  EXPECT_LT(dist(f.get(0), sum * cd(0.5)), kTight);
  EXPECT_LT(dist(f.get(1), diff * cd(0.5)), kTight);
  const func::sample3 back = func::ifft(f);
  EXPECT_LT(dist(back.get(0), x0), kTight);
  EXPECT_LT(dist(back.get(1), x1), kTight);
}

// The plain DFT as the reference of the radix-2 form: X(k) = (1/n) sum x(m) e^(-2 pi i mk/n).
TEST(FuncSampleTest, FftAgreesWithThePlainSum) {
  const int n = 16;
  std::vector<func::cvec3> x(n);
  for (int m = 0; m < n; ++m)
    x[m] = {cd(std::sin(0.7 * m), 0.1 * m), cd(m % 3), cd(std::cos(1.3 * m))};
  const func::sample3 f = func::fft(sample_of(x));
  const double pi = std::acos(-1.0);
  for (int k = 0; k < n; ++k) {
    func::cvec3 want{};
    // The modulus 1/n of the polar factor is the scaling of the forward transform. The product
    // starts from the double `pi`, so dividing by n is not an integer division.
    for (int m = 0; m < n; ++m) want += x[m] * std::polar(1.0 / n, -2 * pi * m * k / n);
    EXPECT_LT(dist(f.get(k), want), kTight) << "bin " << k;
  }
}

// Being a power of two is necessary but not sufficient: 16384 is accepted and 32768 refused. Zero
// is refused too, while 1 is a valid size.
TEST(FuncSampleTest, TransformSizes) {
  const struct {
    int n;
    bool ok;
  } cases[] = {{1, true}, {2, true}, {16384, true}, {0, false}, {3, false}, {6, false},
               {32768, false}};
  for (const auto& c : cases) {
    try {
      const func::cfft3 t(c.n, 0.5, 1, 1, 1);
      // Reached only if the constructor did not throw, so a wrongly accepted size fails here and a
      // wrongly refused one in the handler.
      EXPECT_TRUE(c.ok) << c.n;
      EXPECT_EQ(t.size, c.n);
    } catch (const char* e) {
      EXPECT_FALSE(c.ok) << c.n;
      EXPECT_STREQ(e, "cfft: size not power of 2") << c.n;
    }
  }
}

TEST(FuncSampleTest, ResampleKeepsTheEnds) {
  // Two samples 0 and 3 spread over four give 0, 1, 2, 3: the first and last values stay and the
  // rest lie on the line between them.
  const func::sample3 s = sample_of({{cd(0), cd(0), cd(0)}, {cd(3), cd(6), cd(9)}});
  const func::sample3 r = func::resample_p(s, 4);
  ASSERT_EQ(r.size(), 4);
  EXPECT_EQ(r.offset, s.offset);
  for (int j = 0; j < 4; ++j) EXPECT_NEAR(r.get(j)[0].real(), double(j), kTight) << j;
  EXPECT_THROW(func::resample_p(s, 1), func::cannot_resample);
  EXPECT_THROW(func::resample_p(func::cut(s, 0, 0), 4), func::cannot_resample);
}

TEST(PathFilterTest, KernelAndBandSizes) {
  const func::kernel<cd> k = func::gauss_kernel<cd>(2.5);
  // The centre is three widths cut to a whole number, 3 * 2.5 = 7.5 giving 7, and the weights run
  // from -7 to 7, which makes 15.
  EXPECT_EQ(k.centre, 7);
  EXPECT_EQ(k.weights.size(), 15u);
  cd sum = 0;
  for (const cd& w : k.weights) sum += w;
  EXPECT_NEAR(sum.real(), 1.0, kTight);
  // 100 samples: N = 128, L = 256; 120 bins cleared on each side of L/2 leave 16.
  const int cleared = func::fourier_cleared_half_band(256, 7.5);
  EXPECT_EQ(cleared, 120);
  EXPECT_EQ(256 - 2 * cleared, 16);
}

// A kernel kept only as far as the convolution reaches has the full kernel's weights there.
// Past a million steps the normalising sum takes the tail as an integral: it agrees with the
// sum taken step by step.
TEST(PathFilterTest, KernelKeptToItsReach) {
  const func::kernel<double> full = func::gauss_kernel<double>(2.5);
  const func::kernel<double> cut = func::gauss_kernel<double>(2.5, 3);
  ASSERT_EQ(cut.centre, 3);
  ASSERT_EQ(cut.weights.size(), 7u);
  // Offset j sits at index 3 + j in the short kernel and 7 + j in the full one. Exact equality
  // requires the short one to be divided by the full kernel's sum; dividing by the sum of its own
  // seven weights would make each weight larger.
  for (int j = -3; j <= 3; ++j)
    EXPECT_EQ(cut.weights[3 + j], full.weights[7 + j]) << j;

  const double w = 4e5;  // c = 1.2 million steps
  double sum = 0;
  const double c = std::trunc(3 * w);
  for (double j = -c; j <= c; ++j) sum += std::exp(-j * j / (w * w));
  const func::kernel<double> wide = func::gauss_kernel<double>(w, 2);
  ASSERT_EQ(wide.weights.size(), 5u);
  // The middle weight is 1/sum, so the product is 1. Index 0 is offset -2, whose unscaled weight
  // is exp(-4 / w^2).
  EXPECT_NEAR(wide.weights[2] * sum, 1.0, 1e-9);
  EXPECT_NEAR(wide.weights[0] * sum, std::exp(-4 / (w * w)), 1e-9);
}

// Widths far beyond the path smooth it to the line through its ends, without building a
// kernel of that width; a width that is not a number is refused.
TEST(PathFilterTest, GaussWidthsBeyondThePath) {
  // The square of 3e300 overflows a double and HUGE_VAL is infinite, so neither may reach the
  // kernel arithmetic unguarded.
  const double widths[] = {1e9, 3e300, HUGE_VAL};
  for (const double w : widths) {
    ph::path_filter<3> f;
    // The odd count puts both ends at x = -1, which makes the expected line constant in x; with an
    // even count the ends would differ and the line would slope.
    for (int i = 0; i < 5; ++i) f.path_in.push_back({i % 2 ? 1.0 : -1.0, 2.0 * i, 0});
    f.apply_gauss(w);
    ASSERT_EQ(f.path_out.size(), 5u) << w;
    // The line from (-1, 0) to (-1, 8), taken at the samples' centres.
    for (int i = 0; i < 5; ++i) {
      EXPECT_NEAR(f.path_out[i][0], -1.0, 1e-8) << w << " sample " << i;
      EXPECT_NEAR(f.path_out[i][1], 2.0 * i, 1e-8) << w << " sample " << i;
    }
  }
  ph::path_filter<3> f;
  for (int i = 0; i < 5; ++i) f.path_in.push_back({double(i), 0, 0});
  EXPECT_THROW(f.apply_gauss(std::nan("")), func::bad_width);
  EXPECT_THROW(f.apply_gauss_fourier(std::nan("")), func::bad_width);
}

using apply_fn = std::function<void(ph::path_filter<3>&)>;

const struct filter_case {
  const char* name;
  apply_fn apply;
} kFilters[] = {
    {"gauss", [](ph::path_filter<3>& f) { f.apply_gauss(2.5); }},
    {"fourier", [](ph::path_filter<3>& f) { f.apply_fourier(7.5); }},
    {"gauss and fourier", [](ph::path_filter<3>& f) { f.apply_gauss_fourier(2.5); }},
};

TEST(PathFilterTest, LinesPassUnchanged) {
  for (const filter_case& c : kFilters) {
    ph::path_filter<3> f;
    for (int i = 0; i < 100; ++i) f.path_in.push_back({1.0 + 0.5 * i, -2.0 * i, 3.0});
    // A stale, longer output shows that the filter sets the size itself: 150 must become 100.
    f.path_out.resize(150);
    c.apply(f);
    ASSERT_EQ(f.path_out.size(), f.path_in.size()) << c.name;
    for (int i = 0; i < 100; ++i)
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(f.path_out[i][k], f.path_in[i][k], kLoose) << c.name << " sample " << i;
  }
}

TEST(PathFilterTest, EndsStayAndNoiseShrinks) {
  for (const filter_case& c : kFilters) {
    ph::path_filter<3> f;
    // With 64 samples the ends are -0.1 and 0.1, so the line between them is near 0.002 at sample
    // 32. The input there is -0.1, and the bound 0.05 asks for at least half of it to go.
    for (int i = 0; i < 64; ++i) f.path_in.push_back({i % 2 ? 0.1 : -0.1, 0.05 * i, 0});
    c.apply(f);
    EXPECT_NEAR(f.path_out.front()[0], f.path_in.front()[0], kLoose) << c.name;
    EXPECT_NEAR(f.path_out.back()[0], f.path_in.back()[0], kLoose) << c.name;
    EXPECT_LT(std::abs(f.path_out[32][0]), 0.05) << c.name;
  }
}

TEST(PathFilterTest, ShortAndEmptyPaths) {
  // A single point passes the Gauss filter unchanged, but the Fourier filter resamples and needs
  // more than one. An empty path is refused by each filter in the table.
  ph::path_filter<3> one;
  one.path_in = {{1, 2, 3}};
  one.apply_gauss(2.5);
  ASSERT_EQ(one.path_out.size(), 1u);
  // The outer parentheses keep the commas in the braces from splitting the macro's arguments.
  EXPECT_EQ(one.path_out[0], (umath::vek3d{1, 2, 3}));
  EXPECT_THROW(one.apply_fourier(7.5), func::cannot_resample);
  ph::path_filter<3> empty;
  for (const filter_case& c : kFilters) EXPECT_THROW(c.apply(empty), func::size_zero) << c.name;
}

}  // namespace
