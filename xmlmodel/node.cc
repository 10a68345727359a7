/*
 * Builds, checks, compares and frees the node tree, and supplies the fallbacks for calls a node
 * kind does not support. A structure takes its possible children from its class table: attach
 * creates the node, links it to its slot and then hands ownership to the child list. A container
 * has no such table and gets its child from gen_child_in_container. Slots merely alias children,
 * so whoever frees a child while the structure lives on must clear the slot as well.
 */
#include "xmlmodel/node.h"

#include <cstring>

#include "util/kiv_report.h"
#include "xmlmodel/binding.h"
#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/node_pool.h"
#include "xmlmodel/textenum.h"

namespace kivxml {

namespace {

const char* const illegal_call = "kivxml::node: missing implementation or illegal call: ";

bool same_text(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

// Child i of two lists of equal length, compared by `same`; null entries equal only null ones.
template <typename Same>
bool same_children(const child_list& a, const child_list& b, Same same) {
  if (static_cast<int>(a.size()) != static_cast<int>(b.size())) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const node* x = a[i].get();
    const node* y = b[i].get();
    // Inside this branch x != y means that exactly one of the two is null.
    if (x == nullptr || y == nullptr) {
      if (x != y) return false;
    } else if (!same(x, y)) {
      return false;
    }
  }
  return true;
}

// These two wrappers drive the recursion: on a structure or container the virtual call enters
// same_children again one level down, and the first mismatch ends the whole comparison.
bool form_of(const node* x, const node* y) { return x->equal_form(y); }
bool values_of(const node* x, const node* y) { return x->equal_values(y); }

}  // namespace

// ---- node ----------------------------------------------------------------------------------

node::~node() = default;

void* node::operator new(std::size_t bytes) { return pool::allocate(bytes); }
// The size passed in is that of the complete object even when deleting through a node pointer,
// because the destructor is virtual; the pool thus sees the same size as at allocation.
void node::operator delete(void* p, std::size_t bytes) noexcept { pool::release(p, bytes); }

bool node::has_name(const std::string&) const { return false; }
bool node::has_dbid(object_id) const { return false; }
const char* node::leaf_type() const { return "<error: not a leaf>"; }

// The fallback reports and returns null instead of throwing, so a caller that may hold a leaf has
// to test the result.
node* node::gen(const std::string&) {
  kiv::report_line(LOG_ERR) << illegal_call << "gen(...)";
  return nullptr;
}

void node::pcdata(const std::string&) {
  kiv::report_line(LOG_ERR) << illegal_call << "pcdata(const std::string&)";
}

void node::report_illegal(const char* suffix) const {
  const char* t = tag();
  kiv::report_line(LOG_ERR) << illegal_call << (t != nullptr ? t : "") << suffix;
}

// The set fallbacks report the call, change nothing and return the node, so a chain of calls
// carries on after a type mismatch.
node* node::set(double) {
  report_illegal("::set(double)");
  return this;
}
node* node::set(const umath::vek2d&) {
  report_illegal("::set(const umath::vek2d&)");
  return this;
}
node* node::set(const umath::vek3d&) {
  report_illegal("::set(const umath::vek3d&)");
  return this;
}
node* node::set(const umath::vek4d&) {
  report_illegal("::set(const umath::vek4d&)");
  return this;
}
node* node::set(const umath::mat3d&) {
  report_illegal("::set(const umath::mat3d&)");
  return this;
}
node* node::set(int) {
  report_illegal("::set(int)");
  return this;
}
node* node::set(object_id) {
  report_illegal("::set(void*)");
  return this;
}
node* node::set(bool) {
  report_illegal("::set(bool)");
  return this;
}
node* node::set(const std::string&) {
  report_illegal("::set(const std::string&)");
  return this;
}
// Goes on to the virtual string overload, so a text leaf stores the value and other kinds report
// it; null becomes the empty text.
node* node::set(const char* v) { return set(std::string(v != nullptr ? v : "")); }

// ---- structure -----------------------------------------------------------------------------

structure::structure() = default;

structure::~structure() {
  // Frees the children from first to last explicitly instead of leaving the order to the list's
  // destructor.
  for (auto& c : children) c.reset();
}

void structure::is_consistent(const node* expected) const {
  if (parent != expected) throw error::bad_parent_pointer() << " in structure of tag " << tag();
  const mapper* rows = order();
  // Two passes check both directions: first each table row needs a matching child, then each child
  // needs a matching row. The [1] and [2] in the messages tell which pass failed. Null entries are
  // handed to match as well, and are skipped only in the recursion below.
  for (const auto& [id, row] : rows->by_number()) {
    bool found = false;
    for (const auto& c : children)
      if (row.second.d->match(this, c.get())) {
        found = true;
        break;
      }
    if (!found) throw error::inconsistency() << " in structure of tag [1] " << tag();
  }
  for (const auto& c : children) {
    bool found = false;
    for (const auto& [id, row] : rows->by_number())
      if (row.second.d->match(this, c.get())) {
        found = true;
        break;
      }
    if (!found) throw error::inconsistency() << " in structure of tag [2] " << tag();
  }
  for (const auto& c : children)
    if (c) c->is_consistent(this);
}

bool structure::equal_form(const node* other) const {
  // What counts is that both nodes are structures with matching children in the same order; their
  // own tags are not compared at this level.
  const auto* o = dynamic_cast<const structure*>(other);
  return o != nullptr && same_children(children, o->children, form_of);
}

bool structure::equal_values(const node* other) const {
  const auto* o = dynamic_cast<const structure*>(other);
  return o != nullptr && same_children(children, o->children, values_of);
}

void structure::list_tags() const {
  kiv::report_line(LOG_NOTICE) << "Possible tags in '" << tag() << "' are:";
  for (const auto& row : order()->by_name()) kiv::report_line(LOG_NOTICE) << "- " << row.first;
}

node* structure::attach(const mapper_entry& row) {
  node* c = factory::gen(row.cls, this);
  row.d->link(this, c);
  // The list owns the node only once its entry exists. If growing the list throws, the slot is
  // cleared before the node is deleted, as it would otherwise keep the address of freed memory.
  try {
    children.emplace_back(c);
  } catch (...) {
    row.d->link(this, nullptr);
    delete c;
    throw;
  }
  return c;
}

node* structure::gen(const std::string& name) {
  const auto* row = order()->find(name);
  if (row == nullptr) {
    // An unknown name leaves the structure unchanged: the allowed tags are logged and the error is
    // thrown before attach creates anything.
    list_tags();
    throw error::bad_string_value()
        << "structure::gen: '" << tag() << "' cannot be parent to '" << name << "'";
  }
  return attach(row->second);
}

node* structure::gen(int id) {
  const auto* row = order()->find(id);
  if (row == nullptr) {
    list_tags();
    throw error::bad_index_value() << "structure::gen: in '" << tag() << "': '" << id << "'";
  }
  return attach(row->second);
}

void structure::drop_children() {
  if (children.empty()) return;  // every slot aliases a child, so all are empty already
  for (auto& c : children) c.reset();
  children.clear();
  // Until this loop has run, the slots still hold the addresses of the freed children, so nothing
  // may read them in between.
  for (const auto& row : order()->by_number()) row.second.second.d->link(this, nullptr);
}

// ---- container -----------------------------------------------------------------------------

container::container() = default;

container::~container() {
  for (auto& c : children) c.reset();
}

void container::is_consistent(const node* expected) const {
  if (parent != expected) throw error::bad_parent_pointer() << " in container of tag " << tag();
  // With no table to check against, a container verifies its own parent pointer and leaves the
  // rest to its children.
  for (const auto& c : children)
    if (c) c->is_consistent(this);
}

bool container::equal_form(const node* other) const {
  const auto* o = dynamic_cast<const container*>(other);
  return o != nullptr && same_children(children, o->children, form_of);
}

bool container::equal_values(const node* other) const {
  const auto* o = dynamic_cast<const container*>(other);
  return o != nullptr && same_children(children, o->children, values_of);
}

node* container::gen(const std::string& name) {
  // The name does not choose the kind of child, it is only compared with the tag of the one just
  // made. On a mismatch the unique_ptr frees that child while the error leaves the function.
  std::unique_ptr<node> c(gen_child_in_container());
  c->parent = this;
  if (!same_text(c->tag(), name.c_str()))
    throw error::bad_string_value()
        << "container::gen: element '" << tag() << "' cannot be parent of '" << name << "'";
  // The address is taken first because the move leaves c empty.
  node* added = c.get();
  children.push_back(std::move(c));
  return added;
}

}  // namespace kivxml
