// Stages of the calculation that are not built yet. Each throws ph::not_available with its
// name, so a job that reaches one fails with that text instead of passing it over.
#include "core/context/ph_context.h"
#include "core/objects/ph_error.h"

#define PH_CONTEXT_SEAM(name) throw ph::not_available("ph_context::" #name)

void ph_context::insert_sync() { PH_CONTEXT_SEAM(insert_sync); }
void ph_context::insert_sync_pending() { PH_CONTEXT_SEAM(insert_sync_pending); }
void ph_context::run_finetuning() { PH_CONTEXT_SEAM(run_finetuning); }
void ph_context::scan_stereo_convergence() { PH_CONTEXT_SEAM(scan_stereo_convergence); }
void ph_context::apply_anpassung_sync(const std::vector<int>&) {
  PH_CONTEXT_SEAM(apply_anpassung_sync);
}
void ph_context::calc_pure_fcp(int) { PH_CONTEXT_SEAM(calc_pure_fcp); }
void ph_context::calc_fcp_kgs(int, int) { PH_CONTEXT_SEAM(calc_fcp_kgs); }
void ph_context::calc_simple_pg_by_survey(int, ph::frame_classes&, ph::incremental_bitfilter&,
                                          int) {
  PH_CONTEXT_SEAM(calc_simple_pg_by_survey);
}
void ph_context::calc_simple_pg_by_3_survey_points(int, ph::frame_classes&,
                                                   ph::incremental_bitfilter&, int) {
  PH_CONTEXT_SEAM(calc_simple_pg_by_3_survey_points);
}
void ph_context::calc_lcnt_rotation(int, int) { PH_CONTEXT_SEAM(calc_lcnt_rotation); }
void ph_context::calc_lcnt_geometry(int, int) { PH_CONTEXT_SEAM(calc_lcnt_geometry); }
