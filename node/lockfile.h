// The lock file of one node: its single bytes are POSIX record locks that guard the shared
// tables (byte n at offset n, length 1). The contents are never read or written. Locks belong
// to the process, are not inherited by fork, and all go when any descriptor of the file closes.
#ifndef MRV_NODE_LOCKFILE_H
#define MRV_NODE_LOCKFILE_H

#include <string>

namespace qbn {

// Lock bytes of the node's tables.
enum lock_byte : int {
  lock_resources = 1,
  lock_process_list = 3,
  lock_shared_variables = 4,
  lock_host_database = 5,
  lock_user_database = 6,
  lock_user_host_table = 7,
  lock_relink = 8,
  lock_skill_list = 9,
  lock_known_hosts = 10,
};

struct lockfile {
  lockfile() = default;
  ~lockfile();
  lockfile(const lockfile&) = delete;
  lockfile& operator=(const lockfile&) = delete;

  std::string path;
  int fd = 0;            // 0 or less: not open
  bool created = false;  // this open made the file: no other node held it
};

// Opens (creating with mode 0644, then set to 0664); closes a descriptor already open first.
// `created` tells whether this call made the file.
bool lockfile_open(lockfile& lf, const std::string& path);
// Shared lock, exclusive lock, release of byte `index`; taking waits until granted. False only
// when the call fails (closed descriptor, interrupting signal).
bool lockfile_read_lock(lockfile& lf, int index);
bool lockfile_write_lock(lockfile& lf, int index);
bool lockfile_unlock(lockfile& lf, int index);
// Removes the name only; descriptor and locks stay.
void lockfile_unlink(lockfile& lf);
// Closes an open descriptor and removes the name.
void lockfile_close(lockfile& lf);

// Holds one byte for the life of the object (exclusive or shared).
class scoped_record_lock {
 public:
  scoped_record_lock(lockfile& lf, int index, bool exclusive)
      : lf_(lf), index_(index),
        ok_(exclusive ? lockfile_write_lock(lf, index) : lockfile_read_lock(lf, index)) {}
  ~scoped_record_lock() {
    if (ok_) lockfile_unlock(lf_, index_);
  }
  scoped_record_lock(const scoped_record_lock&) = delete;
  scoped_record_lock& operator=(const scoped_record_lock&) = delete;
  bool ok() const { return ok_; }

 private:
  lockfile& lf_;
  int index_;
  bool ok_;
};

}  // namespace qbn

#endif
