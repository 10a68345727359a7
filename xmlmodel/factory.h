// Element classes and the factory. Every node class of a schema is registered once under an
// element id (unique, 16 bits in the binary form), a class name (unique) and a tag (unique only
// among the children of one parent class). Its class object kivxml::cls_obj<T> keeps these in
// statics of T shared by all copies; kivxml::global_factory holds one copy per class. main
// registers the schema and calls init_node_classes() before any fork or thread; from then on
// the factory and every class table are only read, from any thread, without locks.
#ifndef MRV_XMLMODEL_FACTORY_H
#define MRV_XMLMODEL_FACTORY_H

#include <map>
#include <memory>
#include <string>

#include "xmlmodel/node.h"

namespace kivxml {

// A generator: a new node of one class, without parent, owned by the caller.
using generator = node* (*)();

template <typename T>
node* gen() {
  return new T;
}

class cls_obj_base {
 public:
  virtual ~cls_obj_base();
  virtual void set_index_here(int index) const = 0;
  virtual void set_doc(const char* doc) const = 0;
  virtual const char* get_doc() const = 0;
  virtual generator get_gen() const = 0;
  virtual const char* get_classname() const = 0;
  virtual const char* get_tag() const = 0;
  virtual int get_index() const = 0;
  // A new class object of the same class, owned by the caller.
  virtual cls_obj_base* clone() const = 0;
  // Constructs and destroys one node, so that the class's first construction fills its tables.
  virtual void init_node_class() const = 0;
  // Empties the member table of a structure class or the value-name table of an enumeration.
  virtual void term_node_class() const = 0;
};

// The texts are kept as pointers to the caller's texts, which must live as long as the
// process (schemas pass literals).
template <typename T>
class cls_obj : public cls_obj_base {
 public:
  cls_obj(const char* classname, const char* tag) {
    _classname = classname;
    _tag = tag;
  }

  void set_index_here(int index) const override { _index = index; }
  void set_doc(const char* doc) const override { _doc = doc != nullptr ? doc : ""; }
  const char* get_doc() const override { return _doc; }
  generator get_gen() const override { return &kivxml::gen<T>; }
  const char* get_classname() const override { return _classname; }
  const char* get_tag() const override { return _tag; }
  int get_index() const override { return _index; }
  cls_obj_base* clone() const override { return new cls_obj(_classname, _tag); }
  void init_node_class() const override { T first; }
  void term_node_class() const override {
    if constexpr (requires { T::term_class(); }) T::term_class();
  }

  static inline const char* _classname = nullptr;
  static inline const char* _tag = nullptr;
  static inline int _index = 0;
  static inline const char* _doc = "";
};

class factory {
 public:
  factory();
  ~factory();
  factory(const factory&) = delete;
  factory& operator=(const factory&) = delete;

  // Registers a class; a repeated id or class name is reported on the standard error stream
  // and the later registration wins for the key it repeats.
  void insert(const cls_obj_base& cls, int id, const char* doc);
  // The id of a class name; error::bad_string_value when it is not registered.
  int name2index(const char* classname) const;
  // The factory's own class object of a class name (not to be freed by the caller).
  cls_obj_base* get_cls_obj(const char* classname) const;

  // New nodes with their parent pointer set; none of them is put into the parent's child list.
  node* gen(const std::string& classname, node* parent) const;
  node* gen(int id, node* parent) const;
  static node* gen(const cls_obj_base* cls, node* parent);

  // init_node_class on every class, in ascending element id: the start-up initialisation.
  void init_node_classes() const;
  // term_node_class on every class in ascending id, then forgets every class.
  void clear();

 private:
  std::map<int, std::unique_ptr<cls_obj_base>> by_index_;
  std::map<std::string, int> by_name_;
};

extern factory global_factory;

// Registers T in the global factory under its element id T::element_id.
template <typename T>
void register_class(const char* classname, const char* tag, const char* doc = "") {
  global_factory.insert(cls_obj<T>(classname, tag), T::element_id, doc);
}

}  // namespace kivxml

#endif
