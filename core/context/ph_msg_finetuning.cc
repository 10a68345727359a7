/*
 * Builds the finetuning progress message in the logger and keeps the item ids that later updates
 * write through: the head line first, then one line per point group.
 */
#include "core/context/ph_msg_finetuning.h"

#include "core/objects/ph_info.h"

namespace ph {

msg_finetuning::msg_finetuning(logger_base& l) : logger(&l) {
  id_head = logger->append_msg("\nFinetuning");
  logger->format_msg(" [termination: %i]", id_termination);
  id_tail = logger->append_msg("");
}

void msg_finetuning::insert_pg(int i_pg) {
  logger->append_msg("\n- PointGroup '" + ph_info::instance().get_name_pg(i_pg) + "' ");
  msg_per_pg& r = pgs[i_pg];
  logger->format_msg(" [pass %i/%i, termination %i], change: %f % ", r.id_pass,
                     r.id_num_passes, r.id_termination, r.id_change);
  logger->set_msg(r.id_change, 0.0);
}

}  // namespace ph
