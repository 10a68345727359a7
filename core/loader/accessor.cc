/*
 * Builds lookup tables over a project tree and answers per-frame questions from them. init() has
 * to run first: it fills maps from ids to nodes, and entries addressed by position that hold the
 * curves and surfaces of cameras, points and lenses. The find methods go through the maps and
 * throw on an unknown id. The getters take positions, read the mode from the tree at call time and
 * return the lens value, the fixed value or the curve at the frame's abscissa. Maps and project
 * are plain pointers into the tree, so after nodes are added or removed init() has to run again.
 */
#include "core/loader/accessor.h"

#include <iterator>
#include <string>
#include <utility>

#include "util/kiv_report.h"

namespace mrv4xml {

namespace {

// Enters every element of container `c` under its id leaf `Id` into `map`; later ids win.
template <typename Map, typename C, typename Get>
void enter_all(Map& map, C* c, Get id_of) {
  // An absent section counts as empty, so callers can pass the container pointer untested.
  if (c == nullptr) return;
  for (std::size_t i = 0; i < c->children.size(); ++i) {
    auto* e = c->elem(static_cast<int>(i));
    if (e == nullptr) continue;
    map[id_of(e)] = e;
  }
}

// Runs `step`, turning the library's missing-element error into the accessor's own with the
// step's suffix.
template <typename F>
void as_accessor_error(const char* what, F step) {
  // Only the library's null_pointer is translated; other exceptions pass through unchanged. The
  // step's name shows at which level of the tree an id was missing, as in "... in
  // accessor::init(), camera".
  try {
    step();
  } catch (const kivxml::error::null_pointer& e) {
    throw error::null_pointer(std::string(e.what()) + " in accessor::init(), " + what);
  }
}

template <typename T>
T* find_in(const accessor::id_map<T>& map, void* id, const char* what) {
  auto it = map.find(id);
  // The callers' texts end in an open parenthesis, which is closed here after the id.
  if (it == map.end()) throw error::object_not_found() << what << id << ")";
  return it->second;
}

}  // namespace

bool cond_is_vertices_node::operator()(const kivxml::node* n) const {
  return kivxml::node_cast<const types::vertices>(n) != nullptr;
}
bool cond_is_curve_node::operator()(const kivxml::node* n) const {
  return kivxml::node_cast<const curve_cls>(n) != nullptr;
}

accessor::~accessor() = default;

// Clears all state before looking at p, so init(nullptr) throws but leaves an empty accessor
// instead of one that still points into the previous project. The maps come first and the
// position-based entries after them. An exception on the way leaves the accessor partly filled, so
// it should not be used until a later init() succeeds.
void accessor::init(project_cls* p) {
  project = p;
  camera_map.clear();
  pgroup_map.clear();
  point_map.clear();
  lens_map.clear();
  distance_constraint_map.clear();
  position_constraint_map.clear();
  vertex_map.clear();
  curve_map.clear();
  obj_model_map.clear();
  pgroup_entries.clear();
  camera_entries.clear();
  lens_entries.clear();
  sync_primary_camera = nullptr;
  if (p == nullptr) throw error::null_pointer() << " project";

  // Each of the three sections may be null and is tested before use below.
  types::cameras* cameras = p->cameras.get();
  types::pgroups* pgroups = p->pgroups.get();
  types::lenses* lenses = p->lenses.get();

  as_accessor_error("camera", [&] {
    enter_all(camera_map, cameras, [](camera_cls* c) { return c->dbid(); });
  });
  if (pgroups != nullptr) {
    for (std::size_t g = 0; g < pgroups->children.size(); ++g) {
      pgroup_cls* pg = pgroups->elem(static_cast<int>(g));
      if (pg == nullptr) continue;
      // Group and points are wrapped separately so that the error names the level that failed.
      // Constraints and object models run outside the wrapper, so a missing id there reaches the
      // caller as the library's own error.
      as_accessor_error("pgroup", [&] { pgroup_map[pg->dbid()] = pg; });
      as_accessor_error("point", [&] {
        enter_all(point_map, pg->points.get(), [](point_cls* c) { return c->dbid(); });
      });
      if (constraints_in_pgroup_cls* cons = pg->constraints_in_pgroup.get()) {
        enter_all(distance_constraint_map, cons->distance_constraints.get(),
                  [](distance_constraint_cls* c) { return c->dbid(); });
        // Keyed by the id of the constrained point, not by an id of the constraint; of two
        // constraints on one point the later one stays.
        enter_all(position_constraint_map, cons->position_constraints.get(),
                  [](position_constraint_cls* c) { return c->dbid_point(); });
      }
      enter_all(obj_model_map, pg->obj_models.get(), [](obj_model_cls* c) { return c->dbid(); });
    }
  }
  as_accessor_error("lens", [&] {
    enter_all(lens_map, lenses, [](lens_cls* c) { return c->dbid(); });
  });

  // Point entries, with the weighting curves of dynamically weighted points.
  const std::size_t n_cameras = cameras != nullptr ? cameras->children.size() : 0;
  if (pgroups != nullptr) {
    // Sized by the number of children, null elements included, so that an entry's index equals the
    // element's position in the tree. get_weight() uses the same index for both.
    pgroup_entries.resize(pgroups->children.size());
    for (std::size_t g = 0; g < pgroups->children.size(); ++g) {
      pgroup_cls* pg = pgroups->elem(static_cast<int>(g));
      if (pg == nullptr || pg->points.get() == nullptr) continue;
      types::points* points = pg->points.get();
      pgroup_entries[g].points.resize(points->children.size());
      for (std::size_t i = 0; i < points->children.size(); ++i) {
        point_cls* pt = points->elem(static_cast<int>(i));
        auto& entry = pgroup_entries[g].points[i];
        if (cameras == nullptr) continue;
        // Done for points of any weighting mode, so a valid camera index finds an entry even where
        // no curve was retrieved.
        entry.cameras.resize(n_cameras);
        if (pt == nullptr || pt->weighting_mode.get() == nullptr ||
            pt->weighting_mode() != weighting_mode_enum::WEIGHTING_DYNAMIC)
          continue;
        for (std::size_t k = 0; k < n_cameras; ++k) {
          // Cameras in a point are matched to the project's cameras by position, not by id. A
          // dynamically weighted point therefore needs one for every project camera, and a missing
          // one ends init() with an error.
          camera_in_point_cls* cip = pt->cameras_in_point[static_cast<int>(k)];
          if (cip == nullptr) kivxml::throw_null_pointer("camera_in_point");
          // Without a curve the weight curve stays empty and evaluates to 0.
          if (const curve_cls* c = cip->weighting_in_point->curve.get())
            entry.cameras[k].weight_curve.retrieve(c);
        }
      }
    }
  }

  // Camera entries: the per-frame curves and the first frame number.
  if (cameras != nullptr) {
    camera_entries.resize(n_cameras);
    for (std::size_t k = 0; k < n_cameras; ++k) {
      camera_cls* cam = cameras->elem(static_cast<int>(k));
      if (cam == nullptr) continue;
      camera_entry& e = camera_entries[k];
      // Takes a null element or one without a curve and then leaves the target as it was built, so
      // optional parameters need no test at the call.
      auto fill = [](curve& to, auto* element) {
        if (element != nullptr && element->curve.get() != nullptr) to.retrieve(element->curve.get());
      };
      fill(e.focal_length, cam->focal.operator->());
      fill(e.focus_distance, cam->focus.operator->());
      stereo_cls* st = cam->stereo.operator->();
      fill(e.interocular, st->interocular.get());
      fill(e.vertical_shift, st->vertical_shift.get());
      fill(e.depth_shift, st->depth_shift.get());
      if (lens_center_offset_cls* lco = cam->lens_center_offset.get()) {
        fill(e.lco_x, lco->lco_x.get());
        fill(e.lco_y, lco->lco_y.get());
      }
      // Curves are keyed by frame number while callers count frames from 0, and first_frame is the
      // difference. A sequence whose range starts at 1001 gets 1001, a sequence without a range
      // gets 1, and other camera types get 0.
      if (cam->cam_type() == db_frame_obj_type::SEQUENCE)
        e.first_frame = cam->frame_range.get() != nullptr ? cam->frame_range.get()->a() : 1;
      else
        e.first_frame = 0;
    }
  }

  // Lens entries: the curves and surfaces of the adjustable distortion parameters.
  if (lenses != nullptr) {
    lens_entries.resize(lenses->children.size());
    for (std::size_t l = 0; l < lenses->children.size(); ++l) {
      lens_cls* lens = lenses->elem(static_cast<int>(l));
      if (lens == nullptr) continue;
      types::ld_pars* pars = lens->lens_distortion_model->ld_pars.operator->();
      const std::size_t n = pars->children.size();
      lens_entry& e = lens_entries[l];
      // Both lists get one slot per parameter, so a parameter index is valid in either. Parameters
      // that are not adjustable doubles keep empty slots.
      e.curves.resize(n);
      e.surfaces.resize(n);
      for (std::size_t j = 0; j < n; ++j) {
        ld_par_cls* par = pars->elem(static_cast<int>(j));
        if (par == nullptr) continue;
        if (par->ld_par_type() != mrv4_ldp_ptype::ADJUSTABLE_DOUBLE) continue;
        if (par->curve.get() != nullptr) e.curves[j].retrieve(par->curve.get());
        if (par->surface.get() != nullptr) e.surfaces[j].retrieve(par->surface.get());
      }
    }
  }

  // Vertices and curves anywhere in the tree, by their ids; those without id are left out.
  // Later ids win in both maps, as in tree order.
  visit_vertices_and_curves(
      p, [this](vertex_cls* v) { vertex_map[v->dbid()] = v; },
      [this](curve_cls* c) { curve_map[c->dbid()] = c; });

  // Here the first match in tree order wins, unlike in the maps. The pointer stays null when no
  // camera is the sync primary.
  if (cameras != nullptr) {
    for (std::size_t k = 0; k < n_cameras; ++k) {
      camera_cls* cam = cameras->elem(static_cast<int>(k));
      if (cam == nullptr || cam->sync.get() == nullptr) continue;
      if (cam->sync.get()->sync_mode() == sync_mode_enum::SYNC_PRIMARY) {
        sync_primary_camera = cam;
        break;
      }
    }
  }
}

// Copies member by member, so a member added to the class has to be added here as well. The node
// pointers are copied as they are: both accessors then refer to the same project tree, and neither
// owns it.
void accessor::assign(const accessor& o) {
  project = o.project;
  pgroup_entries = o.pgroup_entries;
  camera_entries = o.camera_entries;
  lens_entries = o.lens_entries;
  camera_map = o.camera_map;
  pgroup_map = o.pgroup_map;
  point_map = o.point_map;
  lens_map = o.lens_map;
  distance_constraint_map = o.distance_constraint_map;
  position_constraint_map = o.position_constraint_map;
  vertex_map = o.vertex_map;
  curve_map = o.curve_map;
  obj_model_map = o.obj_model_map;
  sync_primary_camera = o.sync_primary_camera;
}

// Like the other find methods, throws object_not_found for an id that init() did not enter, so the
// result needs no null test for unknown ids.
camera_cls* accessor::find_camera_node(void* id) const {
  return find_in(camera_map, id, " accessor::find_camera_node(");
}
pgroup_cls* accessor::find_pgroup_node(void* id) const {
  return find_in(pgroup_map, id, " accessor::find_pgroup_node(");
}
point_cls* accessor::find_point_node(void* id) const {
  return find_in(point_map, id, " accessor::find_point_node(");
}
lens_cls* accessor::find_lens_node(void* id) const {
  return find_in(lens_map, id, " accessor::find_lens_node(");
}
curve_cls* accessor::find_curve_node(void* id) const {
  return find_in(curve_map, id, " accessor::find_curve_node(");
}
vertex_cls* accessor::find_vertex_node(void* id) const {
  return find_in(vertex_map, id, " accessor::find_vertex_node(");
}
obj_model_cls* accessor::find_obj_model_node(void* id) const {
  return find_in(obj_model_map, id, " accessor::find_obj_model_node(");
}

// Tries three relations in turn, each time walking from n itself up to the root: an enclosing
// camera, then the camera named by an enclosing camera_in_point, then the sync primary camera for
// a mocap_in_point. A relation further down the list counts only if the earlier ones match nowhere
// on the path.
camera_cls* accessor::find_camera_for_node(kivxml::node* n) const {
  if (n == nullptr) return nullptr;
  for (kivxml::node* k = n; k != nullptr; k = k->parent)
    if (auto* cam = kivxml::node_cast<camera_cls>(k)) return cam;
  for (kivxml::node* k = n; k != nullptr; k = k->parent) {
    if (auto* cip = kivxml::node_cast<camera_in_point_cls>(k)) {
      void* id = std::as_const(*cip).dbid_camera();
      try {
        // An id without a camera is an ordinary outcome here and becomes null, so the caller has
        // one result to test instead of an exception to catch.
        return find_camera_node(id);
      } catch (const error::object_not_found&) {
        return nullptr;
      }
    }
  }
  // Null as well if init() found no sync primary camera.
  for (kivxml::node* k = n; k != nullptr; k = k->parent)
    if (kivxml::node_cast<mocap_in_point_cls>(k) != nullptr) return sync_primary_camera;
  return nullptr;
}

// All arguments are positions, not ids. The mode and the static weight are read from the tree at
// each call, but dynamic weights come from the curves that init() retrieved. A point switched to
// dynamic after init() therefore has an empty curve and yields 0 until init() runs again.
double accessor::get_weight(std::int32_t g, std::int32_t p, std::int32_t c,
                            std::int32_t f) const {
  const project_cls* pr = project;
  if (pr == nullptr) throw error::null_pointer() << " project";
  const pgroup_cls* pg = pr->pgroups[g];
  if (pg == nullptr) kivxml::throw_null_pointer("pgroup");
  const point_cls* pt = pg->points[p];
  if (pt == nullptr) kivxml::throw_null_pointer("point");
  switch (pt->weighting_mode()) {
    case weighting_mode_enum::WEIGHTING_STATIC:
      return pt->weight();
    case weighting_mode_enum::WEIGHTING_DYNAMIC:
      // The at() calls throw std::out_of_range for a bad index.
      return pgroup_entries.at(g).points.at(p).cameras.at(c).weight_curve.evaluate(
          abscissa(c, f));
    case weighting_mode_enum::WEIGHTING_AUTO:
      // An automatic weight is not stored per frame, so asking for it is a caller's mistake; it is
      // logged and answered with 0.
      kiv::report_line(LOG_ERR)
          << "mrv4xml::accessor::get_weight, implementation error: method was invoked "
             "for point with weighting mode DBP_WEIGHTING_AUTO.";
      return 0.0;
  }
  return 0.0;
}

// Common entry check of the getters that read the tree: it turns a missing project or camera into
// an exception, so they can dereference the result.
camera_cls* accessor::camera_at(std::int32_t c) const {
  if (project == nullptr) throw error::null_pointer() << " project";
  camera_cls* cam = project->cameras[c];
  if (cam == nullptr) kivxml::throw_null_pointer("camera");
  return cam;
}

// Reads the lens id at each call, so a camera assigned to another known lens is followed without a
// new init(). Throws object_not_found if the id is not in lens_map.
lens_cls* accessor::lens_of(camera_cls* cam) const {
  return find_lens_node(std::as_const(*cam).dbid_lens());
}

// Turns a frame index counted from 0 into the curve's frame number: with first_frame 1001, index 4
// is evaluated at 1005.
double accessor::abscissa(std::int32_t c, std::int32_t f) const {
  return static_cast<double>(camera_entries.at(c).first_frame + f);
}

// The mode picks one of three sources: the camera's lens, the fixed value in the camera, or the
// curve from init() at the frame's abscissa. f matters only for the curve, and the lens is looked
// up only for FROM_LENS, so a camera without a valid lens works in the other modes. The focus
// distance and lens centre getters follow the same scheme.
double accessor::get_focal_length_cm(std::int32_t c, std::int32_t f) {
  camera_cls* cam = camera_at(c);
  const focal_cls* e = cam->focal.operator->();
  switch (e->focal_mode()) {
    case db_frame_focal_type::FROM_LENS:
      return std::as_const(*lens_of(cam)).focal_length_cm();
    case db_frame_focal_type::STATIC:
      return e->value_cm();
    case db_frame_focal_type::DYNAMIC:
      return camera_entries.at(c).focal_length.evaluate(abscissa(c, f));
  }
  // Reached only for a mode value outside the three cases.
  return 0.0;
}

double accessor::get_focus_distance_cm(std::int32_t c, std::int32_t f) {
  camera_cls* cam = camera_at(c);
  const focus_cls* e = cam->focus.operator->();
  switch (e->focus_mode()) {
    case db_frame_focus_type::FROM_LENS:
      return std::as_const(*lens_of(cam)).focus_distance_cm();
    case db_frame_focus_type::STATIC:
      return e->value_cm();
    case db_frame_focus_type::DYNAMIC:
      return camera_entries.at(c).focus_distance.evaluate(abscissa(c, f));
  }
  return 0.0;
}

double accessor::get_lco_x_cm(std::int32_t c, std::int32_t f) {
  camera_cls* cam = camera_at(c);
  // The mode belongs to this offset alone; x and y can take their values from different sources.
  const lco_x_cls* e = cam->lens_center_offset->lco_x.operator->();
  switch (e->lens_parameter_mode()) {
    case lens_parameter_mode_enum::FROM_LENS:
      return std::as_const(*lens_of(cam)).lco_x_cm();
    case lens_parameter_mode_enum::STATIC:
      return e->value_cm();
    case lens_parameter_mode_enum::DYNAMIC:
      return camera_entries.at(c).lco_x.evaluate(abscissa(c, f));
  }
  return 0.0;
}

double accessor::get_lco_y_cm(std::int32_t c, std::int32_t f) {
  camera_cls* cam = camera_at(c);
  const lco_y_cls* e = cam->lens_center_offset->lco_y.operator->();
  switch (e->lens_parameter_mode()) {
    case lens_parameter_mode_enum::FROM_LENS:
      return std::as_const(*lens_of(cam)).lco_y_cm();
    case lens_parameter_mode_enum::STATIC:
      return e->value_cm();
    case lens_parameter_mode_enum::DYNAMIC:
      return camera_entries.at(c).lco_y.evaluate(abscissa(c, f));
  }
  return 0.0;
}

// The three stereo getters consult no mode and do not touch the tree: the value comes from the
// curve that init() retrieved.
double accessor::get_interocular_cm(std::int32_t c, std::int32_t f) const {
  return camera_entries.at(c).interocular.evaluate(abscissa(c, f));
}
double accessor::get_vertical_shift_cm(std::int32_t c, std::int32_t f) const {
  return camera_entries.at(c).vertical_shift.evaluate(abscissa(c, f));
}
double accessor::get_depth_shift_cm(std::int32_t c, std::int32_t f) const {
  return camera_entries.at(c).depth_shift.evaluate(abscissa(c, f));
}

// x goes to the curve unchanged, without the frame offset of abscissa(), so the caller must pass
// it in the curve's own units. A negative index becomes a huge unsigned one and throws
// std::out_of_range like one past the end.
double accessor::eval_ld_par_curve(int lens, int par, double x) const {
  return lens_entries.at(lens).curves.at(par).evaluate(x);
}

// The reference points into lens_entries and ends with the next init() or assign(), so it should
// not be kept across them.
surface& accessor::ld_par_surface(int lens, int par) {
  return lens_entries.at(lens).surfaces.at(par);
}

}  // namespace mrv4xml
