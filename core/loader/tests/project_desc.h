// Shared by the loader tests: projects described field by field and written as XML text, and
// a project loaded into a context as the job path loads it. Ids are written as the decimal
// digits of the numbers below and read back as hexadecimal; references in the tests spell
// them the same way.
#ifndef MRV_CORE_LOADER_TESTS_PROJECT_DESC_H
#define MRV_CORE_LOADER_TESTS_PROJECT_DESC_H

#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/loader/core_loader.h"
#include "core/loader/loader_error.h"
#include "core/loader/tests/project_text.h"

namespace loader_test {

using namespace mrv4xml;

struct camera_desc {
  int lens = 0;
  int a = 1, b = 4;
  std::string range_extra;  // more of frame_range
  std::string focal = "<mode>FROM_LENS</mode><enabled>false</enabled>";
  std::string stereo = "<mode>STEREO_OFF</mode>";
  std::string sync = "<mode>SYNC_OFF</mode>";
  std::string lco = "<lco_x><mode>FROM_LENS</mode></lco_x><lco_y><mode>FROM_LENS</mode></lco_y>";
  int width = 1920, height = 1080;
  std::string fov = "<xa>0</xa><xb>1</xb><ya>0</ya><yb>1</yb>";
  std::string extra;
  std::string constraints =
      "<constraints><position><type>PCONSTR_NOTHING</type>"
      "<lock_channel_x>false</lock_channel_x><lock_channel_y>false</lock_channel_y>"
      "<lock_channel_z>false</lock_channel_z></position>"
      "<rotation><type>RCONSTR_NONE</type>"
      "<lock_channel_x>false</lock_channel_x><lock_channel_y>false</lock_channel_y>"
      "<lock_channel_z>false</lock_channel_z></rotation></constraints>";
};

struct lens_desc {
  double fb_w = 3.6, fb_h = 2.4, fl = 5.0, lco_x = 0, lco_y = 0;
  std::string model = "<name>no such model</name>";  // the lens_distortion_model's content
  std::string extra;                                // more of the lens
};

// A point observed by camera c in the frames of its segments (start, count).
struct point_desc {
  std::string survey = "SURVEY_FREE";
  std::string calc = "POINT_ACTIVE";
  std::string position = "<position_3d>0 0 -10</position_3d>";
  std::vector<std::vector<std::pair<int, int>>> segments;  // per camera
  double x = 0.25, y = -0.5;
  std::string weighting = "WEIGHTING_STATIC";
  std::string blending =
      "<timeline><enabled>false</enabled></timeline><position><enabled>false</enabled></position>";
  std::string status = "RELIABLE";
};

struct project_desc {
  std::vector<lens_desc> lenses{lens_desc{}};
  std::vector<camera_desc> cameras{camera_desc{}};
  std::vector<point_desc> points;
  std::string pg_type = "CAMERA";
  std::string misc =
      "<misc><task>TASK_CALC</task><grid_size>2.0</grid_size>"
      "<has_formal_cpg>false</has_formal_cpg><num_ft_point>3</num_ft_point>"
      "<num_ft_final>7</num_ft_final><num_ft_final_max>50</num_ft_final_max></misc>";
  bool with_pgroup = true;
  std::string pg_camera;  // the content of each camera entry of the point group
  std::string pgroup_extra =
      "<auto_rootframes_flag>true</auto_rootframes_flag><post_filter_settings><mode>FILTER_OFF"
      "</mode><position_cutoff>1</position_cutoff><rotation_cutoff>2</rotation_cutoff>"
      "</post_filter_settings><hints><hint_point_cloud><enabled>false</enabled>"
      "</hint_point_cloud></hints>";
};

inline std::string xml(const project_desc& s) {
  std::ostringstream os;
  os << "<project><lenses>";
  for (std::size_t l = 0; l < s.lenses.size(); ++l) {
    const lens_desc& L = s.lenses[l];
    os << "<lens><name>lens" << l << "</name><dbid>" << 0x50 + l << "</dbid><index>" << l
       << "</index><film_back_width_cm>" << L.fb_w << "</film_back_width_cm>"
       << "<film_back_height_cm>" << L.fb_h << "</film_back_height_cm><focal_length_cm>"
       << L.fl << "</focal_length_cm><focus_distance_cm>100</focus_distance_cm>"
       << "<film_aspect>1.5</film_aspect><pixel_aspect>1</pixel_aspect><lco_x_cm>" << L.lco_x
       << "</lco_x_cm><lco_y_cm>" << L.lco_y << "</lco_y_cm>"
       << "<lens_distortion_model>" << L.model << "</lens_distortion_model>" << L.extra
       << "</lens>";
  }
  os << "</lenses><cameras>";
  for (std::size_t k = 0; k < s.cameras.size(); ++k) {
    const camera_desc& c = s.cameras[k];
    os << "<camera><name>cam" << k << "</name><dbid>" << 0x10 + k << "</dbid><dbid_lens>"
       << 0x50 + c.lens << "</dbid_lens><type>SEQUENCE</type><index>" << k
       << "</index><weight>1</weight><image><width_px>" << c.width << "</width_px><height_px>"
       << c.height << "</height_px></image><fov>" << c.fov << "</fov><frame_range><a>" << c.a
       << "</a><b>" << c.b << "</b>" << c.range_extra << "</frame_range><focal>" << c.focal << "</focal><stereo>"
       << c.stereo << "</stereo><sync>" << c.sync << "</sync><lens_center_offset>" << c.lco
       << "</lens_center_offset><rolling_shutter><enabled>false</enabled></rolling_shutter>"
       << c.constraints
       << c.extra << "</camera>";
  }
  os << "</cameras>";
  if (s.with_pgroup) {
    os << "<pgroups><pgroup><name>pg</name><dbid>32</dbid><index>0</index><type>" << s.pg_type
       << "</type>" << s.pgroup_extra << "<cameras>";
    for (std::size_t k = 0; k < s.cameras.size(); ++k) os << "<camera>" << s.pg_camera << "</camera>";
    os << "</cameras><points>";
    for (std::size_t i = 0; i < s.points.size(); ++i) {
      const point_desc& p = s.points[i];
      os << "<point><name>p" << i << "</name><dbid>" << 0x1000 + i << "</dbid><index>" << i
         << "</index><survey_mode>" << p.survey << "</survey_mode>"
         << "<infinite_distant_flag>false</infinite_distant_flag>"
         << "<allow_backend_triangulation>true</allow_backend_triangulation><calc_mode>"
         << p.calc << "</calc_mode><calc_status>" << p.status << "</calc_status><weighting_mode>"
         << p.weighting << "</weighting_mode><blending>" << p.blending << "</blending>"
         << "<weight>0.5</weight>" << p.position << "<cameras>";
      for (std::size_t k = 0; k < s.cameras.size(); ++k) {
        os << "<camera><dbid_camera>" << 0x10 + k << "</dbid_camera><segments>";
        if (k < p.segments.size())
          for (const auto& [start, n] : p.segments[k]) {
            os << "<segment><start_index>" << start << "</start_index><frames>";
            for (int m = 0; m < n; ++m)
              os << "<frame><position_2d>" << p.x << " " << p.y << "</position_2d></frame>";
            os << "</frames></segment>";
          }
        os << "</segments></camera>";
      }
      os << "</cameras></point>";
    }
    os << "</points></pgroup></pgroups>";
  }
  os << s.misc << "</project>";
  return os.str();
}

// A project, a context and a loader, loaded as the job path does.
// Ids are written as the decimal digits of the numbers above and read back as hexadecimal;
// references in the tests spell them the same way.
struct loaded {
  std::unique_ptr<project_cls> project;
  ph::logger_ignore logger;
  ph::logstream log;
  ph_context context{logger, log};
  ph::core_loader loader;

  explicit loaded(const project_desc& s) : project(read_project(xml(s))) {}
  // The lines the load writes go to `messages`.
  void load() {
    const std::streambuf* before = std::cerr.rdbuf(messages.rdbuf());
    try {
      loader.load(project.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
    } catch (...) {
      std::cerr.rdbuf(const_cast<std::streambuf*>(before));
      throw;
    }
    std::cerr.rdbuf(const_cast<std::streambuf*>(before));
  }
  std::ostringstream messages;
};

// What f writes to the standard error stream.
template <typename F>
std::string error_lines(F f) {
  std::ostringstream out;
  std::streambuf* before = std::cerr.rdbuf(out.rdbuf());
  f();
  std::cerr.rdbuf(before);
  return out.str();
}

// The whole text of an error of type E that f throws: what() and, for an error that keeps it
// apart, where it lies.
template <typename E, typename F>
std::string error_text(F f) {
  try {
    f();
  } catch (const E& e) {
    return ph::error_text(e);
  }
  return "(nothing thrown)";
}

}  // namespace loader_test

#endif
