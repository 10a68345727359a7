/*
 * Turns the tracked directions of one camera into rays and keeps them in step with the camera
 * geometry. An insert stores the direction in the bundle and, unless the caller says it is already
 * tracked, the frame in the point's track; then select_frame sets the shared function to the frame
 * and strahl writes the computed records. Zoom and shift changes go the other way: they edit kg
 * and use the tracks to find the rays to compute again. Since zd_func holds one frame at a time,
 * strahl is right only directly after select_frame for the same frame. The rest passes
 * transformations on to the bundle sequences and prints tables.
 */
#include "core/objects/ph_kgsequenz.h"

#include <ostream>
#include <sstream>
#include <string>

#include "sth/sth_per_thread.h"
#include "util/tab_table.h"

using ph::vec3;

namespace {

// The running ids: one value per thread.
sth_specific_copy<int>& id_counter() {
  // Constructed at the first call, so sequences built during static initialisation elsewhere
  // already find a counter.
  static sth_specific_copy<int> counter;
  return counter;
}

// Needs no lock, as the counter belongs to the thread; in return, ids are distinct only among
// sequences made by one thread, and only until set_next_id moves the counter back.
int take_id() {
  const int id = id_counter().get();
  id_counter().set(id + 1);
  return id;
}

}  // namespace

namespace ph {

// Looks the point up without creating a track, so asking for an untracked point leaves the map as
// it was.
const track_info::track& track_info::presence(int p) const {
  const track* t = find(p);
  if (t == nullptr) throw ph_undefined_index(p);
  return *t;
}

bool sb_ref::defd() const { return kgs->sbs.at(i_pg).entries.at(i_frame).first; }

ph_sbuendel& sb_ref::sb() const {
  // Stages move the bundles they name through their references; the camera sequence is the
  // owner, the const of the reference only keeps the reference itself from re-pointing.
  return const_cast<ph_sbuendel&>(kgs->sbs.at(i_pg).entries.at(i_frame).second);
}

// Goes by the ray records alone, not by the defined flag, so an undefined frame that holds rays
// counts as observed. A negative index becomes a huge std::size_t and is refused by at().
bool observes(const ph_kgsequenz& k, int i_pg, int f) {
  return !k.sbs.at(static_cast<std::size_t>(i_pg)).entries.at(static_cast<std::size_t>(f))
              .second.rays.empty();
}

}  // namespace ph

ph_kgsequenz::ph_kgsequenz() : zd_func(new ph_zd_identity_func), id(take_id()) {}

// Members that copy_fields does not name start from their defaults in the header, the hold state
// among them.
ph_kgsequenz::ph_kgsequenz(const ph_kgsequenz& o) : id(take_id()) { copy_fields(o); }

// The target keeps its own id and its own hold state. Without the self check, an assignment to
// itself would still throw away the frame hashes.
ph_kgsequenz& ph_kgsequenz::operator=(const ph_kgsequenz& o) {
  if (this != &o) copy_fields(o);
  return *this;
}

ph_kgsequenz::~ph_kgsequenz() = default;

// Both the copy constructor and the assignment rely on this list: a new data member that is
// missing here is silently left out of copies.
void ph_kgsequenz::copy_fields(const ph_kgsequenz& o) {
  i_kgs = o.i_kgs;
  fov_width_px = o.fov_width_px;
  fov_height_px = o.fov_height_px;
  frame_type = o.frame_type;
  weight = o.weight;
  zoom_factor = o.zoom_factor;
  sbs = o.sbs;
  // The frame keys hash the running id, which the copy does not share.
  for (ph_sbsequenz& b : sbs)
    for (auto& e : b.entries) e.second.hash = 0;
  kg = o.kg;
  zd_func = o.zd_func;  // a clone
  // The hashes in the tracks may stay, unlike the frame keys above: they cover the frame sets
  // only, which are copied unchanged.
  track = o.track;
  dynamic_zoom = o.dynamic_zoom;
  is_fcp = o.is_fcp;
  is_lcnt = o.is_lcnt;
  offset = o.offset;
}

// Touches the calling thread's counter only; sequences that exist keep their ids. After
// set_next_id(5) the next sequence made on this thread gets 5 and the counter stands at 6.
void ph_kgsequenz::set_next_id(int id) { id_counter().set(id); }
int ph_kgsequenz::next_id() { return id_counter().get(); }

void ph_kgsequenz::init(int n_sbs, int n_kg, int type, bool fcp, bool lcnt, int camera) {
  sbs.resize(static_cast<std::size_t>(n_sbs), ph_sbsequenz());
  const ph_sbuendel fresh;
  for (auto& s : sbs) {
    // Emptied first, because resize alone would keep the old bundles of the frames that remain.
    s.clear();
    s.resize(static_cast<unsigned long>(n_kg), fresh);
    s.undefine_all();
    for (std::size_t k = 0; k < s.entries.size(); ++k) s.entries[k].second.nr = static_cast<int>(k);
  }
  kg.resize(static_cast<std::size_t>(n_kg));
  // A track that survives here still names frames whose rays were just removed. Those rays have to
  // be inserted again before update_strahlen, which throws ph_undefined_index for a tracked point
  // without a ray record.
  track.resize(static_cast<std::size_t>(n_sbs));
  frame_type = type;
  is_fcp = fcp;
  is_lcnt = lcnt;
  // Comes after the resize, so that newly added bundle sequences receive their reference as well.
  set_i_kgs(camera);
  if (type == ref_frame && n_kg != 1) ph_throw_one_time<ph_bad_initialization>();
}

// Computes no rays, although select_frame hands i_kgs to the function: rays computed under the old
// index stay until the next update.
void ph_kgsequenz::set_i_kgs(int camera) {
  for (std::size_t j = 0; j < sbs.size(); ++j) sbs[j].set_ref(camera, static_cast<int>(j));
  i_kgs = camera;
}

// The order counts: zoom and focus first, then the frame's own data, then the overrides, which
// must come last to prevail. The zoom given is the product, so a frame zoom of 1.5 with
// zoom_factor 2 selects 3.
void ph_kgsequenz::select_frame(int f, const ph_kgeometrie& g) {
  ph_zoom_distortion_func& zd = *zd_func;
  zd.init(g.zoom * zoom_factor, g.focus);
  zd.init_by_frame(i_kgs, f);
  zd.overwrite_parameters();
}

void ph_kgsequenz::strahl(const ph_sbsequenz& s, ph_sbuendel& b, const ph_kgeometrie& g,
                          ph_strahl_eintrag& r, int p) {
  // The function is applied before the shift. With zoom 2 and shift 0.5 in x, a result of (0, 0,
  // 1) becomes (0.25, 0, 1) before normalising, which is an offset of 0.5 in the plane z = 2.
  const vec3 d = zd_func->apply(r.u_orig.dir);
  // The shift moves the point where the direction meets the plane z = +zoom.
  const vec3 c = umath::unit(vec3{d[0] + (g.shift[0] / g.zoom) * d[2],
                                  d[1] + (g.shift[1] / g.zoom) * d[2], d[2]});
  const double w = r.u_orig.w;
  const bool q = r.u_orig.fixed;
  // Cleared before the weights are written and set from q at the end, so that a ray fixed by an
  // earlier computation passes through the same steps as a free one.
  r.cam.fixed = r.orig.fixed = r.trf.fixed = false;
  // The sequence's own orientation: no operation sets a mirror axis.
  const vec3 oc = s.orn * c;
  // The three records hold one direction in three systems: the camera's, the bundle sequence's and
  // the posed bundle's. Only orientations enter, so the bundle's position has no influence here.
  r.cam.dir = umath::unit(c);
  r.orig.dir = umath::unit(oc);
  r.trf.dir = umath::unit(b.orn_trf * oc);
  r.cam.w = w;
  // Two weight writes, orig and trf, each warned about on a linked bundle.
  if (b.linked_to_pg) ph_warn_one_time<ph_sb_is_linked_to_pg>("w_stat_orig");
  // Goes through the bundle by point index, the only reason strahl takes p besides the record r.
  b.w_stat_orig(p, w);
  r.cam.fixed = r.orig.fixed = r.trf.fixed = q;
}

// Sets the function anew for each call; loops over many points of one frame should use
// calc_strahlen_each, which does so once. The bundle sequence is passed in and need not be looked
// up in sbs.
void ph_kgsequenz::calc_strahl(ph_sbsequenz& s, int f, int p) {
  const ph_kgeometrie& g = kg.at(static_cast<std::size_t>(f));
  ph_sbuendel& b = s.entries.at(static_cast<std::size_t>(f)).second;
  ph_strahl_eintrag* r = b.rays.find(p);
  if (r == nullptr) throw ph_undefined_index(p);
  if (held_) {
    // The frame is still selected, so that a project the function cannot read fails where
    // it fails unheld; the overrides wait for the release.
    zd_func->init(g.zoom * zoom_factor, g.focus);
    try {
      zd_func->init_by_frame(i_kgs, f);
    } catch (...) {
      // Kept in a member because the caller may catch the exception and go on; release_strahlen
      // must still learn of it.
      hold_failed_ = true;
      throw;
    }
    return;
  }
  select_frame(f, g);
  strahl(s, b, g, *r, p);
}

// With n = 0 nothing is checked or selected, not even f, and points is not read.
void ph_kgsequenz::calc_strahlen(ph_sbsequenz& s, int f, const int* points, std::size_t n) {
  calc_strahlen_each(s, f, [&](auto&& visit) {
    for (std::size_t i = 0; i < n; ++i) visit(points[i]);
  });
}

// Holds do not nest: one release ends the hold, however often this was called.
void ph_kgsequenz::hold_strahlen() {
  held_ = true;
  hold_failed_ = false;
}

void ph_kgsequenz::release_strahlen() {
  if (!held_) return;
  // Must be cleared before update_strahlen, whose calls would otherwise take the held branch again
  // and compute nothing.
  held_ = false;
  if (!hold_failed_) update_strahlen();
  hold_failed_ = false;
}

ph_strahl_eintrag& ph_kgsequenz::u_orig_insert(int j, int f, int p, const umath::vek3d& u) {
  if (p < 0) throw ph_undefined_index(p);
  ph::track_info& t = track.at(static_cast<std::size_t>(j));
  // This lookup and the next serve only as range checks. They come before t[p] creates a track, so
  // that a bad frame leaves no trace in the tracks.
  sbs.at(static_cast<std::size_t>(j)).entries.at(static_cast<std::size_t>(f));
  kg.at(static_cast<std::size_t>(f));  // refuses a frame past the camera geometries first
  ph::track_info::track& tr = t[p];
  tr.frames.insert(f);
  // The cached hash no longer fits the frame set; 0 marks it as not computed.
  tr.hash = 0;
  return u_orig_insert_tracked(j, f, p, u);
}

// Leaves the tracks alone. If the track lacked f, the ray would be computed now but passed over by
// update_strahlen and update_strahlen_kg after later changes.
ph_strahl_eintrag& ph_kgsequenz::u_orig_insert_tracked(int j, int f, int p,
                                                       const umath::vek3d& u) {
  if (p < 0) throw ph_undefined_index(p);
  ph_sbsequenz& s = sbs.at(static_cast<std::size_t>(j));
  ph_sbuendel& b = s.entries.at(static_cast<std::size_t>(f)).second;
  kg.at(static_cast<std::size_t>(f));
  b.hash = 0;
  // Creates the record for a new point. For a known one only the direction is replaced; the weight
  // and fixed flag of u_orig stay and flow into the computed records.
  ph_strahl_eintrag& r = b.rays[p];
  r.u_orig.dir = umath::unit(u);
  calc_strahl(s, f, p);
  return r;
}

void ph_kgsequenz::update_strahlen() {
  const int n = n_kg();
  auto& first = scratch_.first;
  auto& points = scratch_.points;
  // Both vectors are public and may differ in length; only bundle sequences that have tracks are
  // visited.
  for (std::size_t j = 0; j < sbs.size() && j < track.size(); ++j) {
    // Counting sort of the tracked (frame, point) pairs by frame; walking the points in
    // ascending order keeps every frame's points ascending.
    first.assign(static_cast<std::size_t>(n) + 1, 0);
    for (const auto& [p, tr] : track[j])
      for (auto fi = tr.frames.begin(); fi != tr.frames.end(); ++fi)
        if (*fi >= 0 && *fi < n) ++first[static_cast<std::size_t>(*fi) + 1];
    // Turns counts into start positions. With three frames, point 4 in frames 0 and 2 and point 7
    // in frame 2, the counts 0,1,0,2 become 0,1,1,3. Filling then gives points 4,4,7 and leaves
    // first at 1,1,3,3, so frame 0 takes one point, frame 1 none and frame 2 the last two.
    for (int f = 0; f < n; ++f) first[f + 1] += first[f];
    points.resize(static_cast<std::size_t>(first[n]));
    for (const auto& [p, tr] : track[j])
      for (auto fi = tr.frames.begin(); fi != tr.frames.end(); ++fi)
        if (*fi >= 0 && *fi < n) points[static_cast<std::size_t>(first[*fi]++)] = p;
    // first[f] now marks the end of frame f's points, which start at first[f - 1].
    for (int f = 0, at = 0; f < n; ++f) {
      calc_strahlen(sbs[j], f, points.data() + at, static_cast<std::size_t>(first[f] - at));
      at = first[f];
    }
  }
}

// Tests every tracked point of each bundle sequence for f, which is cheaper than the full sort for
// one frame but not for all. While held it computes nothing, and the release picks up the changed
// geometry.
void ph_kgsequenz::update_strahlen_kg(int f) {
  for (std::size_t j = 0; j < sbs.size() && j < track.size(); ++j)
    calc_strahlen_each(sbs[j], f, [&](auto&& visit) {
      for (const auto& [p, tr] : track[j])
        if (tr.frames.contains(f)) visit(p);
    });
}

void ph_kgsequenz::set_shift(int f, const umath::vek2d& shift) {
  kg.at(static_cast<std::size_t>(f)).shift = shift;
  update_strahlen_kg(f);
}

void ph_kgsequenz::set_zoom(int f, double zoom) {
  kg.at(static_cast<std::size_t>(f)).zoom = zoom;
  update_strahlen_kg(f);
}

void ph_kgsequenz::set_zoom_all(double zoom) {
  for (int f = 0; f < n_kg(); ++f) set_zoom(f, zoom);
}

void ph_kgsequenz::scale_zoom(int f, double factor) {
  kg.at(static_cast<std::size_t>(f)).zoom *= factor;
  update_strahlen_kg(f);
}

// The zoom belongs to the camera's frame, so the rays of f are recomputed in all bundle sequences,
// while only the bundle of j is scaled. Both indices are checked before the zoom changes.
void ph_kgsequenz::skalieren_sb(int j, int f, const vec3& pivot, double s, double z) {
  ph_sbuendel& b =
      sbs.at(static_cast<std::size_t>(j)).entries.at(static_cast<std::size_t>(f)).second;
  scale_zoom(f, z);
  b.skalieren(pivot, s);
}

void ph_kgsequenz::translatieren(const vec3& v) {
  for (auto& s : sbs) s.translatieren(v);
}
void ph_kgsequenz::skalieren(const vec3& pivot, double s) {
  for (auto& q : sbs) q.skalieren(pivot, s);
}
void ph_kgsequenz::rotieren(const ph::mat3& r, const vec3& pivot) {
  for (auto& s : sbs) s.rotieren(r, pivot);
}
void ph_kgsequenz::rotieren(const ph::quat& q, const vec3& pivot) {
  for (auto& s : sbs) s.rotieren(q, pivot);
}
void ph_kgsequenz::rotieren(const vec3& w, const vec3& pivot) {
  for (auto& s : sbs) s.rotieren(w, pivot);
}
void ph_kgsequenz::transformieren(const ph::igl3& t) {
  for (auto& s : sbs) s.transformieren(t);
}

// The pointers lead into sbs and last only until its entries are rebuilt, as init does. An
// undefined bundle also yields a pointer, so callers have to look at defd.
void ph_kgsequenz::sb_const_tupel(int f, std::vector<ph::sb_const_tupel_entry>& out) const {
  out.resize(sbs.size());
  for (std::size_t j = 0; j < sbs.size(); ++j) {
    const auto& e = sbs[j].entries.at(static_cast<std::size_t>(f));
    out[j] = {&e.second, e.first};
  }
}

// ---- Reports ------------------------------------------------------------------------------

namespace {

// "[a,b] " for every maximal run of the set.
template <typename T>
std::string run_list(const kiv::set_interval<T>& s) {
  std::ostringstream os;
  // The intervals are half open, hence e - 1: the run from 3 up to but excluding 6 prints as
  // [3,5].
  for (const auto& [a, e] : s.intervals()) os << "[" << a << "," << (e - 1) << "] ";
  return os.str();
}

// Exactly one character for any status, so that the position in the status row remains the frame
// number.
char status_letter(int status) {
  switch (status) {
    case ph::FAILED:
      return 'F';
    case ph::UNDEFINED:
      return 'U';
    case ph::EXTRAPOLATED:
      return 'E';
    case ph::INTERPOLATED:
      return 'I';
    case ph::THREE_POINT:
      return '3';
    case ph::CALCULATED:
      return 'C';
    default:
      return '?';
  }
}

void caption(tab_table& t, const char* text) {
  t.new_caption();
  t << text;
  t.new_separator();
}

}  // namespace

std::ostream& operator<<(std::ostream& os, const ph_kgsequenz& k) {
  tab_table t('+');
  caption(t, "ph_kgsequenz");
  t.new_row();
  t << "property" << "value";
  t.new_separator();
  // frame_type is a plain int, so values outside the enum are possible and are shown as such.
  const char* type = k.frame_type == ph_kgsequenz::sequence    ? "sequence"
                     : k.frame_type == ph_kgsequenz::ref_frame ? "refframe"
                                                               : "error";
  t.new_row();
  t << "frame_type" << type;
  t.new_row();
  t << "fov_width_px" << k.fov_width_px;
  t.new_row();
  t << "fov_height_px" << k.fov_height_px;
  t.new_row();
  t << "n_sbs" << k.n_sbs();
  t.new_row();
  t << "n_kg" << k.n_kg();
  return os << t;
}

std::ostream& ph_kgsequenz::out_tab_defd(std::ostream& os) const {
  tab_table t('+');
  caption(t, "sb def'd in sbs");
  t.new_row();
  t << "sbs" << "defd";
  t.new_separator();
  for (std::size_t j = 0; j < sbs.size(); ++j) {
    t.new_row();
    t << static_cast<int>(j) << run_list(sbs[j].defined);
  }
  return os << t;
}

std::ostream& ph_kgsequenz::out_tab_presence(std::ostream& os) const {
  tab_table t('+');
  caption(t, "presence");
  t.new_row();
  t << "sbs" << "s" << "#intervals" << "presence";
  for (std::size_t j = 0; j < track.size(); ++j) {
    t.new_separator();
    bool first = true;
    for (const auto& [p, unused] : track[j]) {
      const auto& tr = track[j].presence(p);
      t.new_row();
      // The index appears only in the first row of its group; an empty cell keeps the columns in
      // place.
      if (first) {
        t << static_cast<int>(j);
      } else {
        t << "";
      }
      first = false;
      t << p << static_cast<int>(tr.frames.intervals().size()) << run_list(tr.frames);
    }
  }
  return os << t << '\n';
}

std::ostream& ph_kgsequenz::out_tab_status(std::ostream& os) const {
  tab_table t('+');
  caption(t, "Status");
  t.new_row();
  t << "" << "defd";
  t.new_separator();
  for (std::size_t j = 0; j < sbs.size(); ++j) {
    std::string stat, lnkd;
    for (const auto& [defd, sb] : sbs[j].entries) {
      // A dot means that the defined flag is off, whatever the status; U is a frame flagged as
      // defined whose status is UNDEFINED. So "C.I" reads: frame 0 calculated, frame 1 not
      // defined, frame 2 interpolated.
      stat += defd ? status_letter(sb.status) : '.';
      lnkd += sb.linked_to_pg ? 'L' : ' ';
    }
    t.new_row();
    t << (std::to_string(j) + " stat") << stat;
    t.new_row();
    t << (std::to_string(j) + " lnkd") << lnkd;
  }
  t.new_separator();
  std::string zoom;
  for (const auto& g : kg) zoom += g.zoom_defd ? 'z' : '.';
  t.new_row();
  t << "zoom" << zoom;
  return os << t;
}

std::ostream& ph_kgsequenz::out_tab_geo(std::ostream& os) const {
  tab_table t('+');
  caption(t, "ph_kgsequenz: geo");
  t.new_row();
  t << "i_kg" << "zoom" << "vshift" << "iocular" << "defd(sbs)";
  t.new_separator();
  for (std::size_t i = 0; i < kg.size(); ++i) {
    std::string defd;
    // One character per bundle sequence. The size test comes first because kg may be longer than a
    // sequence's entries.
    for (const auto& s : sbs) defd += i < s.entries.size() && s.entries[i].first ? 'x' : '.';
    t.new_row();
    t << static_cast<int>(i) << kg[i].zoom << kg[i].vshift << kg[i].iocular << defd;
  }
  return os << t;
}
