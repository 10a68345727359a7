/*
 * Keeps the registry that turns an element id or a class name into a new node. insert fills two
 * maps, name to id and id to an owned class object, and lookups by name pass through both.
 * Registration has to come before init_node_classes, which visits just the classes present when it
 * runs.
 */
#include "xmlmodel/factory.h"

#include "util/kiv_report.h"
#include "xmlmodel/error.h"

namespace kivxml {

cls_obj_base::~cls_obj_base() = default;

factory global_factory;

factory::factory() = default;
factory::~factory() = default;

void factory::insert(const cls_obj_base& cls, int id, const char* doc) {
  cls.set_doc(doc);
  const char* name = cls.get_classname();
  const std::string key = name != nullptr ? name : "";
  if (by_index_.count(id) != 0)
    kiv::report_line(LOG_ERR) << "kivxml::factory::insert: serious problem! duplicate index " << id
                              << ", class " << key << ".";
  if (by_name_.count(key) != 0)
    kiv::report_line(LOG_ERR) << "kivxml::factory::insert: serious problem! duplicate classname: '"
                              << key << "'.";
  by_name_[key] = id;
  // reset frees the class object that held this id before, so a pointer to it from get_cls_obj
  // ends here.
  by_index_[id].reset(cls.clone());
  // The index lives in a static shared by the copies of a class object, so setting it on cls after
  // the cloning reaches the stored clone too.
  cls.set_index_here(id);
}

int factory::name2index(const char* classname) const {
  const char* name = classname != nullptr ? classname : "";
  auto it = by_name_.find(name);
  if (it == by_name_.end())
    throw error::bad_string_value() << " factory::name2index('" << name << "')";
  return it->second;
}

cls_obj_base* factory::get_cls_obj(const char* classname) const {
  const int id = name2index(classname);
  auto it = by_index_.find(id);
  if (it == by_index_.end())
    throw error::bad_index_value() << "factory::find_gen_by_index: undefined index: " << id;
  return it->second.get();
}

node* factory::gen(const cls_obj_base* cls, node* parent) {
  node* n = cls->get_gen()();
  n->parent = parent;
  return n;
}

node* factory::gen(const std::string& classname, node* parent) const {
  auto it = by_index_.find(name2index(classname.c_str()));
  if (it == by_index_.end())
    throw error::bad_string_value() << "factory::gen: unknown class: " << classname;
  return gen(it->second.get(), parent);
}

node* factory::gen(int id, node* parent) const {
  auto it = by_index_.find(id);
  if (it == by_index_.end())
    throw error::bad_string_value() << "factory::gen: undefined index: " << id;
  return gen(it->second.get(), parent);
}

void factory::init_node_classes() const {
  for (const auto& [id, cls] : by_index_) cls->init_node_class();
}

void factory::clear() {
  // The tables are emptied through the class objects, so this loop has to run before by_index_
  // frees them.
  for (const auto& [id, cls] : by_index_) cls->term_node_class();
  by_index_.clear();
  by_name_.clear();
}

}  // namespace kivxml
