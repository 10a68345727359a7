// Stages of the calculation that are not built yet. Each throws ph::not_available with its
// name, so a job that reaches one fails with that text instead of passing it over.
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"

#define PH_CONTEXT_SEAM(name) throw ph::not_available("ph_context::" #name)

void ph_context::insert_sync() { PH_CONTEXT_SEAM(insert_sync); }
void ph_context::insert_sync_pending() { PH_CONTEXT_SEAM(insert_sync_pending); }
void ph_context::calc_stereo_fcp() { PH_CONTEXT_SEAM(calc_stereo_fcp); }
void ph_context::calc_secondary_kgs_1pg(int) { PH_CONTEXT_SEAM(calc_secondary_kgs_1pg); }
void ph_context::calc_secondary_kgs_npg() { PH_CONTEXT_SEAM(calc_secondary_kgs_npg); }
