// The two text forms of the model database: the <ld_model> description of one model (through
// the common XML writer) and the console table of all entries.
#include <ostream>

#include "lens/ldp_database.h"
#include "util/tab_table.h"
#include "util/xml_status.h"

namespace ph {
namespace ldp {

// The prototype is used without a null test. Results of the model's calls are ignored; each output
// is preset instead, so a call that writes nothing yields the preset.
std::ostream& database::out_model(const ldm_entry& entry, std::ostream& os) {
  mrv4_ld_plugin* m = entry.prototype;
  // Zeroed and cut at the end: a model that answers false or overfills leaves a valid text.
  char name[mrv4_ldp_name_size] = {};
  m->getModelName(name);
  name[mrv4_ldp_name_size - 1] = '\0';
  // Stays 0 if the model sets nothing, which gives an empty parameters element.
  int n = 0;
  m->getNumParameters(n);

  qbn::xml_writer w(os);
  w.open("ld_model");
  w.leaf("name", name);
  w.open("cols");
  for (const char* label : {"name", "type", "default", "range"}) w.leaf("label", label, false);
  w.close("cols");
  w.open("parameters");
  for (int i = 0; i < n; ++i) {
    // The buffer is shared by all parameters; clearing its first byte keeps a failed call from
    // repeating the previous name.
    name[0] = '\0';
    m->getParameterName(i, name);
    name[mrv4_ldp_name_size - 1] = '\0';
    // -1 lies outside the type table, so a type the model leaves unset gets no word and the
    // parameter is written with its name only.
    mrv4_ldp_ptype type = static_cast<mrv4_ldp_ptype>(-1);
    m->getParameterType(name, type);

    w.open("parameter");
    w.leaf("name", name);
    if (const char* word = mrv4_ldp_ptype_word(type)) {
      w.leaf("type", word, false);
      // The type of the local variable selects the getParameterDefaultValue overload, so each case
      // must declare the one that fits.
      switch (type) {
        case mrv4_ldp_string:
        case mrv4_ldp_file: {
          char text[mrv4_ldp_text_size] = {};
          m->getParameterDefaultValue(name, text);
          text[mrv4_ldp_text_size - 1] = '\0';
          w.leaf("default", text, false);
          break;
        }
        case mrv4_ldp_int: {
          int v = 0;
          m->getParameterDefaultValue(name, v);
          w.leaf("default", v);
          break;
        }
        case mrv4_ldp_toggle: {
          bool v = false;
          m->getParameterDefaultValue(name, v);
          w.leaf("default", v ? "true" : "false", false);
          break;
        }
        // Takes the two floating-point types; unknown values never get here because they have no
        // word.
        default: {
          double v = 0.0;
          m->getParameterDefaultValue(name, v);
          w.leaf("default", v);
          break;
        }
      }
      if (type == mrv4_ldp_adjustable_double) {
        double lo = 0.0, hi = 0.0;
        m->getParameterRange(name, lo, hi);
        w.leaf("range", qbn::xml_number(lo) + "," + qbn::xml_number(hi), false);
      } else {
        // An empty leaf keeps the four children in step with the labels under cols.
        w.leaf("range", "", false);
      }
    }
    w.close("parameter");
  }
  w.close("parameters");
  w.close("ld_model");
  return os;
}

std::ostream& database::out_table(std::ostream& os) {
  tab_table t('+');
  t << tab_new_caption << "ph::ldp::database";
  t.new_separator();
  t << tab_new_row << "name" << "lib" << "create" << "destroy" << "static";
  t.new_separator();
  // Reads only the stored fields and calls no model, so an entry without a prototype can be listed
  // too.
  for (const auto& [name, e] : models) {
    t << tab_new_row << name << static_cast<const void*>(e.lib)
      << reinterpret_cast<const void*>(e.create) << reinterpret_cast<const void*>(e.destroy)
      << e.is_static;
  }
  t.force_tab_end();
  return os << t;
}

}  // namespace ldp
}  // namespace ph
