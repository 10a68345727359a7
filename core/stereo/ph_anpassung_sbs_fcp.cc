/*
 * Solves the rotations of one point group's frames against a shared set of directions,
 * pg_hedgehog. The order in opt is fixed: the scan fills qs, from which the start class and ibf
 * are taken, then come the start frame, the other classes and n_ft Newton passes. The deviation is
 * logged after insertion and after each pass, so the log shows what a pass gained. The rest is
 * handed to fcp_ functions that take the solver itself and work on its public members.
 */
#include "core/stereo/ph_anpassung_sbs_fcp.h"

#include <ostream>

#include "core/adjust/ph_anpassung_sb_pg_rot.h"
#include "core/objects/ph_sbs_stat.h"
#include "core/rootframes/ph_rfs.h"

namespace ph {

anpassung_sbs_fcp::anpassung_sbs_fcp(int n_ft_, const logstream& log_) : log(log_), n_ft(n_ft_) {}

void anpassung_sbs_fcp::init(const ph_kgsequenz& k, int i, const pginfo& driver) {
  i_pg = i;
  kgs = k;
  fcp_unlink_copy(kgs);
  fcp_undefine_all(*this);
  fcp_init_records(*this, driver);
}

void anpassung_sbs_fcp::line(const char* title) {
  std::ostream* os = log.stream();
  if (os == nullptr) return;
  *os << title;
  if (*os) *os << '\n';
}

bool anpassung_sbs_fcp::opt() {
  if (std::ostream* os = log.stream()) step_banner(*os, "anpassung_sbs_fcp::opt()");
  scan(qs, kgs, i_pg);
  const auto root = fcp_root_class(qs, 1);
  // Without a start class nothing has been inserted yet, so apply has no result to work on.
  if (root == qs.end()) return false;
  extract(ibf, qs);
  fcp_start(*this, *root->second.members.begin());
  fcp_insert_classes(*this);

  const ph_sbsequenz& s = fcp_sbs(*this);
  std::ostream* os = log.stream();
  if (os != nullptr) {
    line("Nach dem Einfuegen:");
    *os << "dev: " << dev_sbs_pg(s, pg_hedgehog);
    if (*os) *os << '\n';
  }
  line("Finetuning:");
  for (int pass = 0; pass < n_ft; ++pass) {
    fcp_newton_pass(*this);
    if (os != nullptr) {
      *os << "ft: dev: " << dev_sbs_pg(s, pg_hedgehog);
      if (*os) *os << '\n';
    }
  }
  if (os != nullptr && *os) {
    s.out_tab_presence(*os);
    *os << '\n';
  }
  return true;
}

void anpassung_sbs_fcp::insert_class(unsigned long key) {
  const auto c = qs.find(key);
  if (c == qs.end()) return;
  for (const int f : c->second.members) {
    // A frame with an entry in results has had its turn, so calling this again with the same key
    // does not fit it twice.
    if (results.count(f)) continue;
    ph_sbuendel& sb = fcp_sbs(*this).entries.at(static_cast<std::size_t>(f)).second;
    ph_anpassung_sb_pg_rot fit;
    fit.init(sb, pg_hedgehog, false);
    const bool solved = fit.opt();
    // A failed fit leaves the bundle's rotation as it was; fcp_take is told of the outcome either
    // way.
    if (solved) sb.rotieren_absolut(fit.trf.m);
    fcp_take(*this, f, solved);
    std::ostream* os = log.stream();
    if (os != nullptr && *os) *os << "dev: " << dev(sb, pg_hedgehog) << '\n';
  }
  fcp_refresh_known_points(*this);
}

void anpassung_sbs_fcp::apply(ph_kgsequenz& target) { fcp_build_hedgehog(*this, target); }

std::ostream& anpassung_sbs_fcp::out_tab_w_hedgehog(std::ostream& os) const {
  return fcp_out_tab_w_hedgehog(os, pg_hedgehog, w_hedgehog);
}

}  // namespace ph
