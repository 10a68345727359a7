// distort and undistort of every built-in model over a grid of 1000 x 1000 filmback positions,
// in ns per point, and OpenCV's undistortPoints (an iterative inverse of a radial model with
// decentering, like distort of the standard radial model) over the same grid as the reference.
// Where the lens adapter is built: its apply per ray beside the bare undistort with one
// normalisation, with the allocations apply makes (there must be none), and its frame change
// (init_by_frame with overwrite_parameters).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lens/ldp_database.h"

#ifdef MRV_BENCH_ADAPTER
#include "bench_lens_project.h"
#include "core/loader/m4xb_zd_ldp_adapter.h"
#include "numerics/umath.h"
#endif

#ifdef MRV_BENCH_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

// Every allocation of the process, counted.
std::atomic<long> allocations{0};

// The count goes up before malloc, so a failed request is counted too. Relaxed order suffices
// because only the number matters and no other data is published through it. The default array
// form of new forwards here, so array allocations are counted as well.
void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  // malloc(0) may return null, which would look like exhausted memory; asking for one byte keeps
  // null as the sign of failure alone.
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
// Replaced together with operator new, because memory taken from malloc has to go back through
// free.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

constexpr int grid = 1000;
constexpr int num_points = grid * grid;

// Built on the first call and shared afterwards, as x, y pairs in one flat array: point k sits at
// 2k and 2k + 1, with x running fastest. bm_model calls this before its timing loop, so the
// construction is not measured.
const std::vector<double>& positions() {
  static const std::vector<double> p = [] {
    std::vector<double> v;
    v.reserve(2 * num_points);
    for (int j = 0; j < grid; ++j)
      for (int i = 0; i < grid; ++i) {
        // Cell centres, so the coordinates run from 0.0005 to 0.9995 and touch neither the border
        // nor the exact centre 0.5.
        v.push_back((i + 0.5) / grid);
        v.push_back((j + 0.5) / grid);
      }
    return v;
  }();
  return p;
}

// The name is both the key for create_instance and the suffix of the benchmark names, and values
// holds parameter names as the model spells them.
struct model_setup {
  const char* name;
  std::vector<std::pair<const char*, double>> values;
};

// The vector is static because main registers the benchmarks with pointers to its elements, which
// are read only later, when the benchmarks run.
const std::vector<model_setup>& setups() {
  static const std::vector<model_setup> s = {
      {"MIR Classic LD Model", {{"Distortion", -0.08}, {"Anamorphic Squeeze", 1.05},
                                {"Curvature X", 0.01}, {"Quartic Distortion", 0.005}}},
      {"MIR4 Radial - Standard, Degree 4", {{"Distortion - Degree 2", -0.08},
                                            {"Quartic Distortion - Degree 4", 0.01},
                                            {"U - Degree 2", 0.002}, {"V - Degree 2", -0.002},
                                            {"B - Cylindric Bending", 0.01},
                                            {"Phi - Cylindric Direction", 20.0}}},
      {"MIR4 Radial - Fisheye, Degree 8", {{"Distortion - Degree 2", -0.02},
                                           {"Quartic Distortion - Degree 4", 0.002}}},
      {"MIR4 Anamorphic, Degree 6", {{"Cx02 - Degree 2", -0.06}, {"Cy02 - Degree 2", -0.05},
                                     {"Cx22 - Degree 2", 0.01}, {"Cx04 - Degree 4", 0.004},
                                     {"Cy06 - Degree 6", 0.001}}},
      {"MIR4 Anamorphic - Standard, Degree 4", {{"Cx02 - Degree 2", -0.06},
                                                {"Cy02 - Degree 2", -0.05},
                                                {"Lens Rotation", 0.5}, {"Squeeze-X", 1.02}}},
  };
  return s;
}

// The caller owns the instance and gives it back with destroy_instance. The parameters are set
// first and initializeParameters comes last, so the model is configured from the complete set.
mrv4_ld_plugin* make(const model_setup& s) {
  mrv4_ld_plugin* m = ph::ldp::database::create_instance(s.name);
  m->setParameterValue("mrv4_focal_length_cm", 5.0);
  m->setParameterValue("mrv4_filmback_width_cm", 3.6);
  m->setParameterValue("mrv4_filmback_height_cm", 2.4);
  m->setParameterValue("mrv4_pixel_aspect", 1.0);
  for (const auto& [name, v] : s.values) m->setParameterValue(name, v);
  m->initializeParameters();
  return m;
}

// kIsRate divides the value by the measured time and kInvert takes the reciprocal, which leaves
// time per point; the factor 1e-9 turns seconds into nanoseconds. With 10 iterations in 0.5 s the
// value is 0.01, the rate 0.02 and the result 50 ns.
void per_point(benchmark::State& state) {
  state.counters["ns_per_point"] = benchmark::Counter(
      1e-9 * static_cast<double>(state.iterations()) * num_points,
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Times undistort when forward is true and distort otherwise, with one instance for all
// iterations.
void bm_model(benchmark::State& state, const model_setup* s, bool forward) {
  mrv4_ld_plugin* m = make(*s);
  const std::vector<double>& p = positions();
  double x0, y0;
  m->distort(0.5, 0.5, x0, y0);  // the start-value table is built outside the timing
  double sum = 0;
  for (auto _ : state) {
    for (int k = 0; k < num_points; ++k) {
      double x, y;
      if (forward)
        m->undistort(p[2 * k], p[2 * k + 1], x, y);
      else
        m->distort(p[2 * k], p[2 * k + 1], x, y);
      // Both results enter the sum that DoNotOptimize receives below, so the compiler cannot drop
      // the calls as unused.
      sum += x + y;
    }
    benchmark::DoNotOptimize(sum);
  }
  per_point(state);
  ph::ldp::database::destroy_instance(m);
}

#ifdef MRV_BENCH_ADAPTER
// The same focal length and filmback as in make, so that bm_apply and bm_bare work on the same
// geometry.
constexpr double fl_cm = 5.0, w_fb_cm = 3.6, h_fb_cm = 2.4, zoom = 1.0;

// The grid as camera-frame directions (looking along -z) that apply takes to the grid's
// filmback positions.
const std::vector<umath::vek3d>& directions() {
  // Inverts the scaling that bm_bare applies after undistort. The first grid point (0.0005,
  // 0.0005) becomes (-0.35964, -0.23976, -1); the vectors are not normalised.
  static const std::vector<umath::vek3d> d = [] {
    const std::vector<double>& p = positions();
    std::vector<umath::vek3d> v(num_points);
    for (int k = 0; k < num_points; ++k)
      v[k] = {(p[2 * k] - 0.5) * w_fb_cm / fl_cm, (p[2 * k + 1] - 0.5) * h_fb_cm / fl_cm, -1.0};
    return v;
  }();
  return d;
}

// Owns a project and an adapter built on it, configured for frame 0. The overrides are applied
// after init_by_frame, the same order that bm_frame_change repeats for each frame.
struct adapter_fixture {
  explicit adapter_fixture(const model_setup& s)
      : project(bench_lens::make_project(s.name, s.values)),
        adapter(std::make_unique<ph::m4xb_zd_ldp_adapter>(project, fl_cm, w_fb_cm, h_fb_cm)) {
    adapter->init(zoom, 0.0);
    adapter->init_by_frame(0, 0);
    adapter->overwrite_parameters();
  }
  // Members are destroyed only after this body has run, so the adapter is reset by hand; otherwise
  // the project it was built on would be freed first.
  ~adapter_fixture() {
    adapter.reset();
    bench_lens::free_project(project);
  }
  // Declared before the adapter because members are initialised in declaration order and the
  // adapter's constructor takes this pointer.
  mrv4xml::project_cls* project;
  std::unique_ptr<ph::m4xb_zd_ldp_adapter> adapter;
};

// Times apply over the directions and counts allocations around the inner loop only, so those of
// the fixture and of the direction table stay out.
void bm_apply(benchmark::State& state, const model_setup* s) {
  adapter_fixture f(*s);
  const std::vector<umath::vek3d>& d = directions();
  double sum = 0;
  long allocated = 0;
  for (auto _ : state) {
    // The counter covers the whole process, hence the difference of two readings.
    const long before = allocations.load(std::memory_order_relaxed);
    for (int k = 0; k < num_points; ++k) {
      const umath::vek3d r = f.adapter->apply(d[k]);
      sum += r[0] + r[1] + r[2];
    }
    allocated += allocations.load(std::memory_order_relaxed) - before;
    benchmark::DoNotOptimize(sum);
  }
  per_point(state);
  // The total over all iterations, not an average, so even a single allocation shows up.
  state.counters["allocations"] = static_cast<double>(allocated);
}

// What apply does around the model: undistort and one normalisation of the ray.
void bm_bare(benchmark::State& state, const model_setup* s) {
  // A plain model instance with the same parameter values as the adapter's project was given,
  // without the adapter in between.
  mrv4_ld_plugin* m = make(*s);
  const std::vector<double>& p = positions();
  double sum = 0;
  for (auto _ : state) {
    for (int k = 0; k < num_points; ++k) {
      double x, y;
      m->undistort(p[2 * k], p[2 * k + 1], x, y);
      // All three components, as the core uses them.
      const umath::vek3d r = umath::unit(
          umath::vek3d{(x - 0.5) * w_fb_cm / fl_cm, (y - 0.5) * h_fb_cm / fl_cm, -zoom});
      sum += r[0] + r[1] + r[2];
    }
    benchmark::DoNotOptimize(sum);
  }
  per_point(state);
  ph::ldp::database::destroy_instance(m);
}

// A frame change: the project read, the model configuration and the overrides.
void bm_frame_change(benchmark::State& state, const model_setup* s) {
  adapter_fixture f(*s);
  // Set once before the loop, so the timing covers only init_by_frame and overwrite_parameters.
  f.adapter->overwrite_parameter("mrv4_pixel_aspect", 1.0);
  int frame = 0;
  for (auto _ : state) {
    // The fixture has already set frame 0; counting up from 1 gives each call a frame number
    // different from the one before.
    f.adapter->init_by_frame(0, ++frame);
    f.adapter->overwrite_parameters();
  }
  // The same inversion as in per_point, per frame change and in microseconds: 1000 changes in 0.02
  // s give 20.
  state.counters["us_per_change"] = benchmark::Counter(
      1e-6 * static_cast<double>(state.iterations()),
      benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
#endif

#ifdef MRV_BENCH_OPENCV
// The grid in pixels of a 1920 x 1280 image, undistorted with k1, k2, p1, p2 by the reference.
void bm_opencv_undistort_points(benchmark::State& state) {
  const std::vector<double>& p = positions();
  cv::Mat src(num_points, 1, CV_64FC2), dst;
  for (int k = 0; k < num_points; ++k)
    src.at<cv::Vec2d>(k) = cv::Vec2d(p[2 * k] * 1920.0, p[2 * k + 1] * 1280.0);
  // Focal length 2000 pixels, with the principal point (960, 640) at the centre of the image.
  const cv::Matx33d camera(2000, 0, 960, 0, 2000, 640, 0, 0, 1);
  const cv::Vec4d coeffs(-0.08, 0.01, 0.002, -0.002);
  for (auto _ : state) {
    // Passing camera again as the new projection matrix returns pixel coordinates; without it the
    // results would be normalised ones. The empty argument means no rectification.
    cv::undistortPoints(src, dst, camera, coeffs, cv::noArray(), camera);
    benchmark::DoNotOptimize(dst.data);
  }
  per_point(state);
}
#endif

// Prints the runs as usual and keeps ns per point by name for the closing ratios.
class ratio_reporter : public benchmark::ConsoleReporter {
 public:
  // The counters arrive here already converted, so the value is ns per point. Runs without that
  // counter, such as frame_change, are printed but not kept.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("ns_per_point");
      if (it != r.counters.end()) ns[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> ns;
};

}  // namespace

// Registers the models before any benchmark can create one, runs the benchmarks through
// ratio_reporter and then prints ratios from the figures it kept.
int main(int argc, char** argv) {
  ph::ldp::database::register_builtins();
  for (const model_setup& s : setups()) {
    benchmark::RegisterBenchmark(("undistort/" + std::string(s.name)).c_str(), bm_model, &s,
                                 true)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("distort/" + std::string(s.name)).c_str(), bm_model, &s,
                                 false)->Unit(benchmark::kMillisecond);
#ifdef MRV_BENCH_ADAPTER
    benchmark::RegisterBenchmark(("apply/" + std::string(s.name)).c_str(), bm_apply, &s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("bare/" + std::string(s.name)).c_str(), bm_bare, &s)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("frame_change/" + std::string(s.name)).c_str(),
                                 bm_frame_change, &s)
        ->Unit(benchmark::kMicrosecond);
#endif
  }
#ifdef MRV_BENCH_OPENCV
  benchmark::RegisterBenchmark("opencv/undistortPoints", bm_opencv_undistort_points)
      ->Unit(benchmark::kMillisecond);
#endif
  // Takes the library's own flags, such as the name filter, out of the arguments, so it has to
  // come before the run.
  benchmark::Initialize(&argc, argv);
  ratio_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
#ifdef MRV_BENCH_OPENCV
  // A filter may have left the reference out; then there is nothing to divide by and no ratio is
  // printed. A model at 30 ns against 120 ns prints 0.25 x, so values below 1 are faster than
  // OpenCV.
  const auto ref = reporter.ns.find("opencv/undistortPoints");
  if (ref != reporter.ns.end() && ref->second > 0)
    for (const auto& [name, v] : reporter.ns)
      if (name != ref->first)
        std::printf("%-50s %8.1f ns/point  %5.2f x undistortPoints (%.1f ns/point)\n",
                    name.c_str(), v, v / ref->second, ref->second);
#else
  std::printf("OpenCV not installed: the undistortPoints comparison is skipped.\n");
#endif
#ifdef MRV_BENCH_ADAPTER
  for (const model_setup& s : setups()) {
    // find, unlike operator[], adds no empty entry for a benchmark that was filtered out; the line
    // is printed only when both halves of the pair have run.
    const auto a = reporter.ns.find("apply/" + std::string(s.name));
    const auto b = reporter.ns.find("bare/" + std::string(s.name));
    if (a != reporter.ns.end() && b != reporter.ns.end() && b->second > 0)
      std::printf("%-50s apply %5.2f x the bare undistort and normalisation\n", s.name,
                  a->second / b->second);
  }
#endif
  benchmark::Shutdown();
  // Comes after the runs, since the benchmarks create and destroy their models through the
  // database.
  ph::ldp::database::clear();
  return 0;
}
