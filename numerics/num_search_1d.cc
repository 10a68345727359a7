/*
 * Computes at compile time the Fibonacci numbers whose ratios place the search's points, and keeps
 * its limit message out of the header's templates.
 */
#include "numerics/num_search_1d.h"

#include "util/kiv_report.h"

namespace num {

namespace {

// Before pass i, a = F(i) and b = F(i + 1); j = 0 skips the loop and gives 0.
constexpr std::uint64_t fib(int j) {
  std::uint64_t a = 0, b = 1;
  for (int i = 0; i < j; ++i) {
    const std::uint64_t c = a + b;
    a = b;
    b = c;
  }
  return a;
}

}  // namespace

const std::uint64_t fibonacci_table[48] = {
    fib(0),  fib(1),  fib(2),  fib(3),  fib(4),  fib(5),  fib(6),  fib(7),  fib(8),  fib(9),
    fib(10), fib(11), fib(12), fib(13), fib(14), fib(15), fib(16), fib(17), fib(18), fib(19),
    fib(20), fib(21), fib(22), fib(23), fib(24), fib(25), fib(26), fib(27), fib(28), fib(29),
    fib(30), fib(31), fib(32), fib(33), fib(34), fib(35), fib(36), fib(37), fib(38), fib(39),
    fib(40), fib(41), fib(42), fib(43), fib(44), fib(45), fib(46), fib(47)};
// Proves index 47 is the last below 2^32: 2971215073 < 4294967296 < 4807526976.
static_assert(fib(47) < (std::uint64_t(1) << 32) && fib(48) > (std::uint64_t(1) << 32));

namespace detail {

void report_fibonacci_limit() {
  kiv::report_line(LOG_ERR) << "Kenne nur die ersten 48 Fibonacci-Zahlen.";
}

}  // namespace detail

}  // namespace num
