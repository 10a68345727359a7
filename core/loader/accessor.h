// mrv4xml::accessor: the calculation core's index over one project tree, which it does not own.
// init() maps every object id (cameras, point groups, points, lenses, constraints, vertices,
// curves, obj models) to its node, copies the per-frame curves and surfaces of cameras, lenses
// and point weights out of the tree once, and finds the sync primary. Lookups then cost one
// ordered-map search, per-frame values touch no tree node but the camera's mode leaves.
// Pointers into the tree stay valid while its structure is unchanged; init() may add the
// default elements the schema makes required (focal, focus, stereo, lens_distortion_model,
// its parameter container, weighting), nothing else. Errors are exceptions of mrv4xml::error,
// kivxml::error::null_pointer for missing required leaves, and std::out_of_range
// ("vector::_M_range_check") for positions outside a container.
#ifndef MRV_CORE_LOADER_ACCESSOR_H
#define MRV_CORE_LOADER_ACCESSOR_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "core/loader/accessor_error.h"
#include "schema/curve.h"
#include "schema/mrv4xml.h"
#include "schema/surface.h"
#include "xmlmodel/selector.h"

namespace mrv4xml {

// Records copied out of the tree by init(); copying copies every curve and surface.
struct pgroup_entry {
  struct point_entry {
    struct camera_entry {
      curve weight_curve;  // filled for WEIGHTING_DYNAMIC points only
    };
    std::vector<camera_entry> cameras;  // index = camera index of the project
  };
  std::vector<point_entry> points;
};

// A frame index f of the camera reads its curves at abscissa first_frame + f.
struct camera_entry {
  std::int32_t first_frame = 0;
  curve focal_length;
  curve focus_distance;
  curve interocular;
  curve vertical_shift;
  curve depth_shift;
  curve lco_x;
  curve lco_y;
};

// One curve and one surface per lens-distortion parameter, in the order of the model's
// parameter container; filled for ADJUSTABLE_DOUBLE parameters only.
struct lens_entry {
  std::vector<curve> curves;
  std::vector<surface> surfaces;
};

// Tree-walk conditions of accessor::collect.
struct cond_is_vertices_node {
  bool operator()(const kivxml::node* n) const;
};
struct cond_is_curve_node {
  bool operator()(const kivxml::node* n) const;
};
struct cond_true {
  bool operator()(const kivxml::node*) const { return true; }
};

class accessor {
 public:
  // Orders object ids as unsigned 64-bit values.
  struct id_less {
    bool operator()(const void* a, const void* b) const {
      return reinterpret_cast<std::uintptr_t>(a) < reinterpret_cast<std::uintptr_t>(b);
    }
  };
  template <typename T>
  using id_map = std::map<void*, T*, id_less>;

  accessor() = default;
  ~accessor();
  accessor(const accessor&) = delete;
  accessor& operator=(const accessor&) = delete;

  // Binds to the project and rebuilds every map and record from empty. After a failure the
  // accessor must not be used until an init succeeds.
  void init(project_cls* project);
  // Every map and record of o, as o's init made them, without walking the tree again.
  void assign(const accessor& o);

  // Lookups by object id; a miss throws error::object_not_found
  // ("object not found: accessor::find_<kind>_node(0x...)").
  camera_cls* find_camera_node(void* id) const;
  pgroup_cls* find_pgroup_node(void* id) const;
  point_cls* find_point_node(void* id) const;
  lens_cls* find_lens_node(void* id) const;
  curve_cls* find_curve_node(void* id) const;
  vertex_cls* find_vertex_node(void* id) const;
  obj_model_cls* find_obj_model_node(void* id) const;

  bool has_camera_node(void* id) const { return camera_map.count(id) != 0; }
  bool has_pgroup_node(void* id) const { return pgroup_map.count(id) != 0; }
  bool has_point_node(void* id) const { return point_map.count(id) != 0; }
  bool has_lens_node(void* id) const { return lens_map.count(id) != 0; }
  bool has_vertex_node(void* id) const { return vertex_map.count(id) != 0; }
  bool has_curve_node(void* id) const { return curve_map.count(id) != 0; }
  bool has_obj_model_node(void* id) const { return obj_model_map.count(id) != 0; }

  // The camera a node belongs to: an enclosing camera, else the camera named by an enclosing
  // point camera entry (null when it names none), else the sync primary below a point's mocap
  // element; null otherwise.
  camera_cls* find_camera_for_node(kivxml::node* n) const;

  // The weight of point p of point group g in camera c at frame index f. A WEIGHTING_AUTO
  // point is the caller's error: one line through kiv::report and 0.0.
  double get_weight(std::int32_t g, std::int32_t p, std::int32_t c, std::int32_t f) const;

  // Per-frame values of camera c at frame index f, in cm; see the camera's mode elements.
  double get_focal_length_cm(std::int32_t c, std::int32_t f);
  double get_focus_distance_cm(std::int32_t c, std::int32_t f);
  double get_lco_x_cm(std::int32_t c, std::int32_t f);
  double get_lco_y_cm(std::int32_t c, std::int32_t f);
  // Read from the camera record only, whatever the mode.
  double get_interocular_cm(std::int32_t c, std::int32_t f) const;
  double get_vertical_shift_cm(std::int32_t c, std::int32_t f) const;
  double get_depth_shift_cm(std::int32_t c, std::int32_t f) const;

  // The curve (surface) of parameter `par` of the lens at position `lens`; both positions
  // are range-checked.
  double eval_ld_par_curve(int lens, int par, double x) const;
  surface& ld_par_surface(int lens, int par);

  // Selector lookup (accessor_find.cc). A selector starts at the start node's tag
  // (`project.misc.grid_size`) or at an object id (`@0x1f.focal.value_cm`), then names
  // structure members by tag and container elements by index, "name" or @id. Below a
  // point's camera entry `frames.N` is tracking frame index N; `frame.M` anywhere is frame
  // number M of the node's camera (its frame_range start is index 0).
  // Gives the node a selector names from `start`, or null when nothing resolves. A null
  // start throws error::null_pointer; a malformed selector (an @ id wider than a pointer
  // included) the parser's kivxml::error::expected_character; a leaf followed by more than
  // one segment error::implementation. The frame aliases may create an empty frames container.
  kivxml::node* find(kivxml::node* start, const std::string& selector) const;
  // The same from the bound project root.
  kivxml::node* find(const std::string& selector) const;
  // The same, as a T (a class derived from T included), else null.
  template <typename T>
  void find(const std::string& selector, T*& out) const {
    out = kivxml::node_cast<T>(find(selector));
  }

  // Modifiers (accessor_modify.cc): applies the entries of `m` in order to the bound project;
  // the first failing entry throws and leaves the earlier ones applied. After a curve entry
  // vertex_map holds the new vertices' ids and none of the removed ones.
  void modify(modifier_cls& m);
  // Applies entry i alone, as modify does; false, changing nothing, when m has no entry i.
  bool modify_entry(modifier_cls& m, int i);
  // What an entry's value is and what an element holds, as a failed entry's reason names
  // them: "a number", "an integer", "a 3x3 matrix"; "no value" for a value element that
  // carries none, "nothing" for a null node.
  static const char* sent_kind(const atomic_cls& a);
  static const char* held_kind(const kivxml::node* n);
  // The components a vector or matrix leaf holds (a matrix's rows, each of as many columns),
  // 0 for any other node.
  static int components(const kivxml::node* n);
  // Dry runs: check entry i, every entry up to the first failure, or every entry collecting
  // the indices of those that fail with an accessor-internal lookup error. Nothing changes.
  void modify_dryrun(const modifier_cls& m, int i) const;
  void modify_dryrun_all(const modifier_cls& m) const;
  void modify_dryrun_collect(const modifier_cls& m, std::vector<int>& failed) const;

  // Result figures (accessor_figures.cc), read from a result project `result` only: camera i,
  // frame k, point group j. dev_px = sqrt(D / W) * length_dl_to_px; the means weight the
  // CALCULATED frames of flagged cameras by W and are +infinity without weight. Sum outputs
  // start at 0. Missing elements throw kivxml's null pointer, positions std::out_of_range.
  void get_frame_dev_weight(const project_cls& result, int i, int k, int j, double& d,
                            double& w) const;
  double get_frame_dev(const project_cls& result, int i, int k, int j) const;
  void sum_dev_camera_pgroup(const project_cls& result, int i, int j, double& s,
                             double& t) const;
  double get_dev_camera_pgroup(const project_cls& result, int i, int j) const;
  void sum_dev_camera(const project_cls& result, int i, double& s, double& t) const;
  double get_dev_camera(const project_cls& result, int i) const;
  void sum_dev(const project_cls& result, double& s, double& t) const;
  // The job's mean deviation in pixels.
  double get_dev(const project_cls& result) const;
  void get_dev_of_frame(const project_cls& result, int i, int k, double& value) const;
  // One value per frame of every camera, keyed by the camera's dbid; other keys stay.
  void get_dev_per_frame(const project_cls& result,
                         std::map<void*, std::vector<double>>& per_frame) const;
  int num_frames_calculated(const project_cls& result) const;

  // Depth-first walk in child order from `n`: a node satisfying Cond is appended to `out`
  // and not descended into; containers and structures are walked through, leaves end a
  // branch.
  template <typename Cond, typename Cond2 = cond_true, typename Out>
  static void collect(Out& out, kivxml::node* n);
  // The elements init enters into vertex_map and curve_map, in tree order from `n`: on_vertex
  // for each vertex holding an id in a vertices container not below another one, on_curve for
  // each curve holding an id not below another curve.
  template <typename OnVertex, typename OnCurve>
  static void visit_vertices_and_curves(kivxml::node* n, OnVertex on_vertex, OnCurve on_curve,
                                        bool below_vertices = false, bool below_curve = false);

  project_cls* project = nullptr;
  std::vector<pgroup_entry> pgroup_entries;
  std::vector<camera_entry> camera_entries;
  std::vector<lens_entry> lens_entries;
  id_map<camera_cls> camera_map;
  id_map<pgroup_cls> pgroup_map;
  id_map<point_cls> point_map;
  id_map<lens_cls> lens_map;
  id_map<distance_constraint_cls> distance_constraint_map;
  id_map<position_constraint_cls> position_constraint_map;
  id_map<vertex_cls> vertex_map;
  id_map<curve_cls> curve_map;
  id_map<obj_model_cls> obj_model_map;
  camera_cls* sync_primary_camera = nullptr;

 private:
  // Camera c of the project (a missing container or an empty slot: kivxml's null pointer).
  camera_cls* camera_at(std::int32_t c) const;
  lens_cls* lens_of(camera_cls* cam) const;
  double abscissa(std::int32_t c, std::int32_t f) const;
  // Segment i and those after it, below node n.
  kivxml::node* find_below(kivxml::node* n, const kivxml::segment_list& sel,
                           std::size_t i) const;
  // The aliases "frames" N (below a point's camera entry) and "frame" M (anywhere).
  kivxml::node* find_frame_segment(kivxml::node* n, const kivxml::segment_list& sel,
                                   std::size_t i) const;
  // Replaces the vertex list of `target` by a copy of `from`, keeping vertex_map in step.
  void replace_vertices(curve_cls* target, const types::vertices& from);
};

template <typename Cond, typename Cond2, typename Out>
void accessor::collect(Out& out, kivxml::node* n) {
  if (n == nullptr) return;
  if (Cond()(n) && Cond2()(n)) {
    *out++ = n;
    return;
  }
  if (kivxml::child_list* children = n->child_nodes())
    for (const auto& child : *children) collect<Cond, Cond2>(out, child.get());
}

// One walk that visits what the two collect walks of vertices and of curves would.
template <typename OnVertex, typename OnCurve>
void accessor::visit_vertices_and_curves(kivxml::node* n, OnVertex on_vertex, OnCurve on_curve,
                                         bool below_vertices, bool below_curve) {
  kivxml::child_list* children = n->child_nodes();
  if (children == nullptr) return;  // a leaf is neither
  if (!below_vertices && n->as_container() != nullptr && cond_is_vertices_node()(n)) {
    for (const auto& child : *children)
      if (vertex_cls* v = kivxml::node_cast<vertex_cls>(child.get()))
        if (v->dbid.get() != nullptr) on_vertex(v);
    below_vertices = true;
  }
  if (!below_curve) {
    if (auto* c = kivxml::node_cast<curve_cls>(n)) {
      if (c->dbid.get() != nullptr) on_curve(c);
      below_curve = true;
    }
  }
  if (below_vertices && below_curve) return;
  for (const auto& child : *children)
    if (child != nullptr)
      visit_vertices_and_curves(child.get(), on_vertex, on_curve, below_vertices, below_curve);
}

}  // namespace mrv4xml

#endif
