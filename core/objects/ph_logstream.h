// ph::logstream: the handle of the stream that receives a job's report tables. One owner per
// job takes the stream (or none: reports are discarded); context and solvers keep copies. All
// handles of one owner share one record holding the stream and the count of live handles, so
// a copy that outlives its owner finds the stream gone (null) instead of writing to a deleted
// one. Handles of one owner belong to one job and take no lock.
#ifndef MRV_CORE_OBJECTS_PH_LOGSTREAM_H
#define MRV_CORE_OBJECTS_PH_LOGSTREAM_H

#include <memory>
#include <ostream>

namespace ph {

class logstream {
 public:
  // The owner; takes `stream` (may be null) into ownership.
  explicit logstream(std::ostream* stream = nullptr);
  // A copy: the same stream and owner record; the count of live handles grows by one.
  logstream(const logstream& o);
  logstream& operator=(const logstream& o);
  // Destroys the handle if destroy() has not run.
  ~logstream();

  // Once per handle (later calls do nothing). A copy forgets the stream. The owner writes
  // "ph::logstream: panic! refcount is <n>" through the libraries' reporting point (the error
  // stream without a sink) when n copies still live,
  // then deletes the stream.
  void destroy();

  // Where reports go; null when they are discarded, after destroy() and once the owner is
  // destroyed.
  std::ostream* stream() const { return shared_ ? shared_->stream.get() : nullptr; }
  bool is_copy() const { return is_copy_; }
  // Live handles of this owner, itself included; 0 after destroy().
  int refcount() const { return shared_ ? shared_->refcount : 0; }

 private:
  struct shared_state {
    std::unique_ptr<std::ostream> stream;
    int refcount = 1;
  };
  std::shared_ptr<shared_state> shared_;
  bool is_copy_ = false;
};

}  // namespace ph

#endif
