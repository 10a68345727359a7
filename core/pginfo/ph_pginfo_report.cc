// The report tables of a point group's information.
#include <limits>
#include <ostream>
#include <set>
#include <string>

#include "core/objects/ph_info.h"
#include "core/pginfo/ph_pginfo.h"
#include "util/tab_table.h"

namespace ph {

namespace {

// Prints a point group's records, sync pivots, alignment entries and mocap samples as text tables.
// Each public method fills a local tab_table with captions, a heading row and data rows, writes it
// to the stream in one go at the end and returns the stream for chaining. Small helpers turn flags
// and codes into words, and the two mocap overviews share a template that draws one character per
// sample. The group itself is not changed.
const char* tf(bool b) { return b ? "true" : "false"; }

const char* reliability_name(int r) {
  switch (r) {
    case RELIABLE:
      return "reliable";
    case BACKEND:
      return "backend";
  }
  // A code outside the known values still prints, as a visible word in the table.
  return "error";
}

const char* semantics_word(int s) {
  switch (s) {
    case pgi_pivot_info::undefined:
      return "undefined";
    case pgi_pivot_info::sb_position:
      return "sb_position:";
    case pgi_pivot_info::interpolated:
      return "interpolated:";
    case pgi_pivot_info::all_points:
      return "all_points";
    case pgi_pivot_info::some_points:
      return "some_points";
  }
  return "error";
}

std::string point_name(const pginfo& g, int i) {
  return ph_info::instance().get_name_p(g.i_pg, i, g.num_p);
}

}  // namespace

std::ostream& pginfo::out_tab(std::ostream& os) const {
  std::set<const ph_kgsequenz*> cams;
  // A camera gets a column heading if at least one record holds a contribution from it. The set is
  // ordered by pointer, so the order of the headings does not follow the ids.
  for (const pinfo& r : pinfos)
    for (const auto& [k, f] : r.contrib) cams.insert(k);

  tab_table t('+');
  t.new_caption();
  t << tab_begin_entry << "pginfo: '" << ph_info::instance().get_name_pg(i_pg) << "'"
    << tab_end_entry;
  t.new_separator();
  t.new_caption();
  t << tab_begin_entry << "scaling enabled: " << tf(restriction.scaling_enabled)
    << ", rotation enabled: " << tf(restriction.rotation_enabled)
    << ", translation enabled: " << tf(restriction.translation_enabled)
    << ", pivot fixed: " << tf(restriction.pivot_fixed)
    << ", axis fixed: " << tf(restriction.axis_fixed) << tab_end_entry;
  t.new_separator();
  t.new_row();
  // These 15 headings must stay in step with the cells written for each record below, from the
  // name to the alignment mark.
  for (const char* h : {"punkt", "fixed", "fin", "hdi", "pos/defd", "v", "tr(t)", "u",
                        "<c^2> - <c>^2", "reliability", "wp", "degen", "num_s", "pntc", "pia"})
    t << h;
  for (const ph_kgsequenz* k : cams) t << tab_begin_entry << "id_kgs_tspec: " << k->id << tab_end_entry;
  t.new_separator();
  for (int i = 0; i < n_records(); ++i) {
    const pinfo& r = pinfos[i];
    t.new_row();
    t << tab_begin_entry << i << ": " << point_name(*this, i) << tab_end_entry;
    // The second flag is inverted because its column is headed "fin" while the record stores inf.
    t << tf(r._fixed) << tf(!r.inf) << tf(r.hdi);
    if (r.pos_def)
      t << r.pos;
    else
      t << "-";
    // The three diagonal terms add up to the trace of t; + binds tighter than <<, so they land in
    // one cell.
    t << r.v << r.t(0, 0) + r.t(1, 1) + r.t(2, 2) << r.dir_sum << r.camera_spread()
      << reliability_name(r.reliability) << r.weight << r.degen;
    // Everything between the begin and end marks shares one cell: the count, then the ids of the
    // contributing cameras.
    t << tab_begin_entry << r.num_s_contrib << ": ";
    for (const auto& [k, f] : r.contrib) t << k->id << ", ";
    t << tab_end_entry;
    // The star marks a point that also has an alignment entry.
    t << r.pntc << (pinfos_align.find(i) != nullptr ? "*" : "");
    for (const auto& [k, f] : r.contrib) t << f;
  }
  os << t;
  return os << restriction << "\n";
}

std::ostream& pginfo::out_tab_pivot(std::ostream& os) const {
  std::vector<const sbrm_kgs_entry<pgi_pivot_info>*> cams;
  int n_frames = 0;
  // The columns come from the sync map; the other two pivot maps are not shown here.
  for (const auto& [id, k] : pivot_info_sync) {
    cams.push_back(&k);
    // The longest sequence sets the number of rows: cameras with 40 and 55 frames give 55, and a
    // frame without an entry shows a dash.
    if (k.kgs != nullptr && k.kgs->n_kg() > n_frames) n_frames = k.kgs->n_kg();
  }
  tab_table t('+');
  t.new_caption();
  t << "pginfo: pivot";
  t.new_separator();
  t.new_row();
  t << "kgs.id";
  for (const auto* k : cams) t << k->kgs->id;
  t.new_separator();
  for (int f = 0; f < n_frames; ++f) {
    t.new_row();
    t << f;
    for (const auto* k : cams) {
      const pgi_pivot_info* p = pivot_info_sync.find_ref(sb_ref{k->kgs, i_pg, f});
      if (p == nullptr) {
        t << "-";
      } else {
        t << tab_begin_entry << semantics_word(p->semantics) << ": " << p->pivot
          << tab_end_entry;
      }
    }
  }
  return os << t;
}

namespace {

template <typename C>
std::ostream& mocap_overview(std::ostream& os, const pginfo& g, const char* caption, C ch) {
  tab_table t('+');
  t.new_caption();
  t << caption;
  t.new_separator();
  if (g.num_p >= 1) {
    // An incomplete last sample is dropped: 7 records with num_p = 3 give 2 samples. The test
    // above keeps the divisor from being 0.
    const int n_s = g.n_records() / g.num_p;
    for (int p = 0; p < g.num_p; ++p) {
      t.new_row();
      t << tab_begin_entry << p << ": " << point_name(g, p) << tab_end_entry;
      std::string line;
      // Walks one point through time in steps of num_p; with num_p = 3, point 1 reads records 1,
      // 4, 7 and so on.
      for (int s = 0; s < n_s; ++s) line += ch(g.pinfos[p + s * g.num_p]);
      t << tab_begin_entry << line << tab_end_entry;
    }
  }
  return os << t;
}

}  // namespace

std::ostream& pginfo::out_tab_mocap_num_s(std::ostream& os) const {
  return mocap_overview(os, *this, "pginfo: mocap num s contributing", [](const pinfo& r) {
    // Counts from 1 to 9 show as their digit and 0 as a dot, which keeps each sample one character
    // wide.
    return r.num_s_contrib > 0 ? static_cast<char>('0' + r.num_s_contrib) : '.';
  });
}

std::ostream& pginfo::out_tab_mocap_constellation(std::ostream& os) const {
  return mocap_overview(os, *this, "pginfo: mocap constellation",
                        [](const pinfo& r) { return r.pos_def ? '*' : '.'; });
}

std::ostream& pginfo::out_tab_pinfos_align(std::ostream& os) const {
  tab_table t('+');
  t.new_caption();
  t << tab_begin_entry << "pginfo: pinfos_align, '" << ph_info::instance().get_name_pg(i_pg)
    << "'" << tab_end_entry;
  t.new_separator();
  t.new_row();
  t << "point" << "pos" << "inf" << "fixed" << "wp";
  t.new_separator();
  // Rows follow the alignment entries, so a point without one does not appear.
  for (const auto& [i, a] : pinfos_align) {
    t.new_row();
    t << tab_begin_entry << i << ": " << point_name(*this, i) << tab_end_entry;
    t << a.pos << tf(a.inf) << tf(a.fixed) << a.wp;
  }
  return os << t;
}

}  // namespace ph
