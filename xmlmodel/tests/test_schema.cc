/*
 * Builds the schema that the tests and the fuzz harness work on. The constructors hand their
 * member slots to members(), and the slots create their child nodes on first use through ->.
 * register_schema enters the classes in the library's global factory under a name and a tag and
 * then initialises them, while make_document fills a tree with fixed values, so that written forms
 * can be compared from run to run.
 */
#include "xmlmodel/tests/test_schema.h"

#include <cstdint>
#include <string>

namespace sample {

point_cls::point_cls() {
  members(this, &point_cls::name, &point_cls::dbid, &point_cls::weight, &point_cls::count,
          &point_cls::active, &point_cls::mode, &point_cls::position, &point_cls::uv,
          &point_cls::quat, &point_cls::coeffs, &point_cls::samples, &point_cls::faces,
          &point_cls::rotation);
}

bool point_cls::has_name(const std::string& s) const {
  // Uses get() so that asking for a name does not create one; a point without the member matches
  // no string, not even the empty one.
  return name.get() != nullptr && name.get()->value == s;
}

bool point_cls::has_dbid(kivxml::object_id id) const {
  // A null id matches every point, even one without a dbid.
  return id == nullptr || (dbid.get() != nullptr && dbid.get()->value == id);
}

settings_cls::settings_cls() {
  members(this, &settings_cls::mode, &settings_cls::scale, &settings_cls::name);
}

doc_cls::doc_cls() {
  members(this, &doc_cls::settings, &doc_cls::points, &doc_cls::labels, &doc_cls::name);
}

// A document with every kind of node.
std::unique_ptr<doc_cls> make_document() {
  auto d = std::make_unique<doc_cls>();
  d->name->set("doc & <co>");
  d->settings->mode->set(-2);
  d->settings->scale->set(0.25);
  d->labels->gen_typed()->set("first");
  d->labels->gen_typed()->set("");
  for (int i = 0; i < 3; ++i) {
    point_cls* p = d->points->gen_typed();
    p->name->set(std::string("p").append(std::to_string(i)));
    // Ids are made from plain numbers, 0x1000 to 0x1002, and serve as values to compare, not as
    // addresses to follow.
    p->dbid->set(reinterpret_cast<kivxml::object_id>(static_cast<std::uintptr_t>(0x1000 + i)));
    p->weight->set(1.5 * i);
    p->count->set(-i);
    p->active->set(i % 2);
    p->mode->set(i);
    p->position->set(umath::vek3d{1.0 * i, 2, 3});
    p->uv->set(umath::vek2d{0.5, 0.25});
    p->quat->set(umath::vek4d{1, 0, 0, 0});
    for (int k = 0; k < 8; ++k) p->coeffs->set_comp(k, k);
    p->samples->value = umath::vektor_rt<double>{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
    p->faces->value = umath::vektor_rt<double>{1, 2, 3, 4, 5};
    umath::mat3d m;
    for (int k = 0; k < 9; ++k) m.m[k] = k - 4;
    p->rotation->set(m);
  }
  d->points->gen_typed();  // an empty point
  return d;
}

void register_schema() {
  static bool done = false;
  if (done) return;
  // Set before the work, so later calls return at once and no class is registered twice.
  done = true;
  using kivxml::register_class;
  register_class<name_t>("name", "name");
  register_class<dbid_t>("dbid", "dbid");
  register_class<weight_t>("weight", "weight", "Weight of the point.");
  register_class<count_t>("count", "count");
  register_class<active_t>("active", "active");
  // This class and settings_mode_t share the tag mode, so their names must differ. The name is
  // what finds the class for an outermost element, as in <point_mode>.
  register_class<mode_t>("point_mode", "mode");
  register_class<position_t>("position_3d", "position_3d");
  register_class<uv_t>("uv", "uv");
  register_class<quat_t>("quat", "quat");
  register_class<coeffs_t>("coeffs", "coeffs");
  register_class<samples_t>("samples", "samples");
  register_class<faces_t>("faces", "faces");
  register_class<rotation_t>("rotation", "rotation");
  register_class<point_cls>("point", "point");
  register_class<points_t>("points", "points");
  register_class<settings_mode_t>("settings_mode", "mode");
  register_class<scale_t>("scale", "scale");
  register_class<settings_cls>("settings", "settings");
  register_class<label_t>("label", "label");
  register_class<labels_t>("labels", "labels");
  register_class<doc_cls>("doc", "doc");
  // Has to come last, when the classes it initialises have been registered.
  kivxml::global_factory.init_node_classes();
}

}  // namespace sample
