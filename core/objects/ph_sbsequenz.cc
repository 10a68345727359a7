/*
 * Moves a whole camera path as one body and prints reports on it. A motion first changes the
 * sequence's own pos, orn and scale, then refresh derives composite and orn_mirror from them, and
 * then each bundle follows through its seq_ operation. Where the orientation changes, refresh_rays
 * also rebuilds the ray directions from the camera-frame directions, which needs orn_mirror to be
 * up to date. The reports and the position statistics only read the entries, some over all of them
 * and some over the defined ones.
 */
#include "core/objects/ph_sbsequenz.h"

#include <ostream>
#include <string>

#include "numerics/tb.h"
#include "numerics/umath_rot.h"
#include "util/tab_table.h"

using ph::mat3;
using ph::vec3;

void ph_sbsequenz::set_ref(int k, int j) {
  // The index written is the entry's place at the time of the call, so a later change of the entry
  // order calls for a new set_ref.
  for (unsigned long i = 0; i < entries.size(); ++i) entries[i].second.set_ref(k, j, i);
}

void ph_sbsequenz::refresh() {
  for (int i = 0; i < 9; ++i) composite.m.m[i] = scale * orn.m[i];
  composite.t = pos;
  orn_mirror = orn;
  if (mirror_axis == 0 || mirror_axis == 1) {
    // Negating a column equals multiplying from the right by a diagonal matrix with -1 at that
    // axis: axis 0 on the identity gives diag(-1, 1, 1). Values other than 0 and 1 mean no mirror.
    for (int r = 0; r < 3; ++r) orn_mirror(r, mirror_axis) = -orn_mirror(r, mirror_axis);
  }
}

void ph_sbsequenz::refresh_rays(ph_sbuendel& sb) const {
  for (auto& [i, r] : sb.rays) {
    // The direction is rebuilt from the camera-frame ray instead of being turned step by step, so
    // repeated motions do not pile up rounding errors in it.
    const vec3 s = umath::unit(umath::unit(orn_mirror * r.cam.dir));
    r.orig.dir = s;
    r.trf.dir = umath::unit(umath::unit(sb.orn_trf * s));
  }
}

void ph_sbsequenz::translatieren(const vec3& v) {
  // Ray directions do not depend on the position, so no refresh_rays is needed here or in
  // skalieren.
  pos += v;
  refresh();
  for (auto& e : entries) e.second.seq_translatieren(v);
}

void ph_sbsequenz::skalieren(const vec3& c, double f) {
  // With the pivot at the origin, pos (1, 0, 0) and f = 2 give pos (2, 0, 0) and twice the scale.
  pos = c + f * (pos - c);
  scale *= f;
  refresh();
  for (auto& e : entries) e.second.seq_skalieren(c, f);
}

void ph_sbsequenz::rotieren(const mat3& q, const vec3& c) {
  pos = q * (pos - c) + c;
  orn = q * orn;
  // Removes the rounding drift that a long chain of products would otherwise build up in orn.
  ph::orthonormalise(orn);
  refresh();
  for (auto& e : entries) {
    // This sets orig.dir for the turned sequence; trf.dir is still formed with the old orn_trf,
    // and seq_rotieren recomputes it once orn and orn_ref have turned.
    refresh_rays(e.second);
    e.second.seq_rotieren(q, c);
  }
}

void ph_sbsequenz::rotieren(const ph::quat& q, const vec3& c) { rotieren(umath::m_hom_so3(q), c); }
void ph_sbsequenz::rotieren(const vec3& w, const vec3& c) {
  rotieren(ph::rotation_of_vector(w), c);
}

void ph_sbsequenz::transformieren(const ph::igl3& t) {
  // Comes first because it can refuse t, at which point no bundle has been touched yet.
  ph::compose_similarity(t, pos, orn, scale, "transformieren");
  refresh();
  for (auto& e : entries) {
    refresh_rays(e.second);
    e.second.seq_transformieren(t);
  }
}

void ph_sbsequenz::reset_trf() {
  pos = vec3{};
  orn = mat3::identity();
  scale = 1;
  mirror_axis = -1;
  composite = ph::igl3::identity();
  orn_mirror = mat3::identity();
  // Goes through the guarded reset, so the bundles have to be unlinked before the call.
  for (auto& e : entries) e.second.reset_trf();
}

void ph_sbsequenz::set_mirror(int axis) {
  mirror_axis = axis;
  // Must precede the loop, since refresh_rays reads the orn_mirror set here. The bundles' poses
  // stay; only their ray directions change.
  refresh();
  for (auto& e : entries) refresh_rays(e.second);
}

// ---- Reports ------------------------------------------------------------------------------

namespace ph {

char sb_status_char(int status) {
  switch (status) {
    case FAILED:
      return 'f';
    case UNDEFINED:
      return '.';
    case EXTRAPOLATED:
      return 'e';
    case INTERPOLATED:
      return 'i';
    case THREE_POINT:
      return '3';
    case CALCULATED:
      return 'c';
    default:
      return '?';
  }
}

}  // namespace ph

std::ostream& operator<<(std::ostream& os, const ph_sbsequenz& s) {
  tab_table t('+');
  t.new_caption();
  t << "ph_sbsequenz";
  t.new_separator();
  t.new_row();
  t << "index" << "defd" << "lnkd" << "status" << "pos" << "orn" << "n_s";
  t.new_separator();
  for (std::size_t i = 0; i < s.entries.size(); ++i) {
    const auto& [defd, sb] = s.entries[i];
    t.new_row();
    t << static_cast<int>(i) << (defd ? "ja" : "nein") << (sb.linked_to_pg ? "ja" : "nein")
      << ph::sb_status_char(sb.status) << sb.pos << umath::h_hom_so3(sb.orn)
      << static_cast<int>(sb.rays.size());
  }
  return os << t;
}

namespace {

// The presence table; with_points false gives the status table's rows only.
void presence_table(std::ostream& os, const ph_sbsequenz& s, bool with_points) {
  tab_table t('+');
  t.new_caption();
  t << "sbs: presence as flags";
  t.new_separator();
  if (with_points) {
    t.new_row();
    t << "s" << "presence";
    t.new_separator();
    // The point indices of all entries are gathered first, because a point's row needs a character
    // for every frame, including those without it.
    kiv::set_interval<int> points;
    for (const auto& e : s.entries)
      for (const auto& [i, r] : e.second.rays) points.insert(i);
    for (auto p = points.begin(); p != points.end(); ++p) {
      // One character per entry keeps the row aligned with the three flag strings below: a point
      // in frames 0 and 2 of three gives "*.*". A negative index is shown as absent throughout.
      std::string cell;
      for (const auto& e : s.entries)
        cell += *p >= 0 && e.second.rays.map().count(*p) != 0 ? '*' : '.';
      t.new_row();
      t << *p << cell;
    }
    t.new_separator();
  }
  std::string stat, defd, lnkd;
  for (const auto& e : s.entries) {
    stat += ph::sb_status_char(e.second.status);
    defd += e.first ? '*' : '.';
    lnkd += e.second.linked_to_pg ? 'l' : '.';
  }
  t.new_row();
  t << "stat" << stat;
  t.new_row();
  t << "defd" << defd;
  t.new_row();
  t << "lnkd" << lnkd;
  os << t;
}

}  // namespace

std::ostream& ph_sbsequenz::out_tab_presence(std::ostream& os) const {
  presence_table(os, *this, true);
  return os;
}

std::ostream& ph_sbsequenz::out_tab_status(std::ostream& os) const {
  presence_table(os, *this, false);
  return os << '\n';
}

std::ostream& ph_sbsequenz::out_tab_angles(std::ostream& os) const {
  tb::table t;
  t << tb::row << "ph_sequenz: angles(deg)" << tb::caption;
  t << tb::row << "i" << "phi(deg)" << "the(deg)" << "psi(deg)" << tb::separator;
  for (auto it = begin_defd(); it != end_defd(); ++it) {
    const vec3 a = ph::angles_yxz_deg((*it).second.second.orn);
    t << tb::row << static_cast<int>(it.index()) << a[0] << a[1] << a[2];
  }
  return os << t;
}

std::ostream& ph_sbsequenz::out_point_chart(std::ostream& os) const {
  kiv::set_interval<int> points;
  // Columns here stand for defined frames only, so with undefined frames in between they do not
  // match the columns of the presence table.
  for (auto it = begin_defd(); it != end_defd(); ++it)
    for (const auto& [i, r] : (*it).second.second.rays) points.insert(i);
  for (auto p = points.begin(); p != points.end(); ++p) {
    os << *p << ":\t";
    for (auto it = begin_defd(); it != end_defd(); ++it)
      os << ((*it).second.second.rays.map().count(*p) != 0 ? '*' : '.');
    os << '\n';
  }
  return os;
}

std::ostream& ph_sbsequenz::out_ruler(std::ostream& os) const {
  // One mark per entry, for reading off columns of the presence strings: twelve entries give
  // "|----+----|-".
  for (std::size_t i = 0; i < entries.size(); ++i)
    os << (i % 10 == 0 ? '|' : i % 5 == 0 ? '+' : '-');
  return os << '\n';
}

vec3 ph_sbsequenz::mean_pos() const {
  vec3 m{};
  int n = 0;
  for (auto it = begin_defd(); it != end_defd(); ++it, ++n) m += (*it).second.second.pos;
  // Without defined frames the zero vector is returned instead of dividing by zero.
  return n == 0 ? m : m / double(n);
}

mat3 ph_sbsequenz::cov_pos() const {
  mat3 c{};
  const vec3 m = mean_pos();
  int n = 0;
  for (auto it = begin_defd(); it != end_defd(); ++it, ++n)
    c += umath::tensq(vec3((*it).second.second.pos - m));
  // Divides by n, not n - 1: positions 0 and 2 on one axis have mean 1 and variance (1 + 1) / 2 =
  // 1, and a single frame gives the zero matrix.
  return n == 0 ? c : c / double(n);
}
