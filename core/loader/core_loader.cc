#include "core/loader/core_loader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <iomanip>
#include <memory>
#include <sstream>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/constraints/pntc2_point_constraints.h"
#include "core/constraints/pos/pntc2_pos_path.h"
#include "core/constraints/rot/pntc2_rot.h"
#include "core/loader/blending.h"
#include "core/loader/loader_error.h"
#include "core/loader/m4xb_ldp_wrapper.h"
#include "core/loader/m4xb_zd_ldp_adapter.h"
#include "core/objects/ph_error.h"
#include "core/objects/ph_info.h"
#include "core/pginfo/path_filter.h"
#include "util/kiv_report.h"

namespace ph {

namespace {

using namespace mrv4xml;

// Element i of a container whose slot may be empty: a null slot is a missing element.
template <typename C>
auto* elem_of(C* c, std::size_t i, const char* classname) {
  auto* e = c->elem(static_cast<int>(i));
  if (e == nullptr) kivxml::throw_null_pointer(classname);
  return e;
}

template <typename V>
int unreachable(const char* message) {
  kiv::report_line(LOG_ERR) << message;
  return 0;
}

// The number of frames of a camera's frame_range, refused before anything is sized when it is
// negative or beyond what a camera can hold.
int frames_of(camera_cls* cam, std::size_t k) {
  frame_range_cls* r = cam->frame_range.operator->();
  const long long n = static_cast<long long>(r->b()) - static_cast<long long>(r->a()) + 1;
  if (n < 0 || n > core_loader::max_frames)
    throw std::out_of_range("core_loader: camera " + std::to_string(k) +
                            ": frame_range gives " + std::to_string(n) + " frames");
  // A range of no frame leaves the camera out of the calculation while its observations are
  // there: the job would answer a figure without it.
  if (n == 0)
    throw error_invalid_value(" in camera " + std::to_string(k) + ": frame_range a = " +
                              std::to_string(r->a()) + ", b = " + std::to_string(r->b()) +
                              ", no frame");
  return static_cast<int>(n);
}

std::string number_text(double v, int digits = 6) {
  std::ostringstream os;
  os << std::setprecision(digits) << v;
  return os.str();
}

// A value refused for lying beyond a bound, in the digits that tell it from the bounds' texts:
// six, as every value reads, where those do (20000 beside 10000); more where six round it
// onto a bound (10000.01), up to the seventeen that give back the value itself. A bound of six
// digits or fewer reads exactly, and a value beyond it rounds to it or beyond: a text other
// than the bound's reads as a value beyond.
std::string beyond_text(double v, const std::string& lowest, const std::string& highest) {
  int digits = 6;
  std::string text = number_text(v, digits);
  while ((text == lowest || text == highest) && digits < std::numeric_limits<double>::max_digits10)
    text = number_text(v, ++digits);
  return text;
}

// The core divides by sizes and computes with every number it is given: a value that is not
// finite, or a size that is not positive, fails the load naming where it lies.
double finite(double v, const std::string& where, const char* name) {
  if (!std::isfinite(v)) throw error_invalid_value(where + ": " + name + " = " + number_text(v));
  return v;
}

double positive(double v, const std::string& where, const char* name) {
  if (!(std::isfinite(v) && v > 0))
    throw error_invalid_value(where + ": " + name + " = " + number_text(v));
  return v;
}

// An offset the core shifts positions or rays by: finite and at most max_offset_cm.
double offset(double v, const std::string& where, const char* name) {
  if (!(std::isfinite(v) && std::abs(v) <= core_loader::max_offset_cm))
    throw error_invalid_value(where + ": " + name + " = " + number_text(v));
  return v;
}

// A weight as the core takes it: finite, at most core_loader::max_weight, and not negative
// unless the caller turns a weight below 0 into none.
double weight_of(double v, const std::string& where, bool below_zero_is_none = false) {
  if (!(std::isfinite(v) && v <= core_loader::max_weight && (below_zero_is_none || v >= 0)))
    throw error_invalid_value(where + ": weight = " + number_text(v));
  return v;
}

// A lens whose distortion follows the focal length or the focus distance evaluates its
// adjustable parameters' curves (surfaces) at every frame of each of its cameras: a value that
// is not finite there fails the load, naming the lens, camera, frame and parameter, as the
// focal length of that frame does. What the distortion step itself requires is left to it.
void require_finite_distortion(accessor& acc, const lens_cls& lens, int l, int k, int n) {
  const auto* ldm = lens.lens_distortion_model.get();
  const auto* pars = ldm != nullptr ? ldm->ld_pars.get() : nullptr;
  if (pars == nullptr || lens.dynamic_distortion_mode.get() == nullptr) return;
  std::vector<const ld_par_cls*> adjustable(pars->children.size(), nullptr);
  bool any = false;
  for (std::size_t i = 0; i < adjustable.size(); ++i) {
    const ld_par_cls* par = pars->elem(static_cast<int>(i));
    if (par == nullptr || par->ld_par_type.get() == nullptr ||
        par->ld_par_type() != mrv4_ldp_ptype::ADJUSTABLE_DOUBLE)
      continue;
    adjustable[i] = par;
    any = true;
  }
  const dynamic_distortion_mode_enum mode = lens.dynamic_distortion_mode();
  const bool by_focal = mode == dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_LENGTH ||
                        mode == dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_AND_FOCUS;
  const bool by_focus = mode == dynamic_distortion_mode_enum::DISTORTION_THRU_FOCUS_DISTANCE ||
                        mode == dynamic_distortion_mode_enum::DISTORTION_THRU_FOCAL_AND_FOCUS;
  if (!any || !(by_focal || by_focus)) return;
  for (int f = 0; f < n; ++f) {
    const std::string frame = "camera " + std::to_string(k) + ", frame " + std::to_string(f);
    const double focal = by_focal ? acc.get_focal_length_cm(k, f) : 0.0;
    const double focus =
        by_focus ? finite(acc.get_focus_distance_cm(k, f), " in " + frame, "focus_distance_cm")
                 : 0.0;
    for (std::size_t i = 0; i < adjustable.size(); ++i) {
      if (adjustable[i] == nullptr) continue;
      double v = 0.0;
      m4xb_ldp_wrapper::dynamic_value(acc, lens, static_cast<int>(i), focal, focus, v);
      if (!std::isfinite(v))
        throw error_invalid_value(" in lens " + std::to_string(l) + ", " + frame + ": ld_par " +
                                  adjustable[i]->name() + " = " + number_text(v));
    }
  }
}

// A pass count from the project, clipped to what can finish.
// The passes after the final ones run from num_ft_final up to num_ft_final_max, so a negative
// count would add as many passes as it is negative: it counts as none.
int bounded_passes(int n, const char* name) {
  if (n >= 0 && n <= core_loader::max_passes) return n;
  const int clipped = n < 0 ? 0 : core_loader::max_passes;
  kiv::report_line(LOG_WARNING) << "core_loader: " << name << " " << n << " clipped to "
                                << clipped;
  return clipped;
}

std::string point_text(int i_pg, int i_p) {
  return " in point group " + std::to_string(i_pg) + ", point " + std::to_string(i_p);
}

// " in point group 0, distance constraint 2"
std::string constraint_text(int i_pg, const char* kind, std::size_t j) {
  return " in point group " + std::to_string(i_pg) + ", " + kind + " constraint " +
         std::to_string(j);
}

// The element `id` names, through one of the accessor's lookups by id. A miss keeps the
// accessor's text and adds the element holding the reference and what the project lacks:
// " in camera 0: dbid_lens 0x999, no lens 0x999".
template <typename T>
T* referenced(const accessor& acc, T* (accessor::*find)(void*) const, void* id,
              const std::string& where, const std::string& member, const char* kind) {
  try {
    return (acc.*find)(id);
  } catch (error::object_not_found& e) {
    std::ostringstream os;
    os << id;
    e.append(where + ": " + member + " " + os.str() + ", no " + kind + " " + os.str());
    throw;
  }
}

// A point or point group with camera entries other than the project's cameras fails the load,
// naming where it lies: " in point group 0, point 3: 1 cameras, of the group's 2".
[[noreturn]] void refuse_track(const std::string& where) {
  throw error_inconsistent_project(where);
}

// The segments of one point in one camera, each frames start .. start + count - 1 of the
// camera, as the project holds them. A negative start names no frame of the camera, and two
// segments that hold one frame would count its observation twice: either fails the load,
// naming the segments (" in point group 0, point 3, camera 1, segment 1: start_index 0, 24
// frames, overlaps segment 0: start_index 0, 24 frames").
void require_disjoint_segments(const std::vector<std::pair<long long, long long>>& segs,
                               const std::string& where) {
  const auto segment_text = [&](std::size_t s) {
    return "segment " + std::to_string(s) + ": start_index " + std::to_string(segs[s].first) +
           ", " + std::to_string(segs[s].second) + " frames";
  };
  std::vector<std::size_t> order;
  for (std::size_t s = 0; s < segs.size(); ++s) {
    if (segs[s].second == 0) continue;
    if (segs[s].first < 0)
      throw error_invalid_value(where + ", " + segment_text(s) +
                                ", before the camera's first frame");
    order.push_back(s);
  }
  std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    return segs[x].first != segs[y].first ? segs[x].first < segs[y].first : x < y;
  });
  for (std::size_t i = 1; i < order.size(); ++i) {
    const auto& before = segs[order[i - 1]];
    if (before.first + before.second > segs[order[i]].first) {
      const std::size_t later = std::max(order[i - 1], order[i]);
      const std::size_t earlier = std::min(order[i - 1], order[i]);
      throw error_inconsistent_project(where + ", " + segment_text(later) + ", overlaps " +
                                       segment_text(earlier));
    }
  }
}

// A mocap group, and an object group that synchronised cameras adjust, are solved against the
// camera point group: without one the project is refused before anything is loaded.
void refuse_without_camera_pg(const std::vector<pgroup_cls*>& pgroups,
                              const std::vector<camera_cls*>& cameras) {
  for (pgroup_cls* g : pgroups)
    if (g->pg_type() == db_pgroup_type::CAMERA) return;
  int sync_primary = -1;
  for (std::size_t k = 0; k < cameras.size() && sync_primary < 0; ++k)
    if (sync_cls* s = cameras[k]->sync.get())
      if (s->sync_mode.get() != nullptr && s->sync_mode() == sync_mode_enum::SYNC_PRIMARY)
        sync_primary = static_cast<int>(k);
  for (std::size_t g = 0; g < pgroups.size(); ++g) {
    const db_pgroup_type t = pgroups[g]->pg_type();
    if (t == db_pgroup_type::MOCAP)
      throw error_no_camera_pg(" for mocap point group " + std::to_string(g));
    if (t == db_pgroup_type::OBJECT && sync_primary >= 0)
      throw error_no_camera_pg(" for object point group " + std::to_string(g) +
                               " of the synchronised camera " + std::to_string(sync_primary));
  }
}

// The position of n among its parent's children.
std::size_t position_of(kivxml::node* n) {
  const kivxml::child_list& list = *n->parent->child_nodes();
  std::size_t i = 0;
  while (i < list.size() && list[i].get() != n) ++i;
  return i;
}

// The position of the point group that holds n as a member.
int pgroup_position(kivxml::node* n) { return static_cast<int>(position_of(n->parent)); }

// The text naming an element, as the loader's errors give it: " in camera 1", " in point group
// 0, point 3", " in point group 0, camera entry 1"; for any other element the members and
// positions below the nearest of those (" in camera 1, focal.curve.vertices.0"), or below the
// project.
std::string element_text(kivxml::node* n) {
  std::string path;
  for (; n->parent != nullptr; n = n->parent) {
    const std::string at = std::to_string(position_of(n));
    std::string owner;
    if (kivxml::node_cast<camera_cls>(n) != nullptr) {
      owner = " in camera " + at;
    } else if (kivxml::node_cast<lens_cls>(n) != nullptr) {
      owner = " in lens " + at;
    } else if (kivxml::node_cast<pgroup_cls>(n) != nullptr) {
      owner = " in point group " + at;
    } else if (kivxml::node_cast<point_cls>(n) != nullptr) {
      owner = point_text(pgroup_position(n->parent), static_cast<int>(position_of(n)));
    } else if (kivxml::node_cast<distance_constraint_cls>(n) != nullptr) {
      owner = constraint_text(pgroup_position(n->parent->parent), "distance", position_of(n));
    } else if (kivxml::node_cast<position_constraint_cls>(n) != nullptr) {
      owner = constraint_text(pgroup_position(n->parent->parent), "position", position_of(n));
    } else if (kivxml::node_cast<camera_in_point_cls>(n) != nullptr ||
               kivxml::node_cast<camera_in_pgroup_cls>(n) != nullptr) {
      owner = element_text(n->parent->parent) + ", camera entry " + at;
    }
    if (!owner.empty()) return path.empty() ? owner : owner + ", " + path;
    const std::string segment = n->parent->as_container() != nullptr ? at : n->tag();
    path = path.empty() ? segment : segment + "." + path;
  }
  return " in " + std::string(n->tag()) + (path.empty() ? "" : "." + path);
}

// Each id with the element that holds it first. The lookups by id take one element per id:
// a second one would be counted beside the first, or hide it.
using id_table = std::map<void*, kivxml::node*>;

// Enters the id `leaf` of element e; an id held already fails the load, naming both elements
// and the id.
void enter_unique(id_table& table, void* id, kivxml::node* e, const char* leaf) {
  const auto [it, fresh] = table.emplace(id, e);
  if (fresh) return;
  std::ostringstream os;
  os << element_text(e) << ": " << leaf << " " << id << ", as"
     << element_text(it->second).substr(3);
  throw error_duplicate_id(os.str());
}

// The elements of a container by their dbid.
template <typename C>
void enter_all(id_table& table, C* c) {
  if (c == nullptr) return;
  for (std::size_t i = 0; i < c->children.size(); ++i)
    if (auto* e = c->elem(static_cast<int>(i))) enter_unique(table, e->dbid(), e, "dbid");
}

// The camera entries of a point or a point group. Entry c stands for camera c of the project
// and names it by dbid_camera: an entry named twice, or naming another camera than the one at
// its position, would read one camera's observations or frames as another's. An entry without
// dbid_camera, or beyond the cameras, names none.
template <typename C>
void check_camera_entries(C* entries, const std::vector<void*>& camera_ids) {
  if (entries == nullptr) return;
  id_table table;
  for (std::size_t c = 0; c < entries->children.size(); ++c) {
    auto* e = entries->elem(static_cast<int>(c));
    if (e == nullptr || e->dbid_camera.get() == nullptr) continue;
    void* id = e->dbid_camera();
    enter_unique(table, id, e, "dbid_camera");
    if (c >= camera_ids.size() || id == camera_ids[c]) continue;
    std::ostringstream os;
    os << element_text(e) << ": dbid_camera " << id << ", camera " << c << " holds "
       << camera_ids[c];
    throw error_inconsistent_project(os.str());
  }
}

// The distortion of a lens reads the focal length of a camera, and the curves of a lens, at the
// position its `index` gives, and the constraints, hints and overall-motion points of a group
// the record of a point: an index other than the element's own position reads another's (or
// none), so it fails the load naming both (" in camera 1: index 0, at position 1").
void check_position(kivxml::node* e, const kivxml::integer* index, std::size_t at) {
  if (index == nullptr || index->value == static_cast<long long>(at)) return;
  throw error_inconsistent_project(element_text(e) + ": index " + std::to_string(index->value) +
                                   ", at position " + std::to_string(at));
}

// The constraint frames a camera's path reads, one per frame of the camera: a list of another
// length would hand frame f another frame's position or angles, so it fails the load as a
// missing list does.
const types::frames_in_constraints& path_frames(const constraints_in_camera_cls& cons, int k,
                                                int n) {
  const types::frames_in_constraints* list = cons.frames_in_constraints.get();
  if (list == nullptr) kivxml::throw_null_pointer("frames_in_constraints");
  if (list->children.size() != static_cast<std::size_t>(n))
    throw std::out_of_range("core_loader: camera " + std::to_string(k) + ": " +
                            std::to_string(list->children.size()) +
                            " constraint frames, frame_range gives " + std::to_string(n) +
                            " frames");
  return *list;
}

// The primary camera that stereo secondary k belongs to by the project's own data: the primary
// its dbid_camera_primary names, else the primary whose dbid_camera_secondary names it, else
// (a project without the references) the nearest primary before it, as a pair stands primary
// first; else `first`. A reference that names no primary camera tells nothing.
int own_stereo_primary(const std::vector<camera_cls*>& cameras, int k, int first) {
  auto is_primary = [&](std::size_t c) {
    return cameras[c]->stereo->stereo_mode() == db_frame_stereo_mode::STEREO_PRIMARY;
  };
  stereo_cls* st = cameras.at(static_cast<std::size_t>(k))->stereo.operator->();
  void* const own_id = cameras[static_cast<std::size_t>(k)]->dbid();
  if (st->dbid_camera_primary.get() != nullptr)
    for (std::size_t c = 0; c < cameras.size(); ++c)
      if (cameras[c]->dbid() == st->dbid_camera_primary() && is_primary(c))
        return static_cast<int>(c);
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    stereo_cls* other = cameras[c]->stereo.operator->();
    if (is_primary(c) && other->dbid_camera_secondary.get() != nullptr &&
        other->dbid_camera_secondary() == own_id)
      return static_cast<int>(c);
  }
  for (int c = k - 1; c >= 0; --c)
    if (is_primary(static_cast<std::size_t>(c))) return c;
  return first;
}

}  // namespace

core_loader::core_loader() : progress(1000, 1.0) {}

core_loader::~core_loader() = default;

void core_loader::load(project_cls* p, ph_context& c, int poses_flag, int point_mode,
                       int min_status) {
  ph_kgsequenz::set_next_id(1);
  project = p;
  accessor.init(p);
  context = &c;
  init_names();
  check_ids();
  init_index_tables();
  refuse_without_camera_pg(pgroups, cameras);
  try {
    init_all(poses_flag, point_mode, min_status);
  } catch (...) {
    release_held_rays(true);
    throw;
  }
}

void core_loader::release_held_rays(bool after_failure) {
  if (context == nullptr) return;
  for (ph_kgsgruppe& g : context->cameras().kgsgruppen)
    for (auto& [k, seq] : g.kgs) {
      if (!after_failure) {
        seq.release_strahlen();
        continue;
      }
      // The held sequences' lens selection succeeded for their first ray, and it reads
      // nothing a frame could change, so releasing cannot fail; if it did, the load's own
      // error is the one to report.
      try {
        seq.release_strahlen();
      } catch (...) {
      }
    }
}

int core_loader::num_p(int i_pg) const {
  return static_cast<int>(points.at(static_cast<std::size_t>(i_pg)).size());
}

frame_in_point_cls* core_loader::track(int i_pg, int i_p, int i_cam, int f) const {
  const point_tracks& t = tracks.at(static_cast<std::size_t>(i_pg))
                              .at(static_cast<std::size_t>(i_p))
                              .at(static_cast<std::size_t>(i_cam));
  // The load refuses segments that share a frame: at most one holds f.
  for (auto it = t.rbegin(); it != t.rend(); ++it) {
    const long long m = static_cast<long long>(f) - it->start;
    if (m >= 0 && m < static_cast<long long>(it->frames.size()))
      return it->frames[static_cast<std::size_t>(m)];
  }
  return nullptr;
}

void core_loader::init_names() { ph_info::instance().fill(*project); }

void core_loader::check_ids() {
  project_cls* p = project;
  // One table for all kinds the lookups by id and a selector's first segment search: a
  // selector's id takes the first kind that holds it (camera, point group, point, lens,
  // distance constraint, vertex, curve), so an id of two kinds hides one of them. A position
  // constraint is keyed by the point it names and holds no id of its own.
  id_table ids;
  enter_all(ids, p->lenses.get());
  enter_all(ids, p->cameras.get());
  enter_all(ids, p->pgroups.get());
  types::pgroups* pgs = p->pgroups.get();
  const std::size_t n_groups = pgs != nullptr ? pgs->children.size() : 0;
  for (std::size_t g = 0; g < n_groups; ++g) {
    pgroup_cls* pg = pgs->elem(static_cast<int>(g));
    if (pg == nullptr) continue;
    enter_all(ids, pg->points.get());
    if (constraints_in_pgroup_cls* cons = pg->constraints_in_pgroup.get())
      enter_all(ids, cons->distance_constraints.get());
  }
  accessor::visit_vertices_and_curves(
      p, [&](vertex_cls* v) { enter_unique(ids, v->dbid(), v, "dbid"); },
      [&](curve_cls* c) { enter_unique(ids, c->dbid(), c, "dbid"); });

  std::vector<void*> camera_ids;
  if (const types::cameras* cams = p->cameras.get())
    for (std::size_t k = 0; k < cams->children.size(); ++k) {
      const camera_cls* cam = cams->elem(static_cast<int>(k));
      camera_ids.push_back(cam != nullptr ? cam->dbid() : nullptr);
    }
  for (std::size_t g = 0; g < n_groups; ++g) {
    pgroup_cls* pg = pgs->elem(static_cast<int>(g));
    if (pg == nullptr) continue;
    check_camera_entries(pg->cameras_in_pgroup.get(), camera_ids);
    if (types::points* pts = pg->points.get())
      for (std::size_t i = 0; i < pts->children.size(); ++i)
        if (point_cls* pt = pts->elem(static_cast<int>(i))) {
          check_camera_entries(pt->cameras_in_point.get(), camera_ids);
          check_position(pt, pt->index.get(), i);
        }
  }
  if (types::cameras* cams = p->cameras.get())
    for (std::size_t k = 0; k < cams->children.size(); ++k)
      if (camera_cls* cam = cams->elem(static_cast<int>(k)))
        check_position(cam, cam->index.get(), k);
  if (types::lenses* lenses = p->lenses.get())
    for (std::size_t l = 0; l < lenses->children.size(); ++l)
      if (lens_cls* lens = lenses->elem(static_cast<int>(l)))
        check_position(lens, lens->index.get(), l);
}

void core_loader::init_index_tables() {
  camera_index.clear();
  cameras.clear();
  camera_frames.clear();
  pgroup_index.clear();
  pgroups.clear();
  point_index.clear();
  points.clear();
  tracks.clear();
  lens_index.clear();
  lenses.clear();
  camera_lens.clear();
  lens_cameras.clear();

  types::cameras* cams = project->cameras.operator->();
  for (std::size_t k = 0; k < cams->children.size(); ++k) {
    camera_cls* cam = elem_of(cams, k, "camera");
    camera_index[cam] = static_cast<int>(k);
    cameras.push_back(cam);
    camera_frames.push_back(frames_of(cam, k));
  }

  types::pgroups* pgs = project->pgroups.operator->();
  for (std::size_t g = 0; g < pgs->children.size(); ++g) {
    pgroup_cls* pg = elem_of(pgs, g, "pgroup");
    pgroup_index[pg] = static_cast<int>(g);
    pgroups.push_back(pg);
  }

  points.resize(pgroups.size());
  for (std::size_t g = 0; g < pgroups.size(); ++g) {
    types::points* pts = pgroups[g]->points.operator->();
    for (std::size_t i = 0; i < pts->children.size(); ++i) {
      point_cls* pt = elem_of(pts, i, "point");
      point_index[pt] = static_cast<int>(i);
      points[g].push_back(pt);
    }
  }

  // Observations by segment: memory follows what was tracked, not the frame count.
  tracks.resize(pgroups.size());
  for (std::size_t g = 0; g < pgroups.size(); ++g) {
    const pgroup_cls* pg = pgroups[g];
    const std::size_t n_cams = pg->cameras_in_pgroup->children.size();
    const int ig = static_cast<int>(g);
    if (n_cams > camera_frames.size())
      refuse_track(" in point group " + std::to_string(g) + ": " + std::to_string(n_cams) +
                   " cameras, of the project's " + std::to_string(camera_frames.size()));
    tracks[g].resize(points[g].size());
    for (std::size_t i = 0; i < points[g].size(); ++i) {
      point_cls* pt = points[g][i];
      if (n_cams == 0) continue;
      const types::cameras_in_point* cips = pt->cameras_in_point.operator->();
      if (cips == nullptr) kivxml::throw_null_pointer("cameras_in_point");
      if (cips->children.size() < n_cams)
        refuse_track(point_text(ig, static_cast<int>(i)) + ": " +
                     std::to_string(cips->children.size()) + " cameras, of the group's " +
                     std::to_string(n_cams));
      tracks[g][i].resize(n_cams);
      for (std::size_t c = 0; c < n_cams; ++c) {
        const int n_frames = camera_frames[c];
        camera_in_point_cls* cip = cips->elem(static_cast<int>(c));
        if (cip == nullptr) kivxml::throw_null_pointer("camera_in_point");
        const types::segments_in_point* segs =
            static_cast<const camera_in_point_cls*>(cip)->segments_in_point.operator->();
        std::vector<std::pair<long long, long long>> spans;
        for (std::size_t s = 0; s < segs->children.size(); ++s) {
          segment_in_point_cls* seg = segs->elem(static_cast<int>(s));
          if (seg == nullptr) kivxml::throw_null_pointer("segment_in_point");
          const int start = seg->start_index();
          const types::frames_in_point* fs =
              static_cast<const segment_in_point_cls*>(seg)->frames_in_point.operator->();
          spans.emplace_back(start, static_cast<long long>(fs->children.size()));
          // Frames beyond the camera's range (one that a modifier narrowed) are not
          // calculated: the track table holds the segment up to the range.
          const long long in_range =
              std::clamp<long long>(static_cast<long long>(n_frames) - start, 0,
                                    static_cast<long long>(fs->children.size()));
          track_segment ts;
          ts.start = start;
          ts.frames.reserve(static_cast<std::size_t>(in_range));
          for (long long m = 0; m < in_range; ++m)
            ts.frames.push_back(const_cast<types::frames_in_point*>(fs)->elem(static_cast<int>(m)));
          tracks[g][i][c].push_back(std::move(ts));
        }
        require_disjoint_segments(spans, point_text(ig, static_cast<int>(i)) + ", camera " +
                                             std::to_string(c));
      }
    }
  }

  types::lenses* ls = project->lenses.operator->();
  for (std::size_t l = 0; l < ls->children.size(); ++l) {
    lens_cls* lens = elem_of(ls, l, "lens");
    lens_index[lens] = static_cast<int>(l);
    lenses.push_back(lens);
  }
  lens_cameras.assign(lenses.size(), {});

  for (std::size_t k = 0; k < cameras.size(); ++k) {
    lens_cls* lens =
        referenced(accessor, &mrv4xml::accessor::find_lens_node, cameras[k]->dbid_lens(),
                   " in camera " + std::to_string(k), "dbid_lens", "lens");
    auto it = lens_index.find(lens);
    if (it == lens_index.end()) {
      // The accessor and the tables disagree; the context needs the whole table.
      kiv::report_line(LOG_ERR) << "inconsistent something";
      error::implementation e;
      e.append(": core_loader::init_index_tables: camera " + std::to_string(k) +
               ": lens not in the lens table");
      throw e;
    }
    camera_lens.push_back(it->second);
    lens_cameras[static_cast<std::size_t>(it->second)].push_back(static_cast<int>(k));
  }
}

void core_loader::init_all(int poses_flag, int point_mode, int min_status) {
  ph_context& c = *context;
  c.init(static_cast<int>(lenses.size()), camera_lens, static_cast<unsigned>(pgroups.size()));
  c.point_groups().i_pg_camera = find_camera_pg();

  misc_cls* misc = project->misc.operator->();
  if (misc->has_formal_cpg()) c.point_groups().has_formal_cpg = true;
  ph::run_settings& settings = c.settings();
  // The scale search of a group starts from five times the grid size: a size.
  const double grid = misc->grid_size();
  if (!(grid > 0 && std::isfinite(grid * 5.0)))
    throw error_invalid_value(" in misc: grid_size = " + number_text(grid));
  settings.grid_size = grid * 5.0;
  settings.num_ft_point = bounded_passes(misc->num_ft_point(), "num_ft_point");
  settings.num_ft_final = bounded_passes(misc->num_ft_final(), "num_ft_final");
  settings.num_ft_final_stereo = settings.num_ft_final;
  settings.num_ft_final_max = bounded_passes(misc->num_ft_final_max(), "num_ft_final_max");

  for (std::size_t l = 0; l < lenses.size(); ++l) {
    init_lens(static_cast<int>(l));
    c.cameras().kgs_entries.resize(cameras.size());
    for (int k : lens_cameras[l]) init_camera(k, poses_flag, point_mode, min_status);
  }

  for (std::size_t g = 0; g < pgroups.size(); ++g) init_pgroup(static_cast<int>(g), point_mode);
  c.clear_pg_sets();
  check_mocap_paths();

  bool stereo_present = false;
  for (camera_cls* cam : cameras)
    if (cam->stereo->stereo_mode() == db_frame_stereo_mode::STEREO_SECONDARY)
      stereo_present = true;

  if (c.cameras().kgs_entries.empty()) {
    release_held_rays(false);  // none is held without camera entries; the weights read rays
    init_dynamic_weights();
    c.rebuild_camera_sets();
    return;
  }

  for (std::size_t k = 0; k < cameras.size(); ++k) {
    init_lens_center_offset(static_cast<int>(k));
    const db_frame_stereo_mode mode = cameras[k]->stereo->stereo_mode();
    if (mode == db_frame_stereo_mode::STEREO_PRIMARY)
      c.cameras().kgs_entries.at(k).stereo_mode =
          convert(stereo_present ? db_frame_stereo_mode::STEREO_PRIMARY
                                 : db_frame_stereo_mode::STEREO_OFF);
    else if (mode == db_frame_stereo_mode::STEREO_SECONDARY)
      init_stereo_secondary(static_cast<int>(k));
  }
  for (std::size_t k = 0; k < cameras.size(); ++k)
    c.cameras().kgs_entries.at(k).sync_mode = static_cast<int>(cameras[k]->sync->sync_mode());

  release_held_rays(false);  // every camera was released with its offsets; the weights read rays
  init_dynamic_weights();
  c.rebuild_camera_sets();
}

int core_loader::find_camera_pg() {
  for (std::size_t g = 0; g < pgroups.size(); ++g)
    if (pgroups[g]->pg_type() == db_pgroup_type::CAMERA) return static_cast<int>(g);
  return -1;
}

ph_kgsgruppe& core_loader::group_of(int k) {
  const int l = context->layout().kgs_to_kgsgruppe.at(static_cast<std::size_t>(k));
  return context->cameras().kgsgruppen.at(static_cast<std::size_t>(l));
}

ph_kgsequenz& core_loader::sequence_of(int k) {
  ph_kgsgruppe& g = group_of(k);
  auto it = g.kgs.find(k);
  if (it == g.kgs.end()) throw ph_undefined_index(k);
  return it->second;
}

void core_loader::init_dynamic_weights() {
  const std::vector<pg_entry>& groups = context->point_groups().pg_entries;
  for (std::size_t k = 0; k < context->cameras().kgs_entries.size(); ++k) {
    ph_kgsequenz& seq = sequence_of(static_cast<int>(k));
    for (std::size_t g = 0; g < seq.sbs.size() && g < groups.size(); ++g)
      for (auto& entry : seq.sbs[g].entries) wichten(entry.second, groups[g].pg);
  }
}

// ---- Lenses and cameras ------------------------------------------------------------------

void core_loader::init_lens(int l) {
  const types::lenses* ls = static_cast<const project_cls*>(project)->lenses.operator->();
  (void)ls;
  lens_cls* lens = lenses.at(static_cast<std::size_t>(l));
  const std::string where = " in lens " + std::to_string(l);
  const double w = positive(lens->film_back_width_cm(), where, "film_back_width_cm");
  const double h = positive(lens->film_back_height_cm(), where, "film_back_height_cm");
  const double f = positive(lens->focal_length_cm(), where, "focal_length_cm");
  (void)lens->film_aspect();
  positive(lens->pixel_aspect(), where, "pixel_aspect");
  // The loader's accessor was built over this tree at the start of the load; the adapter
  // copies it rather than walking the whole project again.
  auto* adapter = new m4xb_zd_ldp_adapter(accessor, f, w, h);
  context->set_kgsgruppe(l, static_cast<unsigned>(pgroups.size()), adapter, w, h, f);
}

void core_loader::init_camera(int k, int poses_flag, int point_mode, int min_status) {
  camera_cls* cam = cameras.at(static_cast<std::size_t>(k));
  constraint_info ci;
  const camera_cls* ccam = cam;
  const std::string where = " in camera " + std::to_string(k);
  const int width = ccam->image->width_px();
  const int height = ccam->image->height_px();
  positive(width, where, "width_px");
  positive(height, where, "height_px");
  const fov_cls* fov = ccam->fov.operator->();
  const double xa = finite(fov->xa(), where, "fov xa"), xb = finite(fov->xb(), where, "fov xb");
  const double ya = finite(fov->ya(), where, "fov ya"), yb = finite(fov->yb(), where, "fov yb");
  // The field of view is a window of the image from its a to its b side, at least a pixel
  // wide and high: narrower, the core drops that axis of every observation, reversed it takes
  // their mirror. The ends are named to the digit, as a window below a pixel has ends that
  // round to one number.
  const auto window = [&](double lo, double hi, int pixels, const char* a, const char* b) {
    if (!(hi > lo && std::isfinite(hi - lo) && (hi - lo) * pixels >= 1)) {
      std::ostringstream os;
      os << std::setprecision(15) << where << ": fov " << a << " = " << lo << ", " << b
         << " = " << hi;
      throw error_invalid_value(os.str());
    }
  };
  window(xa, xb, width, "xa", "xb");
  window(ya, yb, height, "ya", "yb");
  init_kgs_constraints(k, ci);
  const double weight = weight_of(cam->weight(), where);
  const int type = convert(cam->cam_type());
  context->add_kgsequenz(k, camera_frames.at(static_cast<std::size_t>(k)), type,
                         width * (xb - xa), height * (yb - ya), weight, ci);
  init_focal(k);
  const int l = camera_lens.at(static_cast<std::size_t>(k));
  require_finite_distortion(accessor, *lenses.at(static_cast<std::size_t>(l)), l, k,
                            camera_frames.at(static_cast<std::size_t>(k)));
  // Insertion, weights and fixed flags recompute a ray each time; held, every ray is computed
  // once, with its final zoom, shift, weight and flag, when the lens-centre offsets are set.
  sequence_of(k).hold_strahlen();
  init_tracks(k, point_mode);
  if (poses_flag != 0) init_frames(k, poses_flag, min_status);
}

void core_loader::init_frames(int k, int, int min_status) {
  ph_kgsequenz& seq = sequence_of(k);
  const int n = camera_frames.at(static_cast<std::size_t>(k));
  if (n == 0) return;
  for (std::size_t g = 0; g < pgroups.size(); ++g) {
    const pgroup_cls* pg = pgroups[g];
    const camera_in_pgroup_cls* e = pg->cameras_in_pgroup[k];
    if (e == nullptr) kivxml::throw_null_pointer("camera_in_pgroup");
    ph_sbsequenz& sbs = seq.sbs.at(g);
    for (int f = 0; f < n; ++f) {
      const frame_in_pgroup_cls* r = e->frames_in_pgroup[f];
      if (r == nullptr) kivxml::throw_null_pointer("frame_in_pgroup");
      const int status = static_cast<int>(r->status_in_frame());
      ph_sbuendel& b = sbs.entries.at(static_cast<std::size_t>(f)).second;
      if (status < min_status) {
        b.status = ph::UNDEFINED;
        continue;
      }
      const vec3 pos = r->position_3d();
      const mat3 orn = r->rotation_3d();
      sbs.set_defd(static_cast<unsigned long>(f), true);
      b.pos = pos;
      b.orn = orn;
      b.status = status;
    }
  }
}

void core_loader::init_kgs_constraints(int i_cam, constraint_info& info) {
  camera_cls* cam = cameras.at(static_cast<std::size_t>(i_cam));
  constraints_in_camera_cls* cons = cam->constraints_in_camera.operator->();
  position_in_constraints_cls* pos = cons->position_in_constraints.operator->();
  const bool px = pos->lock_channel_x(), py = pos->lock_channel_y(), pz = pos->lock_channel_z();
  const bool has_normal = pos->normal_3d.get() != nullptr;
  const bool has_y = pos->enforce_y_value.get() != nullptr;
  const vec3 normal = has_normal ? vec3(pos->normal_3d()) : vec3{0, 1, 0};
  const vec3 offset = has_y ? normal * pos->enforce_y_value() : vec3{0, 0, 0};
  info.pcon(convert(pos->pcon_type(), px, py, pz, has_normal, has_y), normal, offset);
  const int n = camera_frames.at(static_cast<std::size_t>(i_cam));
  if (pcon_locks_path(info.pos_kind) && find_camera_pg() >= 0) {
    // The reference path: each frame's stored position with the unlocked components 0. A
    // missing frame or a component that is not finite fails the load.
    auto& path = dynamic_cast<pntc2::pos_constraint_path_base&>(*info.pos_constraint);
    path.set_num_frames(n);
    const types::frames_in_constraints& frames = path_frames(*cons, i_cam, n);
    for (int f = 0; f < n; ++f) {
      const frame_in_constraints_cls* fc = frames.elem(f);
      if (fc == nullptr) kivxml::throw_null_pointer("frame_in_constraints");
      const vec3 r = fc->position_3d();
      path.insert_position(f, {px ? r[0] : 0.0, py ? r[1] : 0.0, pz ? r[2] : 0.0});
    }
    path.update_is_constant();
  }

  rotation_in_constraints_cls* rot = cons->rotation_in_constraints.operator->();
  const bool rx = rot->lock_channel_x(), ry = rot->lock_channel_y(), rz = rot->lock_channel_z();
  info.rcon(convert(rot->rcon_type(), rx, ry, rz));
  if (!(rx || ry || rz) || find_camera_pg() < 0) return;
  try {
    auto& path = dynamic_cast<pntc2::rot_constraint_path_base&>(*info.rot_constraint);
    path.set_num_frames(n);
    const types::frames_in_constraints& frames = path_frames(*cons, i_cam, n);
    for (int f = 0; f < n; ++f) {
      const frame_in_constraints_cls* fc = frames.elem(f);
      if (fc == nullptr) kivxml::throw_null_pointer("frame_in_constraints");
      // The channels x, y, z are the angles the, phi, psi; insert_angles takes (phi, the, psi).
      const umath::vek3d e = fc->roteuler_3d();
      constexpr double rad = 0.017453292519943295;
      path.insert_angles(f, ry ? e[1] * rad : 0.0, rx ? e[0] * rad : 0.0, rz ? e[2] * rad : 0.0);
    }
  } catch (const ph::cancelled&) {
    throw;
  } catch (const std::exception&) {
    // Missing frames or angles that are not numbers: the load fails rather than solve
    // against angles it never received.
    kiv::report_line(LOG_WARNING)
        << "ph::core_loader::init_kgs_constraints: couldn't transfer data to rotational "
           "path constraint";
    throw;
  }
}

void core_loader::init_focal(int k) {
  camera_cls* cam = cameras.at(static_cast<std::size_t>(k));
  ph_kgsgruppe& g = group_of(k);
  ph_kgsequenz* seq = &sequence_of(k);
  focal_cls* focal = cam->focal.operator->();
  const db_frame_focal_type mode = focal->focal_mode();
  const double fg = g.fl();
  const bool enabled = focal->enabled();
  if (seq->frame_type == ph_kgsequenz::sequence) {
    context->cameras().kgs_entries.at(static_cast<std::size_t>(k)).focal_enabled = enabled;
    if (enabled)
      for (auto& geo : seq->kg) geo.zoom_defd = false;
    seq->dynamic_zoom = enabled;
  }
  const std::string where = " in camera " + std::to_string(k);
  auto focal_of = [&](int f) {
    return positive(accessor.get_focal_length_cm(k, f), where + ", frame " + std::to_string(f),
                    "focal_length_cm");
  };
  double z0 = 1.0;
  if (mode == db_frame_focal_type::STATIC)
    z0 = focal_of(0) / fg;
  else if (mode == db_frame_focal_type::DYNAMIC)
    z0 = (0.5 * g.fb_w()) / std::tan(0.39269908169872414) / fg;
  seq->zoom_factor = z0;
  const int n = camera_frames.at(static_cast<std::size_t>(k));
  for (int i = 0; i < n; ++i) {
    double zi = 1.0;
    if (mode == db_frame_focal_type::DYNAMIC) zi = focal_of(i) / (z0 * fg);
    seq = &sequence_of(k);
    seq->set_zoom(i, zi);
  }
}

void core_loader::init_lens_center_offset(int k) {
  camera_cls* cam = cameras.at(static_cast<std::size_t>(k));
  const int n = camera_frames.at(static_cast<std::size_t>(k));
  ph_kgsgruppe& g = group_of(k);
  lens_center_offset_cls* lco = cam->lens_center_offset.operator->();
  lco_x_cls* lx = lco->lco_x.operator->();
  lco_y_cls* ly = lco->lco_y.operator->();
  const lens_parameter_mode_enum mode_x = lx->lens_parameter_mode();
  const lens_parameter_mode_enum mode_y = ly->lens_parameter_mode();
  lens_cls* lens = lenses.at(static_cast<std::size_t>(camera_lens.at(static_cast<std::size_t>(k))));
  const std::string where = " in camera " + std::to_string(k);
  double x = lens->lco_x_cm();
  double y = lens->lco_y_cm();
  if (mode_x == lens_parameter_mode_enum::STATIC) x = lx->value_cm();
  if (mode_y == lens_parameter_mode_enum::STATIC) y = ly->value_cm();
  offset(x, where, "lco_x_cm");
  offset(y, where, "lco_y_cm");
  // Every frame's shift first and then every ray once, frame by frame: the rays of frame f
  // depend on f's shift only, so this is what a set_shift per frame gives, without walking
  // every track once per frame. The camera's rays were held since its tracks were read; they
  // are computed here, or, when an offset fails, with the shifts they had before, the frames
  // already read keeping their new shift.
  const bool all_frames = n == sequence_of(k).n_kg();
  ph_kgsequenz& target = *g.find_or_throw(k);
  if (!all_frames) target.release_strahlen();
  std::vector<umath::vek2d> shifts;
  if (all_frames) shifts.reserve(static_cast<std::size_t>(n));
  try {
    for (int f = 0; f < n; ++f) {
      if (mode_x == lens_parameter_mode_enum::DYNAMIC)
        x = offset(accessor.get_lco_x_cm(k, f), where, "lco_x_cm");
      if (mode_y == lens_parameter_mode_enum::DYNAMIC)
        y = offset(accessor.get_lco_y_cm(k, f), where, "lco_y_cm");
      const double d = g.fl() * sequence_of(k).zoom_factor;
      if (all_frames)
        shifts.push_back(umath::vek2d{x / d, y / d});
      else
        target.set_shift(f, umath::vek2d{x / d, y / d});
    }
  } catch (...) {
    target.release_strahlen();
    for (std::size_t f = 0; f < shifts.size(); ++f) target.kg.at(f).shift = shifts[f];
    throw;
  }
  if (all_frames) {
    for (std::size_t f = 0; f < shifts.size(); ++f) target.kg.at(f).shift = shifts[f];
    target.release_strahlen();
  }
  ph_kgsequenz& s = sequence_of(k);
  if (s.zd_func)
    s.zd_func->overwrite_parameter("mrv4_pixel_aspect",
                                   (g.fb_w() / g.fb_h()) / (s.fov_width_px / s.fov_height_px));
}

// ---- Stereo ------------------------------------------------------------------------------

int core_loader::find_stereo_primary(int) {
  types::cameras* cams = project->cameras.operator->();
  for (std::size_t k = 0; k < cams->children.size(); ++k) {
    camera_cls* cam = elem_of(cams, k, "camera");
    if (cam->stereo->stereo_mode() == db_frame_stereo_mode::STEREO_PRIMARY)
      return static_cast<int>(k);
  }
  throw error_invalid_stereo_project();
}

void core_loader::init_stereo_secondary(int k) {
  const int partner = find_stereo_primary(k);
  // The calculation takes one pair: every secondary with the first primary. A secondary of
  // another primary would be placed from a camera that is not its rig's, and the job would
  // answer a figure its own data contradicts.
  const int own = own_stereo_primary(cameras, k, partner);
  if (own != partner)
    throw error_invalid_stereo_project(
        " in camera " + std::to_string(k) + ": the secondary of primary camera " +
        std::to_string(own) + "; the node pairs a secondary only with the first primary, camera " +
        std::to_string(partner) + " (one stereo pair per project)");
  // The eyes of a rig film the same frames, and the calculation takes the secondary's frames
  // by the primary's: a secondary with fewer frames than its primary is refused.
  const int frames = camera_frames.at(static_cast<std::size_t>(k));
  const int primary_frames = camera_frames.at(static_cast<std::size_t>(partner));
  if (frames < primary_frames)
    throw error_invalid_stereo_project(" in camera " + std::to_string(k) + ": frame_range gives " +
                                       std::to_string(frames) + " frames, primary camera " +
                                       std::to_string(partner) + " " +
                                       std::to_string(primary_frames));
  kgs_entry& e = context->cameras().kgs_entries.at(static_cast<std::size_t>(k));
  stereo_cls* st = cameras.at(static_cast<std::size_t>(k))->stereo.operator->();
  e.stereo_mode = MODE_SECONDARY;
  e.i_kgs_partner = partner;
  e.stereo_rotation_policy = convert(st->stereo_rotation_policy());
  e.stereo_zoom_policy = convert(st->stereo_zoom_policy());
  e.calc_interocular = false;
  ph_kgsequenz& seq = *e.kgs;
  const int n = camera_frames.at(static_cast<std::size_t>(k));
  // The offsets scale the rig's geometry, and the searches over them step from a multiple of
  // the offset down to it: each is held to what a rig can have (min_interocular_cm to
  // max_interocular_cm for the interocular, the eyes' distance along the rig's x axis with
  // the secondary to the right; at most max_stereo_shift_cm either way for the shifts). One
  // that is not positive puts the eyes in one place or the wrong way round. The refusal gives
  // the range admitted.
  const std::string where = " in camera " + std::to_string(k);
  auto checked = [](double v, const std::string& at, const char* name, bool interocular) {
    const double lowest = interocular ? min_interocular_cm : -max_stereo_shift_cm;
    const double highest = interocular ? max_interocular_cm : max_stereo_shift_cm;
    if (!(v >= lowest && v <= highest)) {
      const std::string low = number_text(lowest), high = number_text(highest);
      throw error_invalid_value(at + ": " + name + " = " + beyond_text(v, low, high) +
                                " (admitted: " + low + " to " + high + " cm)");
    }
    return v;
  };
  auto fill = [&](auto* element, double (mrv4xml::accessor::*per_frame)(std::int32_t, std::int32_t)
                                     const,
                  double ph_kgeometrie::*field, const char* name, bool interocular) {
    if (element->parameter_mode() == parameter_mode_enum::DYNAMIC) {
      for (int f = 0; f < n; ++f)
        seq.kg.at(static_cast<std::size_t>(f)).*field = checked(
            (accessor.*per_frame)(k, f), where + ", frame " + std::to_string(f), name, interocular);
    } else {
      const double v = checked(element->value_cm(), where, name, interocular);
      for (int f = 0; f < n; ++f) seq.kg.at(static_cast<std::size_t>(f)).*field = v;
    }
  };
  fill(st->interocular.operator->(), &mrv4xml::accessor::get_interocular_cm,
       &ph_kgeometrie::iocular, "interocular value_cm", true);
  fill(st->vertical_shift.operator->(), &mrv4xml::accessor::get_vertical_shift_cm,
       &ph_kgeometrie::vshift, "vertical_shift value_cm", false);
  fill(st->depth_shift.operator->(), &mrv4xml::accessor::get_depth_shift_cm,
       &ph_kgeometrie::dshift, "depth_shift value_cm", false);
}

// ---- Tracks to rays ----------------------------------------------------------------------

void core_loader::init_tracks(int i_cam, int point_mode) {
  camera_cls* cam = cameras.at(static_cast<std::size_t>(i_cam));
  bool odd_mirrors = false;
  if (sync_cls* s = cam->sync.get())
    if (s->odd_mirrors_flag.get() != nullptr) odd_mirrors = s->odd_mirrors_flag();
  sync_cls* sync = cam->sync.operator->();
  double sync_shift = 0;
  if (sync->sync_mode() != sync_mode_enum::SYNC_OFF) sync_shift = sync->timeshift();
  rolling_shutter_cls* rs = cam->rolling_shutter.operator->();
  const bool rs_enabled = rs->enabled();
  double frame_rate = 0;
  if (footage_cls* ft = cam->footage.get())
    if (ft->frame_rate.get() != nullptr) frame_rate = ft->frame_rate();
  correction_pair pair;
  const double row_span = rs_enabled ? rs->timeshift() : 0.0;
  bool correct = rs_enabled || sync_shift != 0;
  if (correct && !(frame_rate > 0)) {
    // The models divide by the frame rate: without one the positions stay as stored.
    kiv::report_line(LOG_WARNING) << "core_loader::init_tracks: camera " << i_cam
                                  << ": no frame rate, positions left uncorrected";
    correct = false;
  }
  if (correct) {
    for (rs_correction_base* m : {static_cast<rs_correction_base*>(&pair.p2),
                                  static_cast<rs_correction_base*>(&pair.p3)}) {
      m->init(1, 10000, -1, 1, 1, -1, frame_rate);
      m->set_spans(row_span, 0);
      m->time_shift = sync_shift != 0 ? sync_shift / frame_rate : 0.0;
    }
  }
  for (std::size_t g = 0; g < pgroups.size(); ++g) {
    if (!init_rays(i_cam, static_cast<int>(g), correct ? &pair : nullptr, odd_mirrors,
                   point_mode))
      init_blending(i_cam, static_cast<int>(g), point_mode);
  }
}

umath::vek2d core_loader::get_2d_pos_corrected(int i_pg, int i_p, int i_cam, int f,
                                               correction_pair& pair) const {
  const int n = camera_frames.at(static_cast<std::size_t>(i_cam));
  auto tracked = [&](int k) { return k >= 0 && k < n && track(i_pg, i_p, i_cam, k) != nullptr; };
  auto pos = [&](int k) { return get_2d_pos_fov(i_pg, i_p, i_cam, k); };
  if (tracked(f - 1) && tracked(f + 1)) {
    pair.p3.set_points(pos(f - 1), pos(f), pos(f + 1), 1);
    return pair.p3.get_corrected_pos();
  }
  if (tracked(f + 1) && tracked(f + 2)) {
    pair.p3.set_points(pos(f), pos(f + 1), pos(f + 2), 0);
    return pair.p3.get_corrected_pos();
  }
  if (tracked(f - 2) && tracked(f - 1)) {
    pair.p3.set_points(pos(f - 2), pos(f - 1), pos(f), 2);
    return pair.p3.get_corrected_pos();
  }
  if (tracked(f + 1)) {
    pair.p2.set_points(pos(f), pos(f + 1), 0);
    return pair.p2.get_corrected_pos();
  }
  if (tracked(f - 1)) {
    pair.p2.set_points(pos(f - 1), pos(f), 2);
    return pair.p2.get_corrected_pos();
  }
  return pos(f);
}

void core_loader::init_blending(int k, int i_pg, int point_mode) {
  ph_kgsgruppe& grp = group_of(k);
  auto it = grp.find_or_throw(k);
  ph_kgsequenz& seq = *it;
  const ph::track_info* presence =
      static_cast<std::size_t>(i_pg) < seq.track.size() ? &seq.track[static_cast<std::size_t>(i_pg)]
                                                        : nullptr;
  // The weights are set frame by frame, afterwards: each setting recomputes its ray, which
  // reconfigures the lens model whenever the frame changes, and the rays of a frame lie
  // together. A ray's value does not depend on the order the rays are computed in.
  for (const weight_entry& e : blending_weights(k, i_pg, point_mode, presence)) {
    progress.call();
    grp.w_stat_orig(it, i_pg, e.f, e.p, e.w);
    grp.w_stat_fixed_orig(it, i_pg, e.f, e.p, e.fixed);
  }
}

std::vector<core_loader::weight_entry> core_loader::blending_weights(
    int k, int i_pg, int point_mode, const ph::track_info* presence, std::size_t expected) {
  const int n = camera_frames.at(static_cast<std::size_t>(k));
  const edge_blending edge;
  const int n_p = num_p(i_pg);
  std::vector<weight_entry> weights;
  weights.reserve(expected);
  for (int p = 0; p < n_p; ++p) {
    point_cls* pt = points[static_cast<std::size_t>(i_pg)][static_cast<std::size_t>(p)];
    blending_cls* bl = pt->blending.operator->();
    timeline_in_blending_cls* tl = bl->timeline_in_blending.operator->();
    position_in_blending_cls* pos = bl->position_in_blending.operator->();
    const bool t_on = tl->enabled();
    const bool e_on = pos->enabled();
    const dbp_calc_type calc = pt->calc_mode();
    const weighting_mode_enum mode = pt->weighting_mode();
    const point_reliability_enum status = convert(pt->calc_status());
    const ph::track_info::track* tr = presence != nullptr ? presence->find(p) : nullptr;
    auto each_observed = [&](auto set) {
      if (tr == nullptr) return;
      for (const auto& [lo, hi] : tr->frames.intervals())
        for (int f = std::max(lo, 0); f < std::min(hi, n); ++f) set(f);
    };
    auto put = [&](int f, double w, bool fixed) { weights.push_back({f, p, w, fixed}); };
    const bool takes_part = calc == dbp_calc_type::POINT_ACTIVE &&
                            (status != BACKEND || point_mode == points_survey);
    if (!takes_part) {
      each_observed([&](int f) { put(f, 0.0, true); });
      continue;
    }
    // The point's timeline weights, for this point only: memory follows one frame range.
    timeline_blending timeline(n);
    if (t_on) {
      const int range = tl->range();
      if (tr != nullptr)
        for (const auto& [lo, hi] : tr->frames.intervals())
          timeline.intervals[p].insert_interval(lo, hi);
      blend_edges(timeline, p, range);
    }
    double bx = 0, by = 0;
    if (e_on) {
      bx = 2 * pos->x();
      by = 2 * pos->y();
    }
    if (mode == weighting_mode_enum::WEIGHTING_AUTO) {
      each_observed([&](int f) { put(f, 1.0, false); });
    } else if (mode == weighting_mode_enum::WEIGHTING_STATIC) {
      const double weight = weight_of(pt->weight(), point_text(i_pg, p));
      const std::vector<double>* tw = t_on ? &timeline.weights[p] : nullptr;
      each_observed([&](int f) {
        const double wt = tw != nullptr ? tw->at(static_cast<std::size_t>(f)) : 1.0;
        double we = 1.0;
        if (e_on) {
          const umath::vek2d xy = get_2d_pos_fov(i_pg, p, k, f);
          we = edge.weight(xy[0], xy[1], bx, by);
        }
        const double w = weight * wt * we;
        put(f, w > 0 ? w : 0.0, true);
      });
    } else if (mode == weighting_mode_enum::WEIGHTING_DYNAMIC) {
      std::vector<double> dyn(static_cast<std::size_t>(std::max(n, 0)));
      for (int f = 0; f < n; ++f)
        dyn[static_cast<std::size_t>(f)] =
            weight_of(accessor.get_weight(i_pg, p, k, f), point_text(i_pg, p), true);
      each_observed([&](int f) {
        const double w = dyn[static_cast<std::size_t>(f)];
        put(f, w > 0 ? w : 0.0, true);
      });
    }
  }
  // Frame by frame, each frame's points in the order above: a stable counting sort.
  std::vector<std::size_t> next(static_cast<std::size_t>(std::max(n, 0)) + 1, 0);
  for (const weight_entry& e : weights) ++next[static_cast<std::size_t>(e.f) + 1];
  for (std::size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
  std::vector<weight_entry> by_frame(weights.size());
  for (const weight_entry& e : weights) by_frame[next[static_cast<std::size_t>(e.f)]++] = e;
  return by_frame;
}

umath::vek2d core_loader::get_2d_pos_fov(int i_pg, int i_p, int i_cam, int f) const {
  const frame_in_point_cls* e = track(i_pg, i_p, i_cam, f);
  if (e == nullptr) kivxml::throw_null_pointer("frame_in_point");
  return e->position_2d();
}

bool core_loader::init_rays(int i_cam, int i_pg, correction_pair* correction, bool odd_mirrors,
                            int point_mode) {
  const int n_frames = camera_frames.at(static_cast<std::size_t>(i_cam));
  ph_kgsgruppe& g = group_of(i_cam);
  ph_kgsequenz& seq = sequence_of(i_cam);
  if (n_frames < 1) return false;
  check_if_cancelled();
  // The observations of this camera, frame by frame and within a frame by point, each once:
  // a stable counting sort by frame over the points in ascending order keeps every frame's
  // points ascending, with the repeats of one point side by side, the later segment's last
  // (the one the track table gives). Walking the points follows the tree's memory order.
  std::vector<observation> obs;
  const auto& group_tracks = tracks.at(static_cast<std::size_t>(i_pg));
  auto each_observation = [&](auto use) {
    for (std::size_t p = 0; p < group_tracks.size(); ++p) {
      if (static_cast<std::size_t>(i_cam) >= group_tracks[p].size()) continue;
      for (const track_segment& s : group_tracks[p][static_cast<std::size_t>(i_cam)])
        for (std::size_t m = 0; m < s.frames.size(); ++m)
          if (s.frames[m] != nullptr)
            use(s.start + static_cast<int>(m), static_cast<int>(p), s.frames[m]);
    }
  };
  std::int64_t f_min = std::numeric_limits<int>::max(), f_max = std::numeric_limits<int>::min();
  std::size_t count = 0;
  each_observation([&](int f, int, const frame_in_point_cls*) {
    f_min = std::min<std::int64_t>(f_min, f);
    f_max = std::max<std::int64_t>(f_max, f);
    ++count;
  });
  // Without correction the positions are read as the points are walked; a missing one
  // leaves them to the frame-ordered loop below, which fails where it always failed.
  bool positions_read = false;
  auto place = [&](bool read) {
    obs.clear();
    if (count != 0 && f_max - f_min < 4 * static_cast<std::int64_t>(count) + 1024) {
      std::vector<std::size_t> next(static_cast<std::size_t>(f_max - f_min) + 2, 0);
      each_observation([&](int f, int, const frame_in_point_cls*) {
        ++next[static_cast<std::size_t>(f - f_min) + 1];
      });
      for (std::size_t i = 1; i < next.size(); ++i) next[i] += next[i - 1];
      obs.resize(count);
      each_observation([&](int f, int p, const frame_in_point_cls* e) {
        obs[next[static_cast<std::size_t>(f - f_min)]++] = {
            f, p, read ? e->position_2d() : umath::vek2d{}};
      });
    } else {  // frames spread far apart: an ordinary sort
      each_observation([&](int f, int p, const frame_in_point_cls* e) {
        obs.push_back({f, p, read ? e->position_2d() : umath::vek2d{}});
      });
      std::stable_sort(obs.begin(), obs.end(), [](const observation& a, const observation& b) {
        return a.f != b.f ? a.f < b.f : a.p < b.p;
      });
    }
  };
  if (correction == nullptr) {
    try {
      place(true);
      positions_read = true;
    } catch (const kivxml::error::null_pointer&) {
    }
  }
  if (!positions_read) place(false);
  // Of the repeats of one point in one frame the last stays.
  std::size_t kept = 0;
  for (std::size_t i = 0; i < obs.size(); ++i) {
    if (i + 1 < obs.size() && obs[i].f == obs[i + 1].f && obs[i].p == obs[i + 1].p) continue;
    obs[kept++] = obs[i];
  }
  obs.resize(kept);
  const double w = g.fb_w(), h = g.fb_h(), fl = g.fl();
  int last_frame = obs.empty() ? 0 : obs.front().f;
  // Enters observation o: checks, then its track and ray record with both directions; with
  // tracked, the track holds o already.
  auto enter = [&](const observation& o, bool tracked) -> ph_strahl_eintrag& {
    const int f = o.f, p = o.p;
    if (f != last_frame) {
      check_if_cancelled();
      last_frame = f;
    }
    progress.call();
    umath::vek2d xy = positions_read       ? o.xy
                      : correction != nullptr ? get_2d_pos_corrected(i_pg, p, i_cam, f, *correction)
                                              : get_2d_pos_fov(i_pg, p, i_cam, f);
    if (!std::isfinite(xy[0]) || !std::isfinite(xy[1]))
      throw error_invalid_value(point_text(i_pg, p) + ", camera " + std::to_string(i_cam) +
                                ", frame " + std::to_string(f) + ": position_2d = " +
                                number_text(xy[0]) + " " + number_text(xy[1]));
    if (odd_mirrors) xy[0] = 1 - xy[0];
    const umath::vek3d u{w * xy[0] / 2, h * xy[1] / 2, -fl};
    ph_strahl_eintrag& r =
        tracked ? seq.u_orig_insert_tracked(i_pg, f, p, u) : seq.u_orig_insert(i_pg, f, p, u);
    r.img.dir = umath::unit(umath::vek3d{xy[0], xy[1], -1.0});
    return r;
  };
  std::vector<weight_entry> weights;
  ph::track_info presence;
  std::size_t i = 0;
  if (positions_read && weights_known_before(i_cam, i_pg, point_mode, obs, weights, presence)) {
    // The tracks are known before the rays, and each ray's weight and flag are set right
    // after the ray, while its record is in the cache; the settings and their checks are
    // those of init_blending. Should anything fail, the tracks and weights go back to what
    // entering the rays one by one, without weights, would have left.
    const auto j = static_cast<std::size_t>(i_pg);
    seq.track[j] = std::move(presence);
    auto it = g.find_or_throw(i_cam);
    int stage = 0;  // 1 entering the ray, its track entered; 2 setting its weights
    try {
      for (; i < obs.size(); ++i) {
        stage = 0;
        const observation& o = obs[i];
        if (o.f != last_frame) {
          check_if_cancelled();
          last_frame = o.f;
        }
        stage = 1;
        enter(o, true);
        stage = 2;
        const weight_entry& e = weights[i];
        progress.call();
        g.w_stat_orig(it, i_pg, e.f, e.p, e.w);
        g.w_stat_fixed_orig(it, i_pg, e.f, e.p, e.fixed);
      }
    } catch (...) {
      const std::size_t tracked = i + (stage >= 1 ? 1 : 0);
      seq.track[j] = ph::track_info();
      for (std::size_t u = 0; u < tracked; ++u) {
        ph::track_info::track& t = seq.track[j][obs[u].p];
        t.frames.insert(obs[u].f);
      }
      const strahl_rec fresh;
      for (std::size_t u = 0; u < i + (stage == 2 ? 1 : 0); ++u) {
        ph_strahl_eintrag& r = *seq.sbs[j]
                                    .entries[static_cast<std::size_t>(obs[u].f)]
                                    .second.rays.find(obs[u].p);
        r.img.w = r.u_orig.w = fresh.w;
        r.img.fixed = r.u_orig.fixed = fresh.fixed;
      }
      if (stage != 2) throw;
      // A weight failed: the remaining rays as before, then init_blending reports it.
      ++i;
      weights.clear();
    }
    if (i == obs.size() && !weights.empty()) {
      check_if_cancelled();
      return true;
    }
  }
  for (; i < obs.size(); ++i) enter(obs[i], false);
  check_if_cancelled();
  return false;
}

bool core_loader::weights_known_before(int i_cam, int i_pg, int point_mode,
                                       const std::vector<observation>& obs,
                                       std::vector<weight_entry>& weights,
                                       ph::track_info& presence) {
  // Only where entering the rays cannot fail on their positions or frames and the weights
  // cannot fail either: then computing them first changes nothing a failure leaves behind.
  ph_kgsequenz& seq = sequence_of(i_cam);
  const auto j = static_cast<std::size_t>(i_pg);
  if (obs.empty() || j >= seq.track.size() || j >= seq.sbs.size() || !seq.track[j].empty())
    return false;
  const ph_sbsequenz& s = seq.sbs[j];
  const std::size_t n_f = std::min(s.entries.size(), seq.kg.size());
  for (const auto& e : s.entries)
    if (!e.second.rays.empty()) return false;
  // The track the rays would enter, built the same way.
  for (const observation& o : obs) {
    if (o.f < 0 || static_cast<std::size_t>(o.f) >= n_f || !std::isfinite(o.xy[0]) ||
        !std::isfinite(o.xy[1]))
      return false;
    presence[o.p].frames.insert(o.f);
  }
  try {
    weights = blending_weights(i_cam, i_pg, point_mode, &presence, obs.size());
  } catch (...) {
    return false;
  }
  if (weights.size() != obs.size()) return false;
  for (std::size_t i = 0; i < obs.size(); ++i)
    if (weights[i].f != obs[i].f || weights[i].p != obs[i].p) return false;
  return true;
}

// ---- Point groups ------------------------------------------------------------------------

void core_loader::init_pgroup(int i_pg, int point_mode) {
  init_points(i_pg, point_mode);
  init_mocap(i_pg);
  init_pg_constraints(i_pg);
  init_rootframes(i_pg);
  init_post_filter_settings(i_pg);
  init_hints(i_pg);
  misc_cls* misc = project->misc.operator->();
  if (misc->task() == task_enum::TASK_CALC) return;
  pginfo& pgi = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg)).pgi;
  pgi.p_space.intersect(pntc2::symm::p_space{});
  pgi.pa_space.intersect(pntc2::symm::pa_space{});
  pgi.t_space.intersect(pntc2::symm::t_space{});
  pgi.restriction.scaling_enabled = false;
  pgi.restriction.rotation_enabled = false;
  pgi.restriction.translation_enabled = false;
}

void core_loader::init_points(int i_pg, int point_mode) {
  if (point_mode == points_survey)
    init_points_survey(i_pg);
  else if (point_mode == points_calculated)
    init_points_calculated(i_pg);
}

namespace {

// The samples of a mocap point the group holds: one per frame of the longest camera; those
// beyond it (a range narrowed below the list) are not calculated.
std::size_t held_samples(const types::frames_in_mocap& fs, int frames) {
  return std::min(fs.children.size(), static_cast<std::size_t>(std::max(frames, 0)));
}

// Calls set(position, sample) once for a plain group, or per sample of the first `frames`
// holding a position.
template <typename Set>
void for_positions(point_cls* pt, bool mocap, int frames, Set set) {
  if (!mocap) {
    const point_cls* cp = pt;
    set(cp->position_3d(), -1);
    return;
  }
  types::frames_in_mocap* fs = pt->mocap_in_point->frames_in_mocap.operator->();
  for (std::size_t s = 0; s < held_samples(*fs, frames); ++s) {
    frame_in_mocap_cls* fm = fs->elem(static_cast<int>(s));
    if (fm == nullptr || fm->position_3d.get() == nullptr) continue;
    set(fm->position_3d(), static_cast<int>(s));
  }
}

template <typename Set>
void for_samples(point_cls* pt, bool mocap, int frames, Set set) {
  if (!mocap) {
    set(-1);
    return;
  }
  types::frames_in_mocap* fs = pt->mocap_in_point->frames_in_mocap.operator->();
  for (std::size_t s = 0; s < held_samples(*fs, frames); ++s) set(static_cast<int>(s));
}

}  // namespace

void core_loader::init_points_survey(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  const bool mocap = pg->pg_type() == db_pgroup_type::MOCAP;
  const int n = num_p(i_pg);
  context->init_pg(i_pg, n, mocap);
  if (n < 1) return;
  const int frames = context->layout().num_frames_max;
  for (int i = 0; i < n; ++i) {
    point_cls* pt = points[static_cast<std::size_t>(i_pg)][static_cast<std::size_t>(i)];
    const dbp_survey_type survey = pt->survey_mode();
    const bool inf = pt->infinite_distant_flag();
    const bool allow = pt->allow_backend_triangulation();
    const dbp_calc_type calc = pt->calc_mode();
    const double weight = calc == dbp_calc_type::POINT_PASSIVE
                              ? 0.0
                              : weight_of(pt->weight(), point_text(i_pg, i));
    const int sv = static_cast<int>(survey);
    if (survey == dbp_survey_type::SURVEY_FREE) {
      for_samples(pt, mocap, frames, [&](int s) {
        if (s < 0)
          context->set_point_sample(i_pg, i, false, inf, allow, weight);
        else
          context->set_point_sample(i_pg, i, s, false, inf, allow, weight);
      });
    } else if (sv >= 1 && sv <= 3) {
      const bool fixed = sv >= 2;
      for_positions(pt, mocap, frames, [&](const umath::vek3d& pos, int s) {
        if (s < 0)
          context->set_point(i_pg, i, pos, fixed, inf, true, true, RELIABLE, allow, weight);
        else
          context->set_point(i_pg, i, s, pos, fixed, inf, true, true, RELIABLE, allow, weight);
      });
    }
  }
}

void core_loader::init_points_calculated(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  const bool mocap = pg->pg_type() == db_pgroup_type::MOCAP;
  const int n = num_p(i_pg);
  context->init_pg(i_pg, n, mocap);
  if (n < 1) return;
  const int frames = context->layout().num_frames_max;
  types::points* pts = pg->points.operator->();
  for (int i = 0; i < n; ++i) {
    point_cls* pt = pts->elem(i);
    if (pt == nullptr) kivxml::throw_null_pointer("point");
    const dbp_survey_type survey = pt->survey_mode();
    const bool inf = pt->infinite_distant_flag();
    const bool calculated = pt->is_calculated();
    const bool z_depth = pt->has_z_depth();
    const dbp_calc_status status = pt->calc_status();
    const bool allow = pt->allow_backend_triangulation();
    const dbp_calc_type calc = pt->calc_mode();
    const double weight =
        calc == dbp_calc_type::POINT_PASSIVE || status == dbp_calc_status::BACKEND
            ? 0.0
            : weight_of(pt->weight(), point_text(i_pg, i));
    const int sv = static_cast<int>(survey);
    const auto rel = static_cast<point_reliability_enum>(convert(status));
    auto set = [&](bool fixed, bool hdi, bool surveyed, point_reliability_enum r) {
      for_positions(pt, mocap, frames, [&](const umath::vek3d& pos, int s) {
        if (s < 0)
          context->set_point(i_pg, i, pos, fixed, inf, hdi, surveyed, r, allow, weight);
        else
          context->set_point(i_pg, i, s, pos, fixed, inf, hdi, surveyed, r, allow, weight);
      });
    };
    if (sv == 2 || sv == 3) {
      set(true, true, true, RELIABLE);
    } else if (survey == dbp_survey_type::SURVEY_FREE && !calculated) {
      for_samples(pt, mocap, frames, [&](int s) {
        if (s < 0)
          context->set_point_sample(i_pg, i, false, inf, allow, weight);
        else
          context->set_point_sample(i_pg, i, s, false, inf, allow, weight);
      });
    } else if (survey == dbp_survey_type::SURVEY_APPROX && !calculated) {
      set(false, true, true, RELIABLE);
    } else if (sv == 0 || sv == 1) {
      set(false, z_depth, false, rel);
    }
  }
}

void core_loader::init_mocap(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  if (pg->pg_type() != db_pgroup_type::MOCAP) return;
  pginfo& pgi = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg)).pgi;
  const pgroup_cls* cpg = pg;
  const auto* mip = cpg->mocap_in_pgroup.operator->();
  const auto* eom = mip->eom.operator->();
  pgi.eom_mode = eom->eom_mode();
  const auto* eps = eom->eom_points.operator->();
  const int n = num_p(i_pg);
  for (std::size_t j = 0; j < eps->children.size(); ++j) {
    const auto* ep = eps->elem(static_cast<int>(j));
    if (ep == nullptr) kivxml::throw_null_pointer("eom_point");
    point_cls* target = referenced(
        accessor, &mrv4xml::accessor::find_point_node, ep->dbid_point(),
        " in point group " + std::to_string(i_pg) + ", overall-motion point " + std::to_string(j),
        "dbid_point", "point");
    const int index = static_cast<const point_cls*>(target)->index();
    // The index names a point record: one outside the group is refused.
    if (index < 0 || index >= n)
      throw std::out_of_range("core_loader::init_mocap: point group " + std::to_string(i_pg) +
                              ": overall-motion point index " + std::to_string(index));
    pgi.eom_points.push_back(index);
  }
  // A mocap point is a sample per frame of the longest camera, and its settings are kept in
  // its first: without a frame there is no point to solve.
  if (n > 0 && context->layout().num_frames_max < 1)
    throw error_invalid_value(" in point group " + std::to_string(i_pg) + ": " +
                              std::to_string(n) + " mocap points, no camera with a frame");
  for (int i = 0; i < n; ++i) {
    const point_cls* pt = points[static_cast<std::size_t>(i_pg)][static_cast<std::size_t>(i)];
    const double cutoff = pt->mocap_in_point->filter_in_mocap->position_cutoff();
    pgi.get_point_filter_cutoff_mocap(i) = cutoff;
  }
}

void core_loader::check_mocap_paths() {
  const ph_context& c = *context;
  // The insertion pass alone does not filter: its mocap groups may be of any length.
  if (c.mocap_by_insertion()) return;
  for (const int g : c.layout().pg_mocap) {
    const ph::sample_span span = c.observed_span(g);
    if (span.size() <= func::fourier_max_samples) continue;
    throw error_invalid_value(" in point group " + std::to_string(g) + ": a mocap path of " +
                              std::to_string(span.size()) + " frames (frames " +
                              std::to_string(span.first) + " to " +
                              std::to_string(span.end - 1) + "), longer than the " +
                              std::to_string(func::fourier_max_samples) +
                              " frames its path filter takes");
  }
}

// ---- Point-group constraints -------------------------------------------------------------

void core_loader::init_pg_constraints(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  pg_entry& entry = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg));
  const bool debug = std::getenv("DEBUG_PNTC2_KIV") != nullptr;
  const int n = num_p(i_pg);
  // The point a constraint names: its index must name a record of the group.
  auto index_of = [&](void* id) {
    const int index = static_cast<const point_cls*>(accessor.find_point_node(id))->index();
    if (index < 0 || index >= n)
      throw std::out_of_range("core_loader::init_pg_constraints: point group " +
                              std::to_string(i_pg) + ": point index " + std::to_string(index));
    return index;
  };
  std::vector<std::unique_ptr<pntc2::constraint_base>> local;
  if (constraints_in_pgroup_cls* cons = pg->constraints_in_pgroup.get()) {
    if (types::distance_constraints* ds = cons->distance_constraints.get()) {
      for (std::size_t j = 0; j < ds->children.size(); ++j) {
        try {
          const distance_constraint_cls* d = ds->elem(static_cast<int>(j));
          if (d == nullptr) kivxml::throw_null_pointer("distance_constraint");
          const int a = index_of(d->dbid_point_1());
          const int b = index_of(d->dbid_point_2());
          auto c = std::make_unique<pntc2::constraint_distance>();
          c->debug = debug;
          c->init(positive(d->distance(), constraint_text(i_pg, "distance", j), "distance"));
          c->indices.push_back(a);
          c->indices.push_back(b);
          local.push_back(std::move(c));
        } catch (const ph::cancelled&) {
          throw;
        } catch (const error_invalid_value&) {
          throw;  // a constraint the project holds, with a distance that is none
        } catch (const std::exception&) {
          kiv::report_line(LOG_WARNING)
              << "core_loader::init_pg_constraints: warning, couldn't initialize distance "
                 "constraint.";
        }
      }
    }
    if (types::position_constraints* ps = cons->position_constraints.get()) {
      for (std::size_t j = 0; j < ps->children.size(); ++j) {
        const position_constraint_cls* pc = ps->elem(static_cast<int>(j));
        if (pc == nullptr) kivxml::throw_null_pointer("position_constraint");
        const point_cls* pt =
            referenced(accessor, &mrv4xml::accessor::find_point_node, pc->dbid_point(),
                       constraint_text(i_pg, "position", j), "dbid_point", "point");
        std::unique_ptr<pntc2::constraint_base> c;
        switch (pc->point_constraint_type()) {
          case point_constraint_type_enum::FIXED_PLANE: {
            const vec3 normal = pc->normal_3d();
            auto q = std::make_unique<pntc2::constraint_plane_fixed>();
            q->init(pt->position_3d(), normal);
            c = std::move(q);
            break;
          }
          case point_constraint_type_enum::FIXED_LINE: {
            const vec3 direction = pc->direction_3d();
            auto q = std::make_unique<pntc2::constraint_line_fixed>();
            q->init(pt->position_3d(), direction);
            c = std::move(q);
            break;
          }
          case point_constraint_type_enum::BALL: {
            const double radius =
                positive(pc->radius(), constraint_text(i_pg, "position", j), "radius");
            auto q = std::make_unique<pntc2::constraint_ball>();
            q->init(pt->position_3d(), radius);
            c = std::move(q);
            break;
          }
          default:
            break;
        }
        if (!c) continue;
        c->debug = debug;
        c->indices.push_back(index_of(pc->dbid_point()));
        local.push_back(std::move(c));
      }
    }
  }
  pntc2::conset_pgroup& set = entry.pgi.conset;
  for (const auto& c : local) set.insert(c->clone());
  delete set.mapper;
  set.mapper = new pntc_point_mapper(&entry.pgi, &entry.pg);
  for (pntc2::constraint_base* c : set.constraints) c->mapper = set.mapper;
  // Each constrained point's record names its constraint, so that a point update takes the
  // constraint's established position; of two constraints naming one point the later wins.
  for (std::size_t k = 0; k < set.constraints.size(); ++k)
    for (const int i_p : set.constraints[k]->indices)
      entry.pgi.record(i_p).pntc = static_cast<int>(k);
}

// ---- Rootframes, post-filter settings, hints -----------------------------------------------

void core_loader::init_rootframes(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  pg_entry& e = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg));
  if (pg->auto_rootframes_flag()) {
    e.auto_rootframes_flag = true;
    return;
  }
  e.auto_rootframes_flag = false;
  if (project->misc->task() != task_enum::TASK_CALC) return;
  check_rootframes(i_pg);
  const pgroup_cls* cpg = pg;
  for (int k = 0; k < 2; ++k) {
    const rootframe_cls* rf = cpg->rootframes[k];
    if (rf == nullptr) kivxml::throw_null_pointer("rootframe");
    camera_cls* cam = accessor.find_camera_node(rf->dbid_camera());
    rootframe_entry r;
    r.i_kgs = camera_index.at(cam);
    r.i_frame = rf->frame_index();
    e.rootframes[k] = r;
  }
}

void core_loader::check_rootframes(int i_pg) {
  const pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  const rootframe_cls* ra = pg->rootframes[0];
  const rootframe_cls* rb = pg->rootframes[1];
  if (ra == nullptr || rb == nullptr) kivxml::throw_null_pointer("rootframe");
  void* id_a = ra->dbid_camera();
  void* id_b = rb->dbid_camera();
  const int fa = ra->frame_index();
  const int fb = rb->frame_index();
  auto camera = [&](void* id, const char* which) {
    try {
      return camera_index.at(accessor.find_camera_node(id));
    } catch (const std::exception&) {
      throw error_rf_invalid_camera(which);
    }
  };
  const int ka = camera(id_a, " in rootframe a");
  const int kb = camera(id_b, " in rootframe b");
  if (ka == kb && fa == fb) throw error_rf_identical();
  if (fa < 0 || fa >= camera_frames.at(static_cast<std::size_t>(ka)))
    throw error_rf_invalid_frame_index(" in rootframe a");
  if (fb < 0 || fb >= camera_frames.at(static_cast<std::size_t>(kb)))
    throw error_rf_invalid_frame_index(" in rootframe b");
}

void core_loader::init_post_filter_settings(int i_pg) {
  const pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  pg_entry& e = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg));
  const post_filter_settings_cls* pf = pg->post_filter_settings.operator->();
  e.position_cutoff = pf->position_cutoff();
  e.rotation_cutoff = pf->rotation_cutoff();
  e.filter_mode = pg->pg_type() == db_pgroup_type::MOCAP ? 0 : convert(pf->filter_mode());
}

void core_loader::init_hints(int i_pg) {
  pgroup_cls* pg = pgroups.at(static_cast<std::size_t>(i_pg));
  pg_entry& e = context->point_groups().pg_entries.at(static_cast<std::size_t>(i_pg));
  hint_point_cloud_cls* h = pg->hints->hint_point_cloud.operator->();
  if (!h->enabled()) return;
  const int n = num_p(i_pg);
  // The indices name point records: one outside the group is refused.
  auto index_of = [&](void* id, const char* which) {
    const point_cls* pt =
        referenced(accessor, &mrv4xml::accessor::find_point_node, id,
                   " in point group " + std::to_string(i_pg) + ", hint point cloud",
                   std::string("dbid_point_") + which, "point");
    const int index = pt->index();
    if (index < 0 || index >= n)
      throw std::out_of_range("core_loader::init_hints: point group " + std::to_string(i_pg) +
                              ": " + which + " point index " + std::to_string(index));
    return index;
  };
  const int near = index_of(h->dbid_point_near(), "near");
  const int far = index_of(h->dbid_point_far(), "far");
  e.pgi.hint_enabled = true;
  e.pgi.hint_i_p_near = near;
  e.pgi.hint_i_p_far = far;
}

// ---- Enumeration conversions -------------------------------------------------------------

namespace {

// One table per enumeration, project value to core value; a value outside the table writes the
// message and gives 0.
template <typename From, typename To>
struct conversion {
  From from;
  To to;
};

template <typename From, typename To, std::size_t N>
const To* find_in(const conversion<From, To> (&table)[N], From v) {
  for (const conversion<From, To>& r : table)
    if (r.from == v) return &r.to;
  return nullptr;
}

template <typename From, typename To, std::size_t N>
To convert_by(const conversion<From, To> (&table)[N], From v, const char* message) {
  if (const To* to = find_in(table, v)) return *to;
  return static_cast<To>(unreachable<void>(message));
}

constexpr conversion<db_frame_stereo_mode, camera_mode_enum> stereo_modes[] = {
    {db_frame_stereo_mode::STEREO_OFF, MODE_OFF},
    {db_frame_stereo_mode::STEREO_PRIMARY, MODE_PRIMARY},
    {db_frame_stereo_mode::STEREO_SECONDARY, MODE_SECONDARY},
};
using db_zoom_policy = mrv4xml::stereo_zoom_policy_enum;
constexpr conversion<db_zoom_policy, ph::stereo_zoom_policy_enum> zoom_policies[] = {
    {db_zoom_policy::STEREO_ZOOM_IGNORE, szp_ignore},
    {db_zoom_policy::STEREO_ZOOM_COMMON, szp_common},
    {db_zoom_policy::STEREO_ZOOM_SEPARATE, szp_separate},
};
constexpr conversion<db_frame_stereo_rotation, stereo_rotation_policy_enum> rotation_policies[] = {
    {db_frame_stereo_rotation::STEREO_ROTATION_ALL, srp_xyz},
    {db_frame_stereo_rotation::STEREO_ROTATION_Y_ONLY, srp_y},
};
constexpr conversion<dbp_calc_status, point_reliability_enum> calc_statuses[] = {
    {dbp_calc_status::RELIABLE, RELIABLE},
    {dbp_calc_status::BACKEND, BACKEND},
};
// The camera sequence's frame type.
constexpr conversion<db_frame_obj_type, int> camera_types[] = {
    {db_frame_obj_type::SEQUENCE, ph_kgsequenz::sequence},
    {db_frame_obj_type::REF_FRAME, ph_kgsequenz::ref_frame},
};
constexpr conversion<dbpg_filter_mode, filter_mode_enum> filter_modes[] = {
    {dbpg_filter_mode::FILTER_OFF, filter_off},
    {dbpg_filter_mode::FILTER_FOURIER, filter_fourier},
    {dbpg_filter_mode::FILTER_BOX, filter_gauss},
    {dbpg_filter_mode::FILTER_BOX_FOURIER, filter_gauss_fourier},
};
// Without channel locks.
constexpr conversion<db_frame_rot_constr, rot_constraint_enum> rot_constraints[] = {
    {db_frame_rot_constr::RCONSTR_NONE, rcon_none},
    {db_frame_rot_constr::RCONSTR_CONST, rcon_const},
};
// Without channel locks; the kind by whether the element holds normal_3d and enforce_y_value.
struct pos_kinds {
  pos_constraint_enum no_normal, no_normal_y, normal, normal_y;
};
constexpr conversion<db_frame_pos_constr, pos_kinds> pos_constraints[] = {
    {db_frame_pos_constr::PCONSTR_NOTHING, {pcon_none, pcon_none, pcon_none, pcon_none}},
    {db_frame_pos_constr::PCONSTR_FIXED_CAM_POS,
     {pcon_point_free, pcon_point_fixed_by_plane, pcon_point_free, pcon_point_fixed_by_plane}},
    {db_frame_pos_constr::PCONSTR_PLANE,
     {pcon_plane_free, pcon_plane_free, pcon_plane_aligned, pcon_plane_fixed}},
    {db_frame_pos_constr::PCONSTR_LINE,
     {pcon_line_free, pcon_line_free, pcon_line_aligned_by_plane, pcon_line_fixed_by_plane}},
    {db_frame_pos_constr::PCONSTR_CIRCLE,
     {pcon_circle_free, pcon_circle_free, pcon_circle_aligned, pcon_circle_fixed_by_plane}},
};

}  // namespace

camera_mode_enum core_loader::convert(db_frame_stereo_mode v) {
  return convert_by(stereo_modes, v, "core_loader::convert(db_frame_stereo_mode): unreachable");
}

ph::stereo_zoom_policy_enum core_loader::convert(mrv4xml::stereo_zoom_policy_enum v) {
  return convert_by(zoom_policies, v,
                    "core_loader::convert(mrv4xml::stereo_zoom_policy_enum): unreachable");
}

stereo_rotation_policy_enum core_loader::convert(db_frame_stereo_rotation v) {
  return convert_by(rotation_policies, v,
                    "core_loader::convert(db_frame_stereo_rotation): unreachable");
}

point_reliability_enum core_loader::convert(dbp_calc_status v) {
  return convert_by(calc_statuses, v,
                    "core_loader::convert(mrv4xml::dbp_calc_status): unreachable");
}

// The same table read backwards.
dbp_calc_status core_loader::convert(point_reliability_enum v) {
  for (const auto& r : calc_statuses)
    if (r.to == v) return r.from;
  unreachable<void>("core_loader::convert(ph::point_reliability_enum): unreachable");
  return dbp_calc_status::RELIABLE;
}

int core_loader::convert(db_frame_obj_type v) {
  return convert_by(camera_types, v,
                    "core_loader::convert(mrv4xml::db_frame_obj_type): unreachable");
}

filter_mode_enum core_loader::convert(dbpg_filter_mode v) {
  return convert_by(filter_modes, v,
                    "core_loader::convert(mrv4xml::dbpg_filter_mode): unreachable");
}

rot_constraint_enum core_loader::convert(db_frame_rot_constr v, bool lx, bool ly, bool lz) {
  if (lx || ly || lz) return rcon_locked(lx, ly, lz);
  return convert_by(
      rot_constraints, v,
      "core_loader::convert(mrv4xml::db_frame_rot_constr,bool,bool,bool): unreachable");
}

pos_constraint_enum core_loader::convert(db_frame_pos_constr v, bool lx, bool ly, bool lz,
                                         bool has_normal, bool has_enforce_y) {
  if (lx || ly || lz) return pcon_locked(lx, ly, lz);
  if (const pos_kinds* k = find_in(pos_constraints, v)) {
    if (!has_normal) return has_enforce_y ? k->no_normal_y : k->no_normal;
    return has_enforce_y ? k->normal_y : k->normal;
  }
  return static_cast<pos_constraint_enum>(unreachable<void>(
      "core_loader::convert(mrv4xml::db_frame_pos_constr,bool,bool,bool): unreachable"));
}

// ---- Listing -----------------------------------------------------------------------------

std::ostream& core_loader::dump_track_table(std::ostream& os) const {
  for (std::size_t c = 0; c < cameras.size(); ++c) {
    os << "i_cam: " << c << "\n";
    for (std::size_t g = 0; g < tracks.size(); ++g) {
      os << "i_pg: " << g << "\n";
      for (std::size_t p = 0; p < tracks[g].size(); ++p) {
        if (c < tracks[g][p].size())
          for (int f = 0; f < camera_frames[c]; ++f)
            os << (track(static_cast<int>(g), static_cast<int>(p), static_cast<int>(c), f)
                       ? '*'
                       : '.');
        os << "\n";
      }
      os << "\n";
    }
  }
  return os;
}

std::uint64_t core_loader::point_record_bytes(const project_cls& project) {
  std::uint64_t frames = 0, points = 0;
  if (const auto* cams = project.cameras.get())
    for (const auto& c : cams->children) {
      const auto* cam = kivxml::node_cast<camera_cls>(c.get());
      const auto* r = cam != nullptr ? cam->frame_range.get() : nullptr;
      if (r == nullptr || r->a.get() == nullptr || r->b.get() == nullptr) continue;
      const long long n = static_cast<long long>(r->b()) - static_cast<long long>(r->a()) + 1;
      if (n > 0 && n <= max_frames) frames = std::max(frames, static_cast<std::uint64_t>(n));
    }
  if (const auto* groups = project.pgroups.get())
    for (const auto& g : groups->children) {
      const auto* pg = kivxml::node_cast<pgroup_cls>(g.get());
      if (pg != nullptr && pg->pg_type() == db_pgroup_type::MOCAP && pg->points.get() != nullptr)
        points += pg->points.get()->children.size();
    }
  // At most max_frames frames and fewer points than the project has bytes: no overflow.
  return frames * points * sizeof(pinfo);
}

}  // namespace ph
