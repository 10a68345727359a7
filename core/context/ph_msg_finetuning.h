// ph::msg_finetuning: the progress message of the finetuning drivers. The head line is built at
// construction ("\nFinetuning", the field " [termination: %i]", a closing item the driver
// fills when it is done); every point group then gets a line with the fields pass, pass total,
// termination and change. The message lives in the logger; the object keeps the item ids.
#ifndef MRV_CORE_CONTEXT_PH_MSG_FINETUNING_H
#define MRV_CORE_CONTEXT_PH_MSG_FINETUNING_H

#include "core/objects/ph_logger.h"
#include "util/kiv_map_vector.h"

namespace ph {

class msg_finetuning {
 public:
  // The item ids of one point group's line; all zero before the line is added.
  struct msg_per_pg {
    int id_pass = 0;
    int id_num_passes = 0;
    int id_termination = 0;
    int id_change = 0;
  };

  explicit msg_finetuning(logger_base& logger);

  // Appends the line "\n- PointGroup '<name>'  [pass %i/%i, termination %i], change: %f % "
  // of group i_pg and sets its change to 0.
  void insert_pg(int i_pg);

  logger_base* logger;
  int id_termination = 0;
  int id_head = 0;
  int id_tail = 0;
  kiv::map_vector<int, msg_per_pg> pgs;
};

}  // namespace ph

#endif
