// Building and picking frame classes. A frame of one camera sequence joins the class of its
// key (ph::sb_ref::hash); a frame of a stereo pair joins the class keyed by the union of the
// points usable in either eye (hashed as 32-bit indices, no sequence id, no cache). A new class
// takes its point set from its first frame. Scans never clear the quotient space and scanning
// a frame twice changes nothing. Pickers choose in ascending key order: the first of equal
// scores is the smallest key.
#ifndef MRV_CORE_ROOTFRAMES_PH_EQUICLASS_SCAN_H
#define MRV_CORE_ROOTFRAMES_PH_EQUICLASS_SCAN_H

#include <cstdint>
#include <map>

#include "core/pginfo/ph_quotspace.h"

namespace ph {

using frame_classes = quotspace<unsigned long, sb_ref>;
using frame_index_classes = quotspace<unsigned long, int>;

// ---- Scans (std::out_of_range for a point group or frame outside a sequence) --------------
void scan(frame_classes& q, const sb_ref& f);
void scan(frame_index_classes& q, const ph_kgsequenz& kgs, int i_pg, int frame);
void scan(frame_index_classes& q, const ph_kgsequenz& kgs, int i_pg);
void scan(frame_index_classes& q, const ph_kgsequenz& first, const ph_kgsequenz& second,
          int i_pg, int frame);
void scan(frame_index_classes& q, const ph_kgsequenz& first, const ph_kgsequenz& second,
          int i_pg);

// ---- Pickers ------------------------------------------------------------------------------
// The class connected through at least n common points to the most member frames (itself
// included); the end when no class reaches a score above 0.
frame_index_classes::const_iterator find_best_connected_equiclass_at_least(
    const frame_index_classes& q, int n);
// The row of most filtered points, more points on a tie; 0 and count unchanged when empty.
std::uint64_t find_best_equiclass(const incremental_bitfilter& b, int& count);
// The first row of most filtered points; 0 and count -1 when empty.
std::uint64_t find_largest_equiclass(const incremental_bitfilter& b, int& count);

// The classes by their number of points, largest first, ties in ascending key.
using equiclass_order = std::multimap<int, std::uint64_t, std::greater<int>>;
void order_equiclasses_by_num_points(equiclass_order& order, const frame_classes& q);

}  // namespace ph

#endif
