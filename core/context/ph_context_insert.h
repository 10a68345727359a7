// The insertion passes of one point group, written against the operations of the frame
// inserter and its finetuning map so that any inserter with those operations can drive them:
// strict passes (only frames of known zoom) until three in a row find nothing, then relaxed
// passes until none finds a candidate, then the undefined frames are forgotten and the
// inserted ones re-weighted. A failed insertion ends the insertions of its pass; a failed
// relaxation counts a strict pass as empty and ends the relaxed passes. ph::cancelled always
// leaves.
#ifndef MRV_CORE_CONTEXT_PH_CONTEXT_INSERT_H
#define MRV_CORE_CONTEXT_PH_CONTEXT_INSERT_H

#include <ostream>

#include "core/objects/ph_error.h"

namespace ph {

// Inserts every candidate in the inserter's order; an exception ends the pass quietly.
template <class Inserter>
void insert_candidates(Inserter& ins) {
  try {
    for (const auto& entry : ins.candidates()) ins.insert_candidate(entry.second);
  } catch (...) {
    rethrow_if_passed_through();
  }
}

// One relaxation of the map; false when it threw.
template <class Map>
bool relax_map(Map& ftm) {
  try {
    ftm.iter();
    return true;
  } catch (...) {
    rethrow_if_passed_through();
    return false;
  }
}

template <class Inserter, class Map>
void insert_passes(Inserter& ins, Map& ftm, std::ostream* log) {
  int n_empty = 0;
  while (n_empty < 3) {
    if (ins.update_candidates(0)) {
      insert_candidates(ins);
      if (relax_map(ftm)) {
        check_if_cancelled();
        continue;
      }
    }
    ins.remove_undefined();
    ++n_empty;
  }
  while (ins.update_candidates(1)) {
    if (log != nullptr && log->good()) {
      ins.print_candidates(*log);
      *log << '\n';
    }
    insert_candidates(ins);
    if (!relax_map(ftm)) break;
    check_if_cancelled();
  }
  ins.remove_undefined();
  ins.reweight();
}

}  // namespace ph

#endif
