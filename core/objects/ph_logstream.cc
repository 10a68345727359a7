/*
 * Implements a handle to a report stream through a shared record with a manual count, since the
 * stream must die with its owner and not with the last copy.
 */
#include "core/objects/ph_logstream.h"

#include <string>

#include "util/kiv_report.h"

namespace ph {

logstream::logstream(std::ostream* stream) : shared_(std::make_shared<shared_state>()) {
  shared_->stream.reset(stream);
}

logstream::logstream(const logstream& o) : shared_(o.shared_), is_copy_(true) {
  if (shared_) ++shared_->refcount;
}

logstream& logstream::operator=(const logstream& o) {
  if (this != &o) {
    destroy();
    shared_ = o.shared_;
    is_copy_ = true;
    if (shared_) ++shared_->refcount;
  }
  return *this;
}

logstream::~logstream() { destroy(); }

void logstream::destroy() {
  if (!shared_) return;
  // The count starts at 1 for the owner: with two copies, the owner's call leaves 2, reports it
  // and empties the record that both copies read.
  const int left = --shared_->refcount;
  if (!is_copy_) {
    if (left != 0)
      kiv::report(LOG_ERR, "ph::logstream: panic! refcount is " + std::to_string(left));
    shared_->stream.reset();
  }
  shared_.reset();
}

}  // namespace ph
