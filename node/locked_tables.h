// Views of the node's shared tables (shm.h) that hold the table's lock byte for their life:
// a reading view takes the byte shared and shows the table read-only, a writing view takes it
// exclusive. The table below names the byte of each table once; the resources table is also
// guarded, inside its byte, by the process's mutex_resources, which its views hold as well.
// A failed lock call is not reported (the tables are read all the same, as before the views).
#ifndef MRV_NODE_LOCKED_TABLES_H
#define MRV_NODE_LOCKED_TABLES_H

#include "node/lockfile.h"
#include "node/server.h"
#include "node/shm.h"
#include "sth/sth_mutex.h"

namespace qbn {

// The byte of each table and where the server points to it.
template <typename Table>
struct table_lock;

#define MRV_NODE_LOCKED_TABLES(X)                 \
  X(shared_variables, vars, lock_shared_variables) \
  X(resources, res, lock_resources)               \
  X(process_list, procs, lock_process_list)       \
  X(host_database, hdb, lock_host_database)       \
  X(user_database, udb, lock_user_database)       \
  X(user_host_table, uhdb, lock_user_host_table)   \
  X(node_sender_warnings, refused_senders, lock_user_database)

#define MRV_NODE_TABLE_LOCK(type, member, byte_name)                  \
  template <>                                                         \
  struct table_lock<type> {                                           \
    static constexpr lock_byte byte = byte_name;                      \
    static type& table(ph::padj::server& s) { return *s.member; }     \
  };
MRV_NODE_LOCKED_TABLES(MRV_NODE_TABLE_LOCK)
#undef MRV_NODE_TABLE_LOCK

namespace detail {

// The mutex a table's views hold inside the byte, or null.
template <typename Table>
sth::mutex<true>* table_mutex(ph::padj::server&) {
  return nullptr;
}
template <>
inline sth::mutex<true>* table_mutex<resources>(ph::padj::server& s) {
  return &s.mutex_resources;
}

template <typename Table, bool Exclusive>
class locked_view {
 public:
  explicit locked_view(ph::padj::server& s)
      : byte_(s.lock, table_lock<Table>::byte, Exclusive),
        mutex_(table_mutex<Table>(s)),
        table_(table_lock<Table>::table(s)) {
    if (mutex_ != nullptr) mutex_->lock();
  }
  ~locked_view() {
    if (mutex_ != nullptr) mutex_->unlock();
  }
  locked_view(const locked_view&) = delete;
  locked_view& operator=(const locked_view&) = delete;

 protected:
  scoped_record_lock byte_;
  sth::mutex<true>* mutex_;
  Table& table_;
};

}  // namespace detail

// The table under its byte taken shared: read only.
template <typename Table>
class reading : detail::locked_view<Table, false> {
 public:
  explicit reading(ph::padj::server& s) : detail::locked_view<Table, false>(s) {}
  const Table& operator*() const { return this->table_; }
  const Table* operator->() const { return &this->table_; }
};

// The table under its byte taken exclusive: read and written.
template <typename Table>
class writing : detail::locked_view<Table, true> {
 public:
  explicit writing(ph::padj::server& s) : detail::locked_view<Table, true>(s) {}
  Table& operator*() const { return this->table_; }
  Table* operator->() const { return &this->table_; }
};

}  // namespace qbn

#endif
