#include "core/objects/ph_info.h"

#include <ostream>

#include "util/tab_table.h"

ph_info& ph_info::instance() {
  static ph_info info;
  return info;
}

namespace {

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
      {"Kgsgruppen", info.lens_names}, {"Kgsequenzen", info.kgs_names}, {"Pgruppen", info.pg_names}};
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
