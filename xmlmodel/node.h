// kivxml::node: one node of a document tree of a registered schema, and the two inner kinds,
// kivxml::structure (named, typed members) and kivxml::container (an ordered list of one element
// class). A tree owns its nodes: every inner node owns the nodes of its child list and deletes
// them first to last; parent pointers and member slots never own. A tree is used by one thread
// at a time. The value leaves and arrays are in xmlmodel/leaf.h.
#ifndef MRV_XMLMODEL_NODE_H
#define MRV_XMLMODEL_NODE_H

#include <cstddef>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "numerics/umath.h"

namespace kivxml {

// The object id of an element: an opaque pointer-sized value that the library never follows.
using object_id = void*;

// The kind of an element class, exposed as the class constant `type_tag`.
enum type_tag_enum { tag_container = 0, tag_structure = 1, tag_leaf = 2 };

class node;
class container;
class mapper;
struct mapper_entry;

// The owned child list of a structure or container, in creation or reading order.
using child_list = std::vector<std::unique_ptr<node>>;

class node {
 public:
  node() = default;
  node(const node&) = delete;
  node& operator=(const node&) = delete;

  // Nodes live in the node pool (xmlmodel/node_pool.h).
  static void* operator new(std::size_t bytes);
  static void operator delete(void* p, std::size_t bytes) noexcept;

  // Binary node form (xmlmodel/binary.cc): the element id as a signed 16-bit integer.
  virtual void write_tag(std::ostream& os) const;
  // Reads 16 bits and throws error::bad_index_value unless they are idx().
  virtual void read_tag(std::istream& in);

  virtual ~node();

  // Throws error::bad_parent_pointer or error::inconsistency at the first fault of the subtree;
  // a whole tree is tested on its root with a null parent.
  virtual void is_consistent(const node* parent) const = 0;
  // Same shape (tags of leaves, classes of arrays, child counts), values ignored.
  virtual bool equal_form(const node* other) const = 0;
  // Same kinds and equal values; a NaN equals nothing.
  virtual bool equal_values(const node* other) const = 0;
  virtual bool has_name(const std::string& name) const;
  virtual bool has_dbid(object_id id) const;
  virtual bool can_have_children() const = 0;
  // The child list of a structure or container, null for a leaf: a walk over the tree
  // without a class test per node.
  virtual child_list* child_nodes() { return nullptr; }
  // This node as a container, else null.
  virtual container* as_container() { return nullptr; }
  // The element id and the tag as registered for the node's class.
  virtual int idx() const = 0;
  virtual const char* tag() const = 0;
  virtual const char* leaf_type() const;
  // A new child for an element name; the default reports a missing implementation and
  // returns null.
  virtual node* gen(const std::string& tag);
  // Character data from the XML text reader.
  virtual void pcdata(const std::string& text);

  // Typed setters: each kind accepts its own; any other combination writes
  // "kivxml::node: missing implementation or illegal call: <tag>::set(...)" to the standard
  // error stream and changes nothing. All return the node.
  virtual node* set(double v);
  virtual node* set(const umath::vek2d& v);
  virtual node* set(const umath::vek3d& v);
  virtual node* set(const umath::vek4d& v);
  virtual node* set(const umath::mat3d& v);
  virtual node* set(int v);
  virtual node* set(object_id v);
  virtual node* set(bool v);
  virtual node* set(const std::string& v);
  // Calls the string set through the virtual table (a null text counts as empty).
  virtual node* set(const char* v);

  // XML text form and HTML tree view (xmlmodel/writer.cc), at an indentation level.
  virtual std::ostream& out(std::ostream& os, int level) const;
  virtual std::ostream& out_open_tag(std::ostream& os, int level) const;
  virtual std::ostream& out_close_tag(std::ostream& os, int level) const;
  virtual std::ostream& out_children(std::ostream& os, int level) const;
  virtual std::ostream& out_html(std::ostream& os, int level) const;
  virtual std::ostream& out_open_tag_html(std::ostream& os, int level) const;
  virtual std::ostream& out_close_tag_html(std::ostream& os, int level) const;
  virtual std::ostream& out_children_html(std::ostream& os, int level) const;

  // Binary node form; tagged means the element id comes first.
  virtual void write(std::ostream& os, bool tagged) const = 0;
  virtual void read(std::istream& in, bool tagged) = 0;

  // Null for a root; set by whoever places the node below a parent.
  node* parent = nullptr;

 protected:
  // The "missing implementation or illegal call" line for an unsupported operation.
  void report_illegal(const char* suffix) const;
};

// A node with named, typed members. The schema's structure classes declare the member slots
// (kivxml::ptr, xmlmodel/binding.h); each slot aliases a node of `children`.
class structure : public node {
 public:
  structure();
  ~structure() override;

  void is_consistent(const node* parent) const override;
  bool equal_form(const node* other) const override;
  bool equal_values(const node* other) const override;
  bool can_have_children() const override { return true; }
  child_list* child_nodes() override { return &children; }
  // Creates the member child of that tag (or element id), links it into its slot and appends
  // it. An unknown tag lists the possible tags on the standard error stream and throws
  // error::bad_string_value; an unknown id does the same with error::bad_index_value.
  node* gen(const std::string& tag) override;
  node* gen(int id);
  std::ostream& out_children(std::ostream& os, int level) const override;
  std::ostream& out_open_tag_html(std::ostream& os, int level) const override;
  std::ostream& out_children_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;

  // The member table of the structure's class.
  virtual const mapper* order() const = 0;

  child_list children;

 private:
  node* attach(const mapper_entry& row);
  void list_tags() const;
  // Deletes every child first to last and empties every member slot.
  void drop_children();
};

// An ordered list of children of one element class.
class container : public node {
 public:
  container();
  ~container() override;

  void is_consistent(const node* parent) const override;
  bool equal_form(const node* other) const override;
  bool equal_values(const node* other) const override;
  bool can_have_children() const override { return true; }
  child_list* child_nodes() override { return &children; }
  container* as_container() override { return this; }
  // A new child of the container's element class when the tag is that class's tag; otherwise
  // error::bad_string_value.
  node* gen(const std::string& tag) override;
  std::ostream& out_children(std::ostream& os, int level) const override;
  std::ostream& out_open_tag_html(std::ostream& os, int level) const override;
  std::ostream& out_children_html(std::ostream& os, int level) const override;
  void write(std::ostream& os, bool tagged) const override;
  void read(std::istream& in, bool tagged) override;

  // A new child of the element class, without parent and not in the list.
  virtual node* gen_child_in_container() = 0;
  // The element id of the children.
  virtual int get_child_index() const = 0;
  // has_name and has_dbid of the child at a position (std::out_of_range outside the list).
  virtual bool has_name(int i, const std::string& name) const = 0;
  virtual bool has_dbid(int i, object_id id) const = 0;
  using node::has_dbid;
  using node::has_name;

  child_list children;
};

}  // namespace kivxml

#endif
