// The schema binding templates: they turn the generic node classes into one class per element
// id. A schema declares each class once:
//   leaves and arrays     using grid_size = kivxml::numeric_base<10810>;
//   enumerations          kivxml::enumeration_base<11760, task_enum>, with the value names in
//                         a specialisation of kivxml::enum_names<task_enum>;
//   containers            kivxml::container_base<10130, camera_cls>;
//   structures            struct misc_cls : kivxml::structure_cls<misc_cls, 11100> {
//                           kivxml::ptr<misc_cls, grid_size> grid_size_m; ...
//                           misc_cls() { members(this, &misc_cls::grid_size_m, ...); } };
// and registers it (kivxml::register_class, xmlmodel/factory.h). A member kivxml::ptr holds
// one non-owning pointer; it finds its structure from its own address and the byte offset kept
// in its class-level descriptor `d`, which the first construction of the structure class sets
// together with the class's member table. All class-level tables are filled by first
// constructions, which the start-up initialisation performs before any thread exists.
#ifndef MRV_XMLMODEL_BINDING_H
#define MRV_XMLMODEL_BINDING_H

#include <cstddef>
#include <memory>
#include <type_traits>
#include <typeinfo>

#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/leaf.h"
#include "xmlmodel/node.h"
#include "xmlmodel/textenum.h"

namespace kivxml {

template <typename P, int N>
class structure_cls;

template <typename U>
concept final_schema_structure = std::is_final_v<U> && requires { U::element_id; } &&
                                 std::is_base_of_v<structure_cls<U, U::element_id>, U>;

// The node as a T, or null for a null node or a node of another class. A final schema
// structure class has no derived classes, so only its exact class matches; a node whose class
// object index differs from T's is not a T, which one virtual call tells without comparing
// class names.
template <typename T, typename N>
T* node_cast(N* n) {
  if (n == nullptr) return nullptr;
  using U = std::remove_const_t<T>;
  if constexpr (final_schema_structure<U>) {
    if (n->idx() != cls_obj<U>::_index) return nullptr;
    return typeid(*n) == typeid(T) ? static_cast<T*>(n) : nullptr;
  } else {
    if (typeid(*n) == typeid(T)) return static_cast<T*>(n);
    return dynamic_cast<T*>(n);
  }
}

// ---- Member descriptors and member tables --------------------------------------------------

class deref_base {
 public:
  virtual ~deref_base();
  // Stores the child (as the member's class, else null) into the parent's member slot.
  virtual void link(node* parent, node* child) const = 0;
  // Whether the parent's slot equals the child taken as the member's class.
  virtual bool match(const node* parent, const node* child) const = 0;
};

template <typename P, typename C, type_tag_enum Tag>
class ptr;

template <typename P, typename C>
class deref : public deref_base {
 public:
  using member_type = ptr<P, C, C::type_tag>;

  void link(node* parent, node* child) const override {
    (static_cast<P*>(parent)->*_member).p_ = node_cast<C>(child);
  }
  bool match(const node* parent, const node* child) const override {
    return (static_cast<const P*>(parent)->*_member).p_ == node_cast<const C>(child);
  }

  member_type P::*_member = nullptr;
  int _offset = 0;
};

// One member's payload in the member table.
struct mapper_entry {
  deref_base* d = nullptr;
  cls_obj_base* cls = nullptr;  // owned by the factory
};

// Member table of a structure class: tag, element id and payload of every member.
class mapper : public textenum_2<mapper_entry> {
 public:
  // Adds the row of member m of P (its class object c) and points m's descriptor at the slot.
  template <typename P, typename C, type_tag_enum Tag>
  void insert(cls_obj_base* c, P* p, ptr<P, C, Tag> P::*m) {
    const char* tag = c->get_tag();
    deref<P, C>& d = ptr<P, C, Tag>::d;
    textenum_2<mapper_entry>::insert(tag != nullptr ? tag : "", c->get_index(),
                                     mapper_entry{&d, c});
    d._member = m;
    d._offset = static_cast<int>(reinterpret_cast<const char*>(&(p->*m)) -
                                 reinterpret_cast<const char*>(p));
  }
};

// ---- Members and handles -------------------------------------------------------------------

[[noreturn]] void throw_null_pointer(const char* classname);

// A member of structure class P holding a child of class C. Non-const -> creates an absent
// child; const ->, the value of a leaf and the index of a container throw
// error::null_pointer (" " and C's class name) for an absent child and create nothing.
template <typename P, typename C, type_tag_enum Tag = C::type_tag>
class ptr {
 public:
  static_assert(Tag == C::type_tag, "the kind tag of a member is its class's type_tag");

  ptr() = default;
  ptr(const ptr&) = delete;
  ptr& operator=(const ptr&) = delete;

  C* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  friend bool operator==(const ptr& a, std::nullptr_t) { return a.p_ == nullptr; }

  C* operator->() {
    if (p_ == nullptr) attach_new();
    return p_;
  }
  const C* operator->() const { return checked(); }

  // The value of a leaf member.
  auto operator()() const
    requires(Tag == tag_leaf)
  {
    return checked()->get();
  }

  // The element at position i of a container member (std::out_of_range outside it).
  auto* operator[](int i)
    requires(Tag == tag_container)
  {
    return checked()->elem(i);
  }
  const auto* operator[](int i) const
    requires(Tag == tag_container)
  {
    return checked()->elem(i);
  }
  // A new, empty container in the member. A container already in the member is taken out of
  // the child list and deleted once the new one exists, so that the structure never holds two
  // of them (the old one would be written out as well and come back as an orphan child).
  C* gen()
    requires(Tag == tag_container)
  {
    attach(std::unique_ptr<node>(new C));
    return p_;
  }

  static inline deref<P, C> d;

 private:
  friend class deref<P, C>;

  C* checked() const {
    if (p_ == nullptr) throw_null_pointer(cls_obj<C>::_classname);
    return p_;
  }
  P* owner() { return reinterpret_cast<P*>(reinterpret_cast<char*>(this) - d._offset); }
  // Create with the parent set, link into the member, append last.
  void attach_new() { attach(std::unique_ptr<node>(new C)); }
  // Links and appends a new node of class C in place of the member's node, which is deleted
  // first. Removing it leaves room in the list, so only an append to a member that was empty
  // can fail; the member is then null again and the new node destroyed.
  void attach(std::unique_ptr<node> c) {
    P* o = owner();
    child_list& list = o->children;
    if (p_ != nullptr) {
      for (auto it = list.begin(); it != list.end(); ++it)
        if (it->get() == p_) {
          list.erase(it);
          break;
        }
      p_ = nullptr;
    }
    c->parent = o;
    p_ = static_cast<C*>(c.get());
    try {
      list.push_back(std::move(c));
    } catch (...) {
      p_ = nullptr;
      throw;
    }
  }

  C* p_ = nullptr;
};

// A caller's own handle on a structure or container it has found; creates nothing.
template <typename T, type_tag_enum Tag = T::type_tag>
class optr {
 public:
  optr(T* p = nullptr) : p_(p) {}
  optr& operator=(T* p) {
    p_ = p;
    return *this;
  }

  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T* operator->() const { return checked(); }
  auto* operator[](int i) const
    requires(Tag == tag_container)
  {
    return checked()->elem(i);
  }

 private:
  T* checked() const {
    if (p_ == nullptr) throw_null_pointer(cls_obj<T>::_classname);
    return p_;
  }

  T* p_;
};

// ---- Class templates -----------------------------------------------------------------------

// Base of the schema's structure classes; the class gives idx and tag (structure_cls below
// does that from its class object).
template <int N>
class structure_base : public structure {
 public:
  static constexpr type_tag_enum type_tag = tag_structure;
  static constexpr int element_id = N;

  const mapper* order() const override { return &_mapper; }
  static void term_class() { _mapper.clear(); }

  static inline mapper _mapper;
};

template <typename P, typename C, type_tag_enum Tag>
void insert_member(mapper& table, P* self, ptr<P, C, Tag> P::*m) {
  table.insert(global_factory.get_cls_obj(cls_obj<C>::_classname), self, m);
}

// Fills P's member table on the first construction of P: the row of every member, its class
// object taken from the global factory by the member class's registered class name. A member
// class that is not registered throws the factory's error and leaves the table empty, so that
// the next construction tries again.
template <typename P, typename... M>
void fill_members(P* self, M... members) {
  mapper& table = P::_mapper;
  if (!table.empty()) return;
  try {
    (insert_member(table, self, members), ...);
  } catch (...) {
    table.clear();
    throw;
  }
}

// A schema structure class P of element id N: idx and tag from P's class object, and
// members() for its constructor.
template <typename P, int N>
class structure_cls : public structure_base<N> {
 public:
  int idx() const override { return cls_obj<P>::_index; }
  const char* tag() const override { return cls_obj<P>::_tag; }

 protected:
  template <typename... M>
  static void members(P* self, M... m) {
    fill_members(self, m...);
  }
};

// Elements of class T in order. The first construction caches T's element id.
template <int N, typename T>
class container_base : public container {
 public:
  static constexpr type_tag_enum type_tag = tag_container;
  static constexpr int element_id = N;
  using child_type = T;

  container_base() {
    if (_child_index == 0) _child_index = global_factory.name2index(cls_obj<T>::_classname);
  }

  int idx() const override { return cls_obj<container_base>::_index; }
  const char* tag() const override { return cls_obj<container_base>::_tag; }

  // The child at position i (std::out_of_range outside the list), null for a null entry.
  T* elem(int i) const { return node_cast<T>(children.at(static_cast<std::size_t>(i)).get()); }
  // A new child appended to the list.
  T* gen_typed() {
    std::unique_ptr<node> c(new T);
    c->parent = this;
    T* typed = static_cast<T*>(c.get());
    children.push_back(std::move(c));
    return typed;
  }

  node* gen_child_in_container() override { return new T; }
  int get_child_index() const override { return _child_index; }
  bool has_name(int i, const std::string& name) const override {
    T* c = elem(i);
    return c != nullptr && c->has_name(name);
  }
  bool has_dbid(int i, object_id id) const override {
    T* c = elem(i);
    return c != nullptr && c->has_dbid(id);
  }
  using node::has_dbid;
  using node::has_name;

  static inline int _child_index = 0;
};

// The value names of an enumeration type E, given by the schema as a specialisation:
//   template <> struct kivxml::enum_names<task_enum> {
//     static constexpr kivxml::enum_name values[] = {{"NONE", 0}, ...}; };
// Every number must fit a signed byte (the binary form carries one byte). E should have a
// fixed underlying type, since a node may hold any int.
struct enum_name {
  const char* name;
  int number;
};
template <typename E>
struct enum_names;

template <int N, typename E>
class enumeration_base : public enumeration {
 public:
  static constexpr type_tag_enum type_tag = tag_leaf;
  static constexpr int element_id = N;

  enumeration_base() {
    if (_tags.empty())
      for (const enum_name& v : enum_names<E>::values) _tags.insert(v.name, v.number);
  }

  int idx() const override { return cls_obj<enumeration_base>::_index; }
  const char* tag() const override { return cls_obj<enumeration_base>::_tag; }
  const textenum* tags() const override { return &_tags; }
  E get() const { return static_cast<E>(value); }
  static void term_class() { _tags.clear(); }

  static inline textenum _tags;
};

// One class per element id for the value leaves and arrays.
template <typename Kind, int N>
class leaf_base : public Kind {
 public:
  static constexpr type_tag_enum type_tag = tag_leaf;
  static constexpr int element_id = N;

  int idx() const override { return cls_obj<leaf_base>::_index; }
  const char* tag() const override { return cls_obj<leaf_base>::_tag; }
};

template <int N>
using numeric_base = leaf_base<numeric, N>;
template <int N>
using integer_base = leaf_base<integer, N>;
template <int N>
using boolean_base = leaf_base<boolean, N>;
template <int N>
using pointer_base = leaf_base<pointer, N>;
template <int N>
using text_base = leaf_base<text, N>;
template <int N>
using vec2d_base = leaf_base<vec2d, N>;
template <int N>
using vec3d_base = leaf_base<vec3d, N>;
template <int N>
using vec4d_base = leaf_base<vec4d, N>;
template <int N>
using vec8d_base = leaf_base<vec8d, N>;
template <int N>
using vecnd_base = leaf_base<vecnd, N>;
template <int N>
using vecni_base = leaf_base<vecni, N>;
template <int N>
using mat3d_base = leaf_base<mat3d, N>;

}  // namespace kivxml

#endif
