// Stages of the calculation that are not built yet. Each throws ph::not_available with its
// name, so a job that reaches one fails with that text instead of passing it over.
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"

#define PH_CONTEXT_SEAM(name) throw ph::not_available("ph_context::" #name)

void ph_context::insert_sync() { PH_CONTEXT_SEAM(insert_sync); }
void ph_context::insert_sync_pending() { PH_CONTEXT_SEAM(insert_sync_pending); }
void ph_context::run_finetuning() { PH_CONTEXT_SEAM(run_finetuning); }
