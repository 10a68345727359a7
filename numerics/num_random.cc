/*
 * Serves per-thread generators from one shared factory.
 */
#include "numerics/num_random.h"

#include "sth/sth_per_thread.h"

namespace num {

random& thread_random() {
  // Built on first call, so static initialisers may draw.
  static sth_specific_factory<random> factory;
  return *factory;
}

}  // namespace num
