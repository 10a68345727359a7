// The zoom search that the solvers of a zooming camera on a fixed position share: a
// logarithmic scan of 70 zooms up to 10, a Fibonacci refinement of 17 evaluations on the
// bracket of a scan sample's neighbours, the progress message and the report of every cost.
// A cost is a double; +infinity marks a trial without a result and never wins, nor does NaN.
#ifndef MRV_CORE_STEREO_PH_FCP_ZOOM_SCAN_H
#define MRV_CORE_STEREO_PH_FCP_ZOOM_SCAN_H

#include <iosfwd>
#include <vector>

#include "core/objects/ph_logger.h"
#include "numerics/num_search_1d.h"

namespace ph {

// One evaluated zoom and its cost.
struct fcp_zoom_dev {
  double zoom = 0;
  double dev = 0;
};

inline constexpr int kFcpScanSamples = 70;
inline constexpr int kFcpFibonacciEvaluations = 17;

// Sample i of the scan from z0: z0 exp(i ln(ratio) / 69), ratio = 10 / z0 for the last
// sample to be 10. Also defined for i = -1 and 70, the outer bracket ends.
double fcp_scan_zoom(double z0, double log_ratio, int i);

// The index of the best local minimum of the scan: sample i - 1 for i >= 2 with
// d[i-2] > d[i-1] < d[i], the smallest such cost, the earlier on ties; -1 without one.
int fcp_best_local_minimum(const std::vector<fcp_zoom_dev>& scan);
// The sample of smallest finite cost among the first n, the first on ties; -1 without one.
int fcp_best_sample(const std::vector<fcp_zoom_dev>& scan, int n);

// The sample whose neighbours bracket a refinement around the best sample of the first 69:
// that sample when the scan has a local minimum, else -1.
int fcp_best_sample_with_minimum(const std::vector<fcp_zoom_dev>& scan);

// "[scanning zoom, pass %i/2, attempt %i/%i]" on the logger (which may be null).
class fcp_progress {
 public:
  // Registers the message: pass 1 of 70 attempts.
  explicit fcp_progress(logger_base* logger);
  // A later pass starts at attempt 0.
  void pass(int pass, int total);
  void attempt(int attempt);

 private:
  logger_base* logger_;
  int pass_ = 0, attempt_ = 0, total_ = 0;
};

// Runs the Fibonacci refinement of f on [a, b], setting the attempt to each step's number;
// returns the end of the bracket that the last step moved.
template <class F>
double fcp_refine(const F& f, double a, double b, fcp_progress& progress) {
  progress.pass(2, kFcpFibonacciEvaluations - 2);
  num::fibonacci<double, F> search;
  search.init(f, kFcpFibonacciEvaluations, a, b);
  for (int step = 1; step <= kFcpFibonacciEvaluations - 2; ++step) {
    progress.attempt(step);
    search.iterieren();
  }
  return search.x_released;
}

// The three tables "zoom_dev, brute_force", "zoom_dev, fibonacci" and "zoom_dev, fibonacci,
// sorted" (by ascending zoom).
std::ostream& fcp_out_tab_zoom_dev(std::ostream& os, const std::vector<fcp_zoom_dev>& scan,
                                   const std::vector<fcp_zoom_dev>& fibonacci);

}  // namespace ph

#endif
