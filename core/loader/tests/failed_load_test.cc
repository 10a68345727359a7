// What a load leaves in the context when a step fails part way: the rays, weights, shifts and
// tracks of every camera, the error and the lines written, folded into one digest and compared
// with the digest the loader gave when this test was written. The lens distorts, so that every
// ray goes through the model.
#include <gtest/gtest.h>

#include <cstdint>
#include <iomanip>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "core/loader/core_loader.h"
#include "core/loader/tests/counting_model.h"
#include "core/loader/tests/project_desc.h"

namespace failed_load_test {

using namespace loader_test;

// 64-bit FNV-1a over the exact bytes of the values.
struct digest {
  std::uint64_t h = 1469598103934665603ull;
  void bytes(const void* p, std::size_t n) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::size_t i = 0; i < n; ++i) h = (h ^ c[i]) * 1099511628211ull;
  }
  void d(double v) { bytes(&v, sizeof v); }
  void i(std::int64_t v) { bytes(&v, sizeof v); }
  void s(const std::string& t) { bytes(t.data(), t.size()); }
  void rec(const strahl_rec& r) {
    for (int k = 0; k < 3; ++k) d(r.dir[k]);
    d(r.w);
    i(r.fixed ? 1 : 0);
  }
};

std::string hex_of(std::uint64_t h) {
  std::ostringstream os;
  os << "0x" << std::hex << std::setw(16) << std::setfill('0') << h;
  return os.str();
}

void fold(digest& g, ph_context& c) {
  for (ph_kgsgruppe& grp : c.cameras().kgsgruppen)
    for (const auto& [k, s] : grp.kgs) {
      g.i(k);
      for (const ph_kgeometrie& e : s.kg) {
        g.d(e.shift[0]);
        g.d(e.shift[1]);
        g.d(e.zoom);
      }
      for (const ph::track_info& t : s.track)
        for (const auto& [p, tr] : t) {
          g.i(p);
          for (auto f = tr.frames.begin(); f != tr.frames.end(); ++f) g.i(*f);
        }
      for (const ph_sbsequenz& q : s.sbs)
        for (const auto& [defd, b] : q.entries)
          for (const auto& [p, r] : b.rays) {
            g.i(p);
            g.d(r.w_dyn);
            g.rec(r.trf);
            g.rec(r.img);
            g.rec(r.u_orig);
            g.rec(r.cam);
            g.rec(r.orig);
          }
    }
}

// text with the first `from` after `after` replaced by `to`.
std::string replaced(std::string text, const std::string& after, const std::string& from,
                     const std::string& to) {
  const std::size_t at = text.find(from, text.find(after));
  if (at == std::string::npos) return "";
  return text.replace(at, from.size(), to);
}

class FailedLoad : public testing::Test {
 protected:
  void SetUp() override { reset_models(); }
  void TearDown() override { clear_models(); }
};

TEST_F(FailedLoad, LeavesTheContextAsBefore) {
  const std::string lens = "<name>" + std::string(kCountingModel) +
                           "</name><pars><par><name>k1</name><type>DOUBLE</type><value><d>0.05"
                           "</d></value></par></pars>";
  const std::string no_value = "<name>" + std::string(kCountingModel) +
                               "</name><pars><par><name>k1</name><type>DOUBLE</type></par></pars>";
  const std::string rootframe_a =
      "<rootframe><dbid_camera>16</dbid_camera><frame>1</frame></rootframe>";
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    const char* name;
    std::string model;  // the lens-distortion model's content
    bool same_rootframes;
    void (*spoil)(project_cls& p, double nan);  // null: none
    std::uint64_t want;
    int cancel_at = 0;  // > 0: the lens model's k1 setting of this count asks the load to stop
  };
  const std::vector<row> rows = {
      {"valid", lens, false, nullptr, 0x178fa2d691a68f8full},
      {"position not finite", lens, false,
       [](project_cls& p, double v) {
         // Point 3, camera 1, its second frame (frame 2).
         p.pgroups[0]->points[3]->cameras_in_point[1]->segments_in_point[0]->frames_in_point[1]
             ->position_2d->set_comp(0, v);
       },
       0xe183a658d0828949ull},
      {"weight not finite", lens, false,
       [](project_cls& p, double v) { p.pgroups[0]->points[2]->weight->set(v); },
       0x7e193d4abf350a55ull},
      {"identical rootframes", lens, true, nullptr, 0x0b9fbafe778d09c0ull},
      {"offset not finite", lens, false,
       [](project_cls& p, double v) {
         auto* x = p.cameras[1]->lens_center_offset->lco_x.operator->();
         x->lens_parameter_mode->set(static_cast<int>(lens_parameter_mode_enum::STATIC));
         x->value_cm->set(v);
       },
       0x370d0494365ff75bull},
      {"model parameter without value", no_value, false, nullptr, 0xaef680d0b44aca75ull},
      // The lens is set to each frame as the frame's first ray is entered: stopping while
      // the first camera's rays are entered, after two frames and after four.
      {"cancelled at the first camera's third frame", lens, false, nullptr, 0x2a7f84f881bcadc4ull,
       3},
      {"cancelled at the first camera's fifth frame", lens, false, nullptr, 0x8b214fb3c991ca3full,
       5},
  };
  for (const row& r : rows) {
    project_desc s;
    s.lenses[0].lco_x = 0.1;
    s.lenses[0].lco_y = -0.2;
    s.cameras = {camera_desc{}, camera_desc{}};
    s.cameras[0].b = 6;
    s.cameras[1].b = 5;
    for (camera_desc& c : s.cameras)
      c.extra = "<focus><mode>STATIC</mode><value_cm>120</value_cm></focus>";
    const std::vector<std::vector<std::vector<std::pair<int, int>>>> tracks = {
        {{{0, 6}}, {{0, 5}}},
        {{{1, 3}}, {{2, 3}}},
        {{{0, 2}, {4, 2}}, {{0, 1}, {3, 2}}},
        {{}, {{1, 4}}},
    };
    for (std::size_t i = 0; i < tracks.size(); ++i) {
      point_desc p;
      p.segments = tracks[i];
      p.x = 0.1 * static_cast<double>(i) - 0.3;
      p.y = 0.45 - 0.2 * static_cast<double>(i);
      if (i == 1) p.weighting = "WEIGHTING_AUTO";
      if (i == 2)
        p.blending =
            "<timeline><enabled>true</enabled><range>2</range></timeline>"
            "<position><enabled>false</enabled></position>";
      s.points.push_back(p);
    }
    if (r.same_rootframes)
      s.pgroup_extra = replaced(s.pgroup_extra, "", "<auto_rootframes_flag>true",
                                "<rootframes>" + rootframe_a + rootframe_a +
                                    "</rootframes><auto_rootframes_flag>false");
    const std::string text = replaced(xml(s), "", "<name>no such model</name>", r.model);
    ASSERT_NE(text, "") << r.name;
    loaded l{project_desc{}};
    l.project = read_project(text);
    ASSERT_NE(l.project, nullptr) << r.name;
    if (r.spoil != nullptr) r.spoil(*l.project, nan);
    std::string error = "(none)";
    log().cancel_at_k1 = r.cancel_at > 0 ? log().k1_sets + r.cancel_at : 0;
    try {
      l.load();
    } catch (const std::exception& e) {
      error = e.what();
    }
    ph::cancel_flag = 0;  // the process of a real job ends instead
    log().cancel_at_k1 = 0;
    EXPECT_EQ(error == "(none)", std::string(r.name) == "valid") << r.name << ": " << error;
    digest g;
    g.s(error);
    g.s(l.messages.str());
    fold(g, l.context);
    EXPECT_EQ(g.h, r.want) << r.name << ": digest " << hex_of(g.h) << ", error " << error;
  }
}

}  // namespace
