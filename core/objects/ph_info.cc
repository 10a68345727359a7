/*
 * Copies the project's names into index-keyed maps and answers lookups from them. The first job to
 * call fill does the copying under the mutex, and later jobs find the flag set and return. Lookups
 * take the same mutex and fall back to a placeholder, so a caller gets a text even before the
 * fill. The stream operator walks the maps themselves and lays them out as one table.
 */
#include "core/objects/ph_info.h"

#include <ostream>

#include "schema/mrv4xml.h"
#include "util/tab_table.h"

ph_info& ph_info::instance() {
  static ph_info info;
  return info;
}

namespace {

// The name texts of a container's elements by position; null entries are left out.
template <typename Container, typename F>
void each_element(Container& c, F&& f) {
  // Skipped nulls still use up their position: with element 1 of three null, f gets 0 and 2, so
  // names stay aligned with the indices used elsewhere.
  for (std::size_t i = 0; i < c.children.size(); ++i) {
    auto* e = c.elem(static_cast<int>(i));
    if (e != nullptr) f(static_cast<int>(i), *e);
  }
}

}  // namespace

void ph_info::fill(mrv4xml::project_cls& project) {
  sth::scoped_lock l(mutex);  // released on every way out
  if (filled) return;
  // An earlier fill that threw may have left part of its names here; clearing keeps them from
  // mixing with this project's.
  lens_names.clear();
  kgs_names.clear();
  pg_names.clear();
  p_names.clear();
  each_element(*project.pgroups.operator->(), [&](int i, mrv4xml::pgroup_cls& g) {
    pg_names[i] = g.name();
    // The inner map comes into being with its first point, so a group without points has no entry
    // in p_names and no section in the report.
    each_element(*g.points.operator->(),
                 [&](int j, mrv4xml::point_cls& p) { p_names[i][j] = p.name(); });
  });
  each_element(*project.cameras.operator->(),
               [&](int i, mrv4xml::camera_cls& c) { kgs_names[i] = c.name(); });
  each_element(*project.lenses.operator->(),
               [&](int i, mrv4xml::lens_cls& c) { lens_names[i] = c.name(); });
  filled = true;  // only a whole fill: one that threw is tried again by the next job
}

namespace {

// Uses find, since operator[] would insert an empty name for a missing index. The name is copied
// out while the lock is held, so no reference into the map escapes.
bool lookup(sth::mutex<true>& m, const std::map<int, std::string>& names, int i, std::string& out) {
  sth::scoped_lock l(m);
  auto it = names.find(i);
  if (it == names.end()) return false;
  out = it->second;
  return true;
}

}  // namespace

std::string ph_info::get_name_pg(int i_pg) const {
  std::string name;
  if (lookup(mutex, pg_names, i_pg, name)) return name;
  return "<no name: pg " + std::to_string(i_pg) + ">";
}

std::string ph_info::get_name_kgs(int i) const {
  std::string name;
  if (lookup(mutex, kgs_names, i, name)) return name;
  return "<no name: kgs " + std::to_string(i) + ">";
}

std::string ph_info::get_name_p(int i_pg, int i_p, int n) const {
  // With n = 5, index 17 becomes 2, and a miss then reports 2 rather than 17. The test for 0 also
  // avoids a division by zero.
  if (n != 0) i_p %= n;  // truncates toward zero, as the point records are numbered
  {
    sth::scoped_lock l(mutex);
    auto g = p_names.find(i_pg);
    if (g != p_names.end()) {
      auto p = g->second.find(i_p);
      if (p != g->second.end()) return p->second;
    }
  }
  return "<no name: p " + std::to_string(i_pg) + "," + std::to_string(i_p) + ">";
}

std::ostream& operator<<(std::ostream& os, const ph_info& info) {
  tab_table t('+');
  const struct {
    const char* title;
    const std::map<int, std::string>& names;
  } sections[] = {
      {"Kgsgruppen", info.lens_names},
      {"Kgsequenzen", info.kgs_names},
      {"Pgruppen", info.pg_names},
  };
  for (const auto& s : sections) {
    t.new_caption();
    t << s.title;
    t.new_separator();
    t.new_row();
    t << "Id" << "Name";
    t.new_separator();
    for (const auto& [i, name] : s.names) {
      t.new_row();
      t << i << name;
    }
    t.new_separator();
  }
  t.new_caption();
  t << "Punkte";
  t.new_separator();
  // The title's separator already stands above the first group, so only later groups add one
  // before their caption.
  bool first = true;
  for (const auto& [g, points] : info.p_names) {
    if (!first) t.new_separator();
    first = false;
    const std::string name = info.get_name_pg(g);
    t.new_caption();
    t << tab_begin_entry << "Pgruppe: " << name << tab_end_entry;
    t.new_separator();
    t.new_row();
    t << "Id" << "Name";
    t.new_separator();
    for (const auto& [i, pname] : points) {
      t.new_row();
      t << i << pname;
    }
  }
  return os << t;
}
