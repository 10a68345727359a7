/*
 * Turns a truth scene into a project tree by filling nodes tag by tag, writes such a tree as
 * binary or XML, and reads either form back. make_project fills misc and the lens first, then one
 * camera per scene camera, then the point groups with their points, tracks and plane constraints.
 * The parts refer to each other by the computed ids of the header, so none has to look up a node
 * built by another. The schema must be registered before a node is made; project_bytes and
 * read_project see to that themselves, make_project leaves it to its caller.
 */
#include "core/scene/project_writer.h"

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/reader.h"

namespace ph::scene {

namespace {

using kivxml::node;

// Members and container elements by tag, as the XML reader creates them.
node* at(node* parent, const char* tag) { return parent->gen(tag); }
// T is deduced from the argument, so the callers wrap literals in std::string; a bare literal
// would arrive as a char array.
template <typename T>
void put(node* parent, const char* tag, const T& value) {
  parent->gen(tag)->set(value);
}
// Enumerations by their value name.
void put_name(node* parent, const char* tag, const char* value) {
  parent->gen(tag)->pcdata(value);
}

void add_misc(node* project, const truth_scene& s) {
  node* m = at(project, "misc");
  put_name(m, "task", "TASK_CALC");
  // The constrained scenes keep their size: the normalised group starts near it, within the
  // scale search's 0.5 to 50 times.
  bool constrained = s.opt.planes != planes::none;
  // One camera with a locked world axis is enough to choose the constrained grid size. A rotation
  // lock alone does not count.
  for (int k = 0; k < s.opt.num_cameras(); ++k) constrained |= s.opt.camera(k).lock.locked();
  put(m, "grid_size", constrained ? kConstrainedGridSize : 1.0);
  put(m, "has_formal_cpg", false);
  put(m, "num_ft_point", 3);
  put(m, "num_ft_final", 20);
  put(m, "num_ft_final_max", 100);
  put(m, "reduce_dev_peaks", false);
  put(m, "request_dev_per_frame", true);
}

void add_lens(node* project) {
  node* l = at(at(project, "lenses"), "lens");
  put(l, "dbid", lens_id());
  put(l, "name", std::string("lens"));
  put(l, "index", 0);
  put(l, "film_back_width_cm", kFilmBackWidthCm);
  put(l, "film_back_height_cm", kFilmBackHeightCm);
  put(l, "focal_length_cm", kFocalLengthCm);
  put(l, "focus_distance_cm", kArcRadiusCm);
  put(l, "film_aspect", kFilmBackWidthCm / kFilmBackHeightCm);
  put(l, "pixel_aspect", 1.0);
  put(l, "lco_x_cm", 0.0);
  put(l, "lco_y_cm", 0.0);
  put_name(l, "dynamic_distortion_mode", "DISTORTION_STATIC");
  node* model = at(l, "lens_distortion_model");
  put(model, "name", std::string(kLensModel));
  at(model, "pars");
}

// The camera's rotation constraint: none, the constant kind, or the locked channels.
void add_rotation_constraint(node* cons, const camera_setup& c) {
  const rotation_constraint& rc = c.rotation;
  node* rot = at(cons, "rotation");
  // The lock is tested first, so it wins over the constant flag when both are set. The three
  // channel flags below are written for every type.
  put_name(rot, "type",
           rc.locked() ? "RCONSTR_LOCK_CHANNELS" : rc.constant ? "RCONSTR_CONST" : "RCONSTR_NONE");
  put(rot, "lock_channel_x", rc.x);
  put(rot, "lock_channel_y", rc.y);
  put(rot, "lock_channel_z", rc.z);
}

// With a locked rotation or position, one constraint frame per frame: the truth's centre and
// its Euler angles (degrees; x the, y phi, z psi).
void add_constraint_frames(node* cons, const truth_scene& s, int k, const camera_setup& c) {
  // Either lock writes both leaves of each frame: a camera with only its rotation locked still
  // carries its centres, and one with only its position locked still carries its angles.
  if (!c.rotation.locked() && !c.lock.locked()) return;
  node* frames = at(cons, "frames");
  for (const pose& p : s.poses[static_cast<std::size_t>(k)]) {
    node* f = at(frames, "frame");
    put(f, "position_3d", p.c);
    // euler_degrees returns the angle about y first, then x, then z, so the first two change
    // places: {30, 10, 5} is written as x 10, y 30, z 5.
    const umath::vek3d e = euler_degrees(p);
    put(f, "roteuler_3d", umath::vek3d{e[1], e[0], e[2]});
  }
}

// The camera's position constraint: its type, the normal and the enforced value when the
// options give them, and the locked world axes.
void add_position_constraint(node* cons, const truth_scene& s, int k, const camera_setup& c) {
  // The constraint kind belongs to the whole scene, while the lock comes from the single camera's
  // setup; the type below is settled from both.
  const position_constraint& pc = s.opt.position;
  node* pos = at(cons, "position");
  const char* type = "PCONSTR_NOTHING";
  for (const position_name& n : position_names)
    if (n.kind == pc.kind) type = n.type;
  // Locked world axes hold the centres on the truth's; a tripod, and the first eye of a nodal
  // pair, hold their one centre without an explicit constraint option.
  const position_lock& pl = c.lock;
  const bool nodal = s.opt.kind == scene_kind::nodal_stereo && k == 0;
  // The order gives the precedence: a lock replaces the type found in the table, and the implied
  // fixed centre is used only where the options name no kind.
  if (pl.locked())
    type = "PCONSTR_LOCK_CHANNELS";
  else if (pc.kind == position_kind::none && (c.path == camera_path::tripod || nodal))
    type = "PCONSTR_FIXED_CAM_POS";
  put_name(pos, "type", type);
  // The normal and the enforced value depend on the options' kind and not on the final type, so
  // they are written even where a lock has replaced that type.
  if (pc.kind != position_kind::none && pc.has_normal) put(pos, "normal_3d", pc.normal);
  if (pc.kind != position_kind::none && pc.has_enforce_y) put(pos, "enforce_y_value", pc.enforce_y);
  put(pos, "lock_channel_x", pl.x);
  put(pos, "lock_channel_y", pl.y);
  put(pos, "lock_channel_z", pl.z);
}

// A stereo primary, or its secondary with STATIC offsets (interocular, vertical shift, depth
// shift), turning about y only and ignoring the zoom.
void add_stereo(node* c, const truth_scene& s, int k) {
  node* st = at(c, "stereo");
  // A camera outside any pair gets the mode and nothing more; so does a primary below. The offsets
  // and policies are written for the secondary alone, which is the eye placed relative to the
  // other.
  if (!s.opt.primary(k) && !s.opt.secondary(k)) {
    put_name(st, "mode", "STEREO_OFF");
    return;
  }
  if (!s.opt.secondary(k)) {
    put_name(st, "mode", "STEREO_PRIMARY");
    return;
  }
  put_name(st, "mode", "STEREO_SECONDARY");
  const struct {
    const char* tag;
    double value;
  } offsets[] = {{"interocular", s.opt.interocular_cm},
                 {"vertical_shift", s.opt.vertical_shift_cm},
                 {"depth_shift", s.opt.depth_shift_cm}};
  for (const auto& o : offsets) {
    node* e = at(st, o.tag);
    put_name(e, "mode", "STATIC");
    put(e, "value_cm", o.value);
  }
  // stereo_secondary turns the second eye about the primary's own y axis and no other, so this
  // policy agrees with the truth.
  put_name(st, "stereo_rotation_policy", "STEREO_ROTATION_Y_ONLY");
  // A nodal pair solves its zoom: both eyes take the mean of their estimates.
  put_name(st, "stereo_zoom_policy", s.opt.kind == scene_kind::nodal_stereo
                                         ? "STEREO_ZOOM_COMMON"
                                         : "STEREO_ZOOM_IGNORE");
}

void add_camera(node* cameras, const truth_scene& s, int k) {
  const int frames = s.opt.frames;
  const camera_setup setup = s.opt.camera(k);
  node* c = at(cameras, "camera");
  put(c, "dbid", camera_id(k));
  put(c, "name", "camera" + std::to_string(k));
  put(c, "index", k);
  put(c, "dbid_lens", lens_id());
  put_name(c, "type", "SEQUENCE");
  put(c, "weight", 1.0);
  node* range = at(c, "frame_range");
  put(range, "enabled", true);
  // The range counts frames from 1 and includes both ends, while a segment's start_index counts
  // from 0: in a take of 24 frames the range is 1 to 24 and a full track starts at 0.
  put(range, "a", 1);
  put(range, "b", frames);
  node* image = at(c, "image");
  put(image, "width_px", kWidthPx);
  put(image, "height_px", kHeightPx);
  node* fov = at(c, "fov");
  put(fov, "xa", 0.0);
  put(fov, "xb", 1.0);
  put(fov, "ya", 0.0);
  put(fov, "yb", 1.0);
  node* focal = at(c, "focal");
  put_name(focal, "mode", "FROM_LENS");
  // Only the flag goes out. The truth's zoom factors are written nowhere in the tree, and the lens
  // holds the focal length for zoom 1.
  put(focal, "enabled", setup.zoom || s.opt.kind == scene_kind::nodal_stereo);
  put_name(at(c, "focus"), "mode", "FROM_LENS");
  node* lco = at(c, "lens_center_offset");
  put_name(at(lco, "lco_x"), "mode", "FROM_LENS");
  put_name(at(lco, "lco_y"), "mode", "FROM_LENS");
  // Indexed by the value of sync_role, so the names must stay in the order of its enumerators.
  const char* sync_modes[] = {"SYNC_OFF", "SYNC_PRIMARY", "SYNC_SECONDARY"};
  node* sync = at(c, "sync");
  put_name(sync, "mode", sync_modes[static_cast<int>(s.opt.sync(k))]);
  if (s.opt.sync(k) != sync_role::off) {
    // Taken at the same moments as the primary, unmirrored.
    put(sync, "timeshift", 0.0);
    put(sync, "odd_mirrors_flag", false);
  }
  put(at(c, "rolling_shutter"), "enabled", false);
  add_stereo(c, s, k);
  node* cons = at(c, "constraints");
  add_position_constraint(cons, s, k, setup);
  add_rotation_constraint(cons, setup);
  add_constraint_frames(cons, s, k, setup);
  // The result store writes into the f-th element of every frame.
  node* per_frame = at(c, "frames");
  for (int f = 0; f < frames; ++f) at(per_frame, "frame");
}

// The leaves every point carries, its survey mode given.
node* add_point_node(node* points, void* id, const std::string& name, int i, bool surveyed) {
  node* p = at(points, "point");
  put(p, "dbid", id);
  put(p, "name", name);
  put(p, "index", i);
  put_name(p, "survey_mode", surveyed ? "SURVEY_EXACT" : "SURVEY_FREE");
  return p;
}

// Shared by the points of both groups. A point's position, where it has one, is written by the
// caller before this call.
void add_point_settings(node* p) {
  put_name(p, "calc_mode", "POINT_ACTIVE");
  put_name(p, "calc_status", "RELIABLE");
  put(p, "infinite_distant_flag", false);
  put(p, "allow_backend_triangulation", true);
  put(p, "weight", 1.0);
  put_name(p, "weighting_mode", "WEIGHTING_STATIC");
  node* blending = at(p, "blending");
  put(at(blending, "timeline"), "enabled", false);
  put(at(blending, "position"), "enabled", false);
}

// A point of the second group: one segment over every frame in every camera; a MOCAP point
// with one sample per frame (its position when surveyed), an OBJECT point its shape position
// when surveyed.
void add_group_point(node* points, const truth_scene& s, int i) {
  const bool surveyed = s.group_surveyed(i);
  node* p = add_point_node(points, group_point_id(i), 'g' + std::to_string(i), i, surveyed);
  const std::size_t pi = static_cast<std::size_t>(i);
  // An object's points are given in the shape's own coordinates, before the motion is applied;
  // mocap points have no shape and carry their positions per sample below.
  if (!s.opt.mocap() && surveyed) put(p, "position_3d", s.group.shape[pi]);
  add_point_settings(p);
  if (s.opt.mocap()) {
    node* mocap = at(p, "mocap");
    put(at(mocap, "filter"), "position_cutoff", 1.0);
    node* samples = at(mocap, "frames");
    // A free point still gets one sample per frame, left without a position, so the number of
    // samples matches the frames in both cases.
    for (const auto& frame : s.group.at) {
      node* sample = at(samples, "frame");
      if (surveyed) put(sample, "position_3d", frame[pi]);
    }
  }
  node* cameras = at(p, "cameras");
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    node* c = at(cameras, "camera");
    put(c, "dbid_camera", camera_id(k));
    node* segments = at(c, "segments");
    const auto& uvs = s.group.uv[static_cast<std::size_t>(k)][pi];
    // In a scene of the kind all, cameras without a sync role do not see this group. Their camera
    // entry and its empty segments container stay in the tree.
    if (uvs.empty()) continue;
    node* seg = at(segments, "segment");
    // The track starts at the group's first tracked frame, and the m-th entry of uvs belongs to
    // the frame m after it.
    put(seg, "start_index", s.group.tracked.first);
    node* frames = at(seg, "frames");
    for (const umath::vek2d& uv : uvs)
      put(at(frames, "frame"), "position_2d", from_pixel(uv));
  }
}

void add_point(node* points, const truth_scene& s, int i) {
  node* p = add_point_node(points, point_id(i), 'p' + std::to_string(i), i, s.surveyed(i));
  // A plane-constrained point carries its true position even when its survey mode is free, because
  // the FIXED_PLANE entry written in add_pgroup holds a normal but no height.
  if (s.constrained(i) || s.surveyed(i)) put(p, "position_3d", s.points[static_cast<std::size_t>(i)]);
  add_point_settings(p);
  node* cameras = at(p, "cameras");
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    node* c = at(cameras, "camera");
    put(c, "dbid_camera", camera_id(k));
    const window& w = s.windows[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)];
    node* segments = at(c, "segments");
    if (w.count < 1) continue;
    node* seg = at(segments, "segment");
    put(seg, "start_index", w.first);
    node* frames = at(seg, "frames");
    // Observations are kept in pixels, noise included, and stored here as image coordinates from
    // -1 to 1 with y up: the pixel (kWidthPx, 0), the top right corner, becomes (1, 1).
    for (const umath::vek2d& uv : s.uv[static_cast<std::size_t>(k)][static_cast<std::size_t>(i)])
      put(at(frames, "frame"), "position_2d", from_pixel(uv));
  }
}

// A point group's own leaves and its camera entries, one frame entry per frame.
node* add_pgroup_node(node* pgroups, const truth_scene& s, int index, const char* name,
                      const char* type) {
  node* g = at(pgroups, "pgroup");
  put(g, "dbid", pgroup_id(index));
  put(g, "name", std::string(name));
  put(g, "index", index);
  put_name(g, "type", type);
  put(g, "auto_rootframes_flag", true);
  node* filter = at(g, "post_filter_settings");
  put_name(filter, "mode", "FILTER_OFF");
  put(filter, "position_cutoff", 1.0);
  put(filter, "rotation_cutoff", 1.0);
  put(at(at(g, "hints"), "hint_point_cloud"), "enabled", false);
  node* cameras = at(g, "cameras");
  for (int k = 0; k < s.opt.num_cameras(); ++k) {
    node* c = at(cameras, "camera");
    put(c, "dbid_camera", camera_id(k));
    put(c, "dev_filter_flag", true);
    node* frames = at(c, "frames");
    for (int f = 0; f < s.opt.frames; ++f) at(frames, "frame");
  }
  return g;
}

void add_group(node* pgroups, const truth_scene& s) {
  // The index 1 must agree with the group's place after the camera group, which add_pgroup writes
  // first with index 0.
  node* g = add_pgroup_node(pgroups, s, 1, s.opt.mocap() ? "mocap" : "object",
                            s.opt.mocap() ? "MOCAP" : "OBJECT");
  if (s.opt.mocap()) {
    node* eom = at(at(g, "mocap"), "eom");
    put_name(eom, "mode", "NONE");
    at(eom, "points");
  }
  node* points = at(g, "points");
  for (int i = 0; i < s.group.num_points(); ++i) add_group_point(points, s, i);
}

void add_pgroup(node* project, const truth_scene& s) {
  node* pgroups = at(project, "pgroups");
  node* g = add_pgroup_node(pgroups, s, 0, "camera group", "CAMERA");
  node* points = at(g, "points");
  for (int i = 0; i < s.opt.points; ++i) add_point(points, s, i);
  if (s.opt.has_group()) add_group(pgroups, s);
  // Without planes the camera group gets no constraints node at all.
  if (s.opt.planes == planes::none) return;
  // g is still the camera group here, although add_group may have appended the second one in
  // between; the planes hold points of group 0 only.
  node* cons = at(at(g, "constraints"), "position_constraints");
  for (int i = 0; i < s.opt.points; ++i) {
    // With planes on floor and ceiling, points 0, 1, 3 and 4 of the first six get an entry and 2
    // and 5 are skipped; with the floor alone only 0 and 3 remain. Both planes are horizontal and
    // share one normal.
    if (!s.constrained(i)) continue;
    node* c = at(cons, "position_constraint");
    put(c, "dbid_point", point_id(i));
    put_name(c, "type", "FIXED_PLANE");
    put(c, "normal_3d", umath::vek3d{0, 1, 0});
  }
}

}  // namespace

void ensure_schema() {
  // The initialiser of a function's static runs once, and concurrent first callers wait for it. If
  // registering throws, the static stays unset and the next call tries again.
  static const bool done = [] {
    try {
      // Used as a probe: the lookup throws for an unknown class, and that exception is the cue to
      // register the schema.
      kivxml::global_factory.name2index("project");
    } catch (const kivxml::error::base&) {
      mrv4xml_register_schema();
      kivxml::global_factory.init_node_classes();
    }
    return true;
  }();
  (void)done;
}

std::unique_ptr<mrv4xml::project_cls> make_project(const truth_scene& s) {
  auto project = std::make_unique<mrv4xml::project_cls>();
  add_misc(project.get(), s);
  add_lens(project.get());
  node* cameras = at(project.get(), "cameras");
  for (int k = 0; k < s.opt.num_cameras(); ++k) add_camera(cameras, s, k);
  add_pgroup(project.get(), s);
  return project;
}

void write_project(const kivxml::node& project, project_form form, std::ostream& os) {
  if (form == project_form::binary) {
    project.write(os, true);
    return;
  }
  const std::streamsize before = os.precision(17);
  project.out(os, 0);
  // The stream belongs to the caller, so it gets its own precision back.
  os.precision(before);
}

std::string project_bytes(const truth_scene& s, project_form form) {
  ensure_schema();
  std::ostringstream os;
  write_project(*make_project(s), form, os);
  return os.str();
}

std::unique_ptr<mrv4xml::project_cls> read_project(const std::string& bytes) {
  ensure_schema();
  std::int16_t id = 0;
  // The id is copied because the bytes need not be aligned for a 16-bit read. Input shorter than 2
  // bytes leaves id at 0.
  if (bytes.size() >= 2) std::memcpy(&id, bytes.data(), 2);
  std::istringstream in(bytes);
  if (id == mrv4xml::ids::project) {
    auto project = std::make_unique<mrv4xml::project_cls>();
    // The stream still stands at the first byte, so the reader meets the element id again, just as
    // write put it there.
    project->read(in, true);
    return project;
  }
  std::unique_ptr<node> n(kivxml::read_xml(in));
  auto* p = kivxml::node_cast<mrv4xml::project_cls>(n.get());
  // For XML with another root element n still owns the tree and frees it on this return.
  if (p == nullptr) return nullptr;
  // Ownership passes from n to the returned pointer, which refers to the same object. Without the
  // release both would delete it.
  n.release();
  return std::unique_ptr<mrv4xml::project_cls>(p);
}

}  // namespace ph::scene
