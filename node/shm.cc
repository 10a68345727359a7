/*
 * Obtains the node's shared memory and builds the tables in it with placement new. init comes
 * first, because place_node_tables needs the attached address and the size. The assertions at the
 * end tie the table sizes to the segment size at build time.
 */
#include "node/shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <new>

bool dynshm_device::init(std::uint32_t bytes) {
  const int shm = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shm < 0) {
    std::cerr << "dynshm_device::init: shmget failed to allocate hilarious " << bytes
              << " bytes: " << std::strerror(errno) << std::endl;
    return false;
  }
  void* at = shmat(shm, nullptr, 0);
  // shmat reports failure as -1, not as null.
  if (at == reinterpret_cast<void*>(-1)) {
    std::cerr << "dynshm_device::init: shmat failed: " << std::strerror(errno) << std::endl;
    return false;
  }
  id = shm;
  address = at;
  // Marked only after attaching: a marked segment lives until its last detach, so one without
  // attachments would vanish at once.
  if (shmctl(shm, IPC_RMID, nullptr) != 0) {
    std::cerr << "dynshm_device::init: shmctl failed: " << std::strerror(errno) << std::endl;
    return false;
  }
  size = bytes;
  return true;
}

namespace qbn {

namespace {

// Constructs one T at `offset` (advanced past it) when it fits.
template <typename T>
T* place(char* base, std::uint32_t size, std::size_t& offset) {
  const std::size_t align = alignof(T);
  // Rounds up to the next multiple of the alignment: 321 with alignment 4 becomes 324. This aligns
  // the offset, so `base` must be aligned itself, as an attached segment's page-aligned start is.
  offset = (offset + align - 1) / align * align;
  if (offset + sizeof(T) > size) return nullptr;
  T* t = new (base + offset) T();
  offset += sizeof(T);
  return t;
}

}  // namespace

bool place_node_tables(void* base, std::uint32_t size, node_tables& t, const char*& failed) {
  char* b = static_cast<char*>(base);
  std::size_t off = 0;
  failed = nullptr;
  // The chain stops at the first table that does not fit; later pointers keep their earlier
  // values.
  if ((t.vars = place<shared_variables>(b, size, off)) == nullptr) failed = "shared_variables";
  else if ((t.res = place<resources>(b, size, off)) == nullptr) failed = "qbn::resources";
  else if ((t.procs = place<process_list>(b, size, off)) == nullptr) failed = "process_list";
  else if ((t.hdb = place<host_database>(b, size, off)) == nullptr) failed = "host_database";
  else if ((t.udb = place<user_database>(b, size, off)) == nullptr) failed = "user_database";
  else if ((t.uhdb = place<user_host_table>(b, size, off)) == nullptr)
    failed = "user_host_database";
  else if ((t.refused_senders = place<node_sender_warnings>(b, size, off)) == nullptr)
    failed = "node_sender_warnings";
  return failed == nullptr;
}

static_assert(sizeof(shared_variables) == 320, "the shared variables' layout changed");
static_assert(sizeof(shared_variables) + sizeof(resources) + sizeof(process_list) +
                      sizeof(host_database) + sizeof(user_database) + sizeof(user_host_table) +
                      256 ==
                  node_segment_size,
              "the tables no longer fill all but the last 256 bytes of the segment");
// The tables before it end at 1,678,076 - 256 = 1,677,820, a multiple of 4 but not of 8. An
// alignment of 8 would add 4 bytes of padding and push the warnings past the end.
static_assert(alignof(node_sender_warnings) <= 4 && sizeof(node_sender_warnings) == 256,
              "the refused senders' warnings no longer fill the last 256 bytes of the segment");

}  // namespace qbn
