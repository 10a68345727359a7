/*
 * Builds a small project as XML text and parses it back into a node tree, which the caller owns
 * until free_project deletes it.
 */
#include "bench_lens_project.h"

#include <sstream>

#include "schema/mrv4xml.h"
#include "xmlmodel/reader.h"

namespace bench_lens {

mrv4xml::project_cls* make_project(const std::string& model,
                                   const std::vector<std::pair<const char*, double>>& values) {
  // Runs once per process, on the first call, so the schema and node classes are set up before
  // read_xml.
  static const bool registered = [] {
    mrv4xml_register_schema();
    kivxml::global_factory.init_node_classes();
    return true;
  }();
  (void)registered;
  std::ostringstream xml;
  // 17 significant digits bring a double back unchanged from text; the default 6 would turn
  // 0.12345678 into 0.123457.
  xml.precision(17);
  // The camera's dbid_lens 2 must match the lens's dbid 2 below.
  xml << "<project><cameras><camera><dbid>1</dbid><dbid_lens>2</dbid_lens>"
         "<type>SEQUENCE</type><index>0</index>"
         "<focal><mode>STATIC</mode><value_cm>5</value_cm></focal>"
         "<focus><mode>STATIC</mode><value_cm>200</value_cm></focus></camera></cameras>"
         "<lenses><lens><dbid>2</dbid><index>0</index><film_back_width_cm>3.6"
         "</film_back_width_cm><film_back_height_cm>2.4</film_back_height_cm>"
         "<lco_x_cm>0</lco_x_cm><lco_y_cm>0</lco_y_cm><pixel_aspect>1</pixel_aspect>"
         "<dynamic_distortion_mode>DISTORTION_STATIC</dynamic_distortion_mode>"
         "<lens_distortion_model><name>"
      << model << "</name><pars>";
  for (const auto& [name, v] : values)
    xml << "<par><name>" << name << "</name><type>DOUBLE</type><value><d>" << v
        << "</d></value></par>";
  xml << "</pars></lens_distortion_model></lens></lenses></project>";
  std::istringstream in(xml.str());
  return kivxml::node_cast<mrv4xml::project_cls>(kivxml::read_xml(in));
}

// Deleted here, where the type is complete; the header only forward-declares it.
void free_project(mrv4xml::project_cls* p) { delete p; }

}  // namespace bench_lens
