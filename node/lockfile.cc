/*
 * Opens and removes a node's lock file and takes or releases its one-byte record locks. The three
 * lock functions share one fcntl helper and differ only in lock type. Closing, which the
 * destructor also does, drops the process's locks on the file.
 */
#include "node/lockfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "node/safe_file.h"

namespace qbn {

namespace {

bool set_byte_lock(lockfile& lf, int index, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = index;
  fl.l_len = 1;
  return fcntl(lf.fd, F_SETLKW, &fl) != -1;
}

}  // namespace

lockfile::~lockfile() { lockfile_close(*this); }

bool lockfile_open(lockfile& lf, const std::string& path) {
  if (lf.fd > 0) close(lf.fd);
  lf.fd = 0;
  lf.path = path;
  lf.created = false;
  std::string err;
  // O_EXCL makes this try fail when the name exists, so success proves the file new; the second
  // try takes an existing one.
  int fd = open_node_file(path, O_RDWR | O_CREAT | O_EXCL, 0644, false, err);
  if (fd >= 0)
    lf.created = true;
  else
    fd = open_node_file(path, O_RDWR | O_CREAT, 0644, false, err);
  if (fd < 0) return false;
  // The umask narrows the mode given at creation; fchmod is not subject to it.
  fchmod(fd, 0664);
  lf.fd = fd;
  return true;
}

bool lockfile_read_lock(lockfile& lf, int index) { return set_byte_lock(lf, index, F_RDLCK); }
bool lockfile_write_lock(lockfile& lf, int index) { return set_byte_lock(lf, index, F_WRLCK); }
bool lockfile_unlock(lockfile& lf, int index) { return set_byte_lock(lf, index, F_UNLCK); }

void lockfile_unlink(lockfile& lf) { unlink(lf.path.c_str()); }

void lockfile_close(lockfile& lf) {
  if (lf.fd > 0) {
    close(lf.fd);
    lf.fd = 0;
    unlink(lf.path.c_str());
  }
}

}  // namespace qbn
