// A full load's rays, weights, geometries and track records, folded into one digest and
// compared with the digest the loader gave when this test was written: a change to the load
// path that alters any loaded bit fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/loader/core_loader.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "core/scene/tests/digest.h"

namespace load_digest_test {

using namespace ph::scene;

// The loader's record of one ray, in the digest.
void fold(scene_test::digest& g, const strahl_rec& r) {
  for (int k = 0; k < 3; ++k) g.d(r.dir[k]);
  g.d(r.w);
  g.i(r.fixed ? 1 : 0);
}

std::uint64_t digest_of(ph_context& c, ph::core_loader& loader) {
  scene_test::digest g;
  g.i(c.num_kgs());
  g.i(loader.num_p(0));
  for (unsigned k = 0; k < c.num_kgs(); ++k) {
    ph_kgsequenz& s = c.get_kgs(static_cast<int>(k));
    g.i(s.n_kg());
    for (const ph_kgeometrie& e : s.kg) {
      g.d(e.shift[0]);
      g.d(e.shift[1]);
      g.d(e.zoom);
      g.i(e.zoom_defd ? 1 : 0);
      g.d(e.focus);
      g.d(e.iocular);
      g.d(e.vshift);
      g.d(e.dshift);
    }
    for (const ph::track_info& t : s.track)
      for (const auto& [p, tr] : t) {
        g.i(p);
        for (auto f = tr.frames.begin(); f != tr.frames.end(); ++f) g.i(*f);
      }
    for (const ph_sbsequenz& q : s.sbs)
      for (const auto& [defd, b] : q.entries) {
        g.i(defd ? 1 : 0);
        g.i(b.status);
        for (const auto& [p, r] : b.rays) {
          g.i(p);
          g.d(r.w_dyn);
          fold(g, r.trf);
          fold(g, r.img);
          fold(g, r.u_orig);
          fold(g, r.cam);
          fold(g, r.orig);
        }
      }
  }
  return g.h;
}

// Gives the scene's lens non-zero distortion, so that every ray goes through the model.
std::string with_distortion(std::string xml) {
  const std::string pars =
      "<pars><par><name>Distortion - Degree 2</name><type>DOUBLE</type><value><d>0.04</d>"
      "</value></par><par><name>Quartic Distortion - Degree 4</name><type>DOUBLE</type>"
      "<value><d>-0.01</d></value></par><par><name>U - Degree 2</name><type>DOUBLE</type>"
      "<value><d>0.002</d></value></par></pars>";
  const std::size_t open = xml.find("<pars>");
  const std::size_t close = xml.find("</pars>", open);
  if (open == std::string::npos || close == std::string::npos) return "";
  if (xml.find_first_not_of(" \t\r\n", open + 6) != close) return "";
  return xml.replace(open, close + 7 - open, pars);
  return "";
}

TEST(LoadDigest, EveryLoadedValueAsBefore) {
  struct row {
    const char* name;
    options opt;
    bool distortion;
    // The digest of each kind of the C library's mathematical functions: first in their FMA
    // variants, then, where it differs, in the baseline ones (GLIBC_TUNABLES=
    // glibc.cpu.hwcaps=-FMA,-AVX2) through which the lens distorts the rays.
    std::vector<std::uint64_t> want;
  };
  options noisy;
  noisy.windows = true;
  noisy.sigma_px = 0.5;
  options four;
  four.cameras = 4;
  four.frames = 40;
  four.points = 60;
  four.windows = true;
  four.sigma_px = 0.3;
  const std::vector<row> rows = {
      {"plain", options{}, false, {0xf1566d8f560fdedeull}},
      {"noisy windows", noisy, false, {0xd86ac566930b9d02ull}},
      {"four cameras, distortion", four, true, {0x4d757e494df3689dull, 0x5b88e8bbf8b5e6ceull}},
      {"noisy windows, distortion", noisy, true, {0x97dfd6f136e4811cull}},
  };
  for (const row& r : rows) {
    const truth_scene s = make_scene(r.opt);
    std::string bytes = project_bytes(s, r.distortion ? project_form::xml : project_form::binary);
    if (r.distortion) {
      bytes = with_distortion(bytes);
      ASSERT_NE(bytes, "") << r.name << ": no empty parameter list in the text";
    }
    ph::logger_ignore logger;
    ph::logstream log;
    ph_context context(logger, log);
    ph::core_loader loader;
    auto project = read_project(bytes);
    ASSERT_NE(project, nullptr) << r.name;
    loader.load(project.get(), context, 0, ph::core_loader::points_survey, ph::UNDEFINED);
    const std::uint64_t got = digest_of(context, loader);
    EXPECT_NE(std::find(r.want.begin(), r.want.end(), got), r.want.end())
        << r.name << ": digest " << scene_test::hex_of(got);
  }
}

}  // namespace
