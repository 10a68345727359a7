#include "xmlmodel/tests/test_schema.h"

namespace sample {

point_cls::point_cls() {
  members(this, &point_cls::name, &point_cls::dbid, &point_cls::weight, &point_cls::count,
          &point_cls::active, &point_cls::mode, &point_cls::position, &point_cls::uv,
          &point_cls::quat, &point_cls::coeffs, &point_cls::samples, &point_cls::faces,
          &point_cls::rotation);
}

bool point_cls::has_name(const std::string& s) const {
  return name.get() != nullptr && name.get()->value == s;
}

bool point_cls::has_dbid(kivxml::object_id id) const {
  return id == nullptr || (dbid.get() != nullptr && dbid.get()->value == id);
}

settings_cls::settings_cls() {
  members(this, &settings_cls::mode, &settings_cls::scale, &settings_cls::name);
}

doc_cls::doc_cls() {
  members(this, &doc_cls::settings, &doc_cls::points, &doc_cls::labels, &doc_cls::name);
}

void register_schema() {
  static bool done = false;
  if (done) return;
  done = true;
  using kivxml::register_class;
  register_class<name_t>("name", "name");
  register_class<dbid_t>("dbid", "dbid");
  register_class<weight_t>("weight", "weight", "Weight of the point.");
  register_class<count_t>("count", "count");
  register_class<active_t>("active", "active");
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
  kivxml::global_factory.init_node_classes();
}

}  // namespace sample
