/*
 * Prints a transform restriction as a two-column text table: the output operator walks a constant
 * list of flag names and member pointers, then appends the two vectors.
 */
#include "core/pginfo/pg_transform_restriction.h"

#include <ostream>

#include "util/tab_table.h"

namespace ph {

namespace {

// The rows of the table, in report order.
struct flag_row {
  const char* name;
  bool pg_transform_restriction::*field;
};
// A flag added to the struct is printed only once it has a row here; the row order is independent
// of the order of the struct's fields.
constexpr flag_row kFlagRows[] = {
    {"scaling_enabled", &pg_transform_restriction::scaling_enabled},
    {"rotation_enabled", &pg_transform_restriction::rotation_enabled},
    {"translation_enabled", &pg_transform_restriction::translation_enabled},
    {"scaling_encouraged", &pg_transform_restriction::scaling_encouraged},
    {"rotation_encouraged", &pg_transform_restriction::rotation_encouraged},
    {"translation_encouraged", &pg_transform_restriction::translation_encouraged},
    {"pivot_fixed", &pg_transform_restriction::pivot_fixed},
    {"axis_fixed", &pg_transform_restriction::axis_fixed},
    {"pivot_recommended", &pg_transform_restriction::pivot_recommended},
    {"axis_recommended", &pg_transform_restriction::axis_recommended},
};

}  // namespace

std::ostream& operator<<(std::ostream& os, const pg_transform_restriction& r) {
  tab_table t('+');
  t.new_caption();
  t << "pg_transform_restriction";
  t.force_tab_end();
  t.new_separator();
  for (const flag_row& row : kFlagRows) {
    t.new_row();
    // The parentheses are needed because << binds tighter than ?:, so without them the bool itself
    // would be streamed.
    t << row.name << (r.*row.field ? "true" : "false");
  }
  t.new_row();
  t << "pivot" << r.pivot;
  t.new_row();
  t << "axis" << r.axis;
  os << t;
  return os;
}

}  // namespace ph
