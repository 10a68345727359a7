// anpassung_sync: the synchronous adjustment of object point groups. For every listed group it
// places, frame by frame, each synchronised camera at its pose in the camera point group,
// triangulates the object's points of that frame from the cameras calculated there, lets the
// point-group accumulator align the per-frame point sets onto one rigid reference shape and
// carries the cameras' poses of every accepted frame into object coordinates. A frame's
// similarity enters the poses as a rotation (its matrix over the cube root of its determinant)
// and its translation unscaled. Frames of the listed groups are linked only inside one step
// of the frame loop and are all unlinked when `build` returns. The maps hold non-owning
// pointers into the calculation context; the object lives only during one driver call.
#ifndef MRV_CORE_SYNC_PH_ANPASSUNG_SYNC_H
#define MRV_CORE_SYNC_PH_ANPASSUNG_SYNC_H

#include <map>
#include <vector>

#include "core/objects/ph_kgsequenz.h"
#include "core/objects/ph_pgruppe.h"
#include "core/pginfo/ph_pginfo.h"

namespace ph {

struct kgs_sync_entry {
  ph_kgsequenz* kgs = nullptr;
};

// Frame i of one point group: the object's points as triangulated at i, in the camera point
// group's coordinates, with the identity transform.
struct kg_sync_entry {
  int n = 0;              // carried by copies, read by nothing here
  std::vector<int> list;  // carried by copies, read by nothing here
  ph_pgruppe pg;
};

struct pg_sync_entry {
  std::vector<kg_sync_entry> kg;  // by frame
  ph_pgruppe* pg = nullptr;
  pginfo* pgi = nullptr;
  bool is_camera_pg = false;
  double sum_scale = 0;   // of the accepted frames' similarities
  double sum_w = 0;       // of the accepted frames' weights
  bool has_fixed = false;  // more than one fixed point
};

}  // namespace ph

class anpassung_sync {
 public:
  explicit anpassung_sync(int i_pg_camera) : i_pg_camera(i_pg_camera) {}

  // The entry of pgi's group index, replacing an existing one.
  void insert_pg(ph_pgruppe& pg, ph::pginfo& pgi, bool is_camera_pg);
  // The entry of the camera's sequence number, replacing an existing one.
  void insert_kgs(ph_kgsequenz& kgs);
  // build of every listed group but the camera point group, then the sums over the groups
  // with fixed points.
  void build_all();
  // Adjusts group k. A k without entry writes one line on the standard error stream.
  // std::out_of_range for a camera without the camera point group's or k's bundle sequence.
  void build(int k);

  std::map<int, ph::kgs_sync_entry> kgs;
  std::map<int, ph::pg_sync_entry> pgs;
  int i_pg_camera;
  int num_frames = 0;
  double sum_scale = 0;
  double sum_w = 0;
  bool has_sums = false;
};

#endif
