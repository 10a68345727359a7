// A small schema of its own for the tests, the fuzz harnesses and the benchmark, declared with
// the same templates as the project schema: a root "doc" with settings, a container of points
// (every leaf and array kind), a container of text labels, and enumerations sharing a tag.
#ifndef MRV_XMLMODEL_TESTS_TEST_SCHEMA_H
#define MRV_XMLMODEL_TESTS_TEST_SCHEMA_H

#include <memory>

#include "xmlmodel/binding.h"

namespace sample {

enum class mode_enum : int { off = 0, passive = 1, active = 2 };
enum class kind_enum : int { minus = -2, none = 0, undistort = 1, distort = 2 };

}  // namespace sample

template <>
struct kivxml::enum_names<sample::mode_enum> {
  static constexpr kivxml::enum_name values[] = {{"OFF", 0}, {"PASSIVE", 1}, {"ACTIVE", 2}};
};
template <>
struct kivxml::enum_names<sample::kind_enum> {
  static constexpr kivxml::enum_name values[] = {
      {"NONE", 0}, {"UNDISTORT", 1}, {"DISTORT", 2}, {"MINUS", -2}};
};

namespace sample {

using name_t = kivxml::text_base<1001>;
using dbid_t = kivxml::pointer_base<1002>;
using weight_t = kivxml::numeric_base<1003>;
using count_t = kivxml::integer_base<1004>;
using active_t = kivxml::boolean_base<1005>;
using mode_t = kivxml::enumeration_base<1006, mode_enum>;
using position_t = kivxml::vec3d_base<1007>;
using uv_t = kivxml::vec2d_base<1008>;
using quat_t = kivxml::vec4d_base<1009>;
using coeffs_t = kivxml::vec8d_base<1010>;
using samples_t = kivxml::vecnd_base<1011>;
using faces_t = kivxml::vecni_base<1012>;
using rotation_t = kivxml::mat3d_base<1013>;

struct point_cls final : kivxml::structure_cls<point_cls, 1020> {
  kivxml::ptr<point_cls, name_t> name;
  kivxml::ptr<point_cls, dbid_t> dbid;
  kivxml::ptr<point_cls, weight_t> weight;
  kivxml::ptr<point_cls, count_t> count;
  kivxml::ptr<point_cls, active_t> active;
  kivxml::ptr<point_cls, mode_t> mode;
  kivxml::ptr<point_cls, position_t> position;
  kivxml::ptr<point_cls, uv_t> uv;
  kivxml::ptr<point_cls, quat_t> quat;
  kivxml::ptr<point_cls, coeffs_t> coeffs;
  kivxml::ptr<point_cls, samples_t> samples;
  kivxml::ptr<point_cls, faces_t> faces;
  kivxml::ptr<point_cls, rotation_t> rotation;

  point_cls();
  bool has_name(const std::string& s) const override;
  bool has_dbid(kivxml::object_id id) const override;
};

using points_t = kivxml::container_base<1030, point_cls>;

using settings_mode_t = kivxml::enumeration_base<1041, kind_enum>;
using scale_t = kivxml::numeric_base<1042>;

struct settings_cls final : kivxml::structure_cls<settings_cls, 1040> {
  kivxml::ptr<settings_cls, settings_mode_t> mode;
  kivxml::ptr<settings_cls, scale_t> scale;
  kivxml::ptr<settings_cls, name_t> name;

  settings_cls();
};

using label_t = kivxml::text_base<1051>;
using labels_t = kivxml::container_base<1050, label_t>;

struct doc_cls final : kivxml::structure_cls<doc_cls, 1060> {
  kivxml::ptr<doc_cls, settings_cls> settings;
  kivxml::ptr<doc_cls, points_t> points;
  kivxml::ptr<doc_cls, labels_t> labels;
  kivxml::ptr<doc_cls, name_t> name;

  doc_cls();
};

// A document with every kind of node: three filled points and an empty one.
std::unique_ptr<doc_cls> make_document();

// Registers every class of the schema in the global factory and initialises them, once.
void register_schema();

}  // namespace sample

#endif
