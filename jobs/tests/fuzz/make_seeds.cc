// Writes the seeds of both job fuzz targets and their dictionary into the directory given:
// project/ (small synthetic scenes of every kind and option scene-gen knows and under every
// built-in lens model, each followed by a modifier), modifier/ (modifiers of the fixed
// project: plain values, a curve entry that replaces vertices, selectors by id, index and
// name) and jobs.dict (every element id of the schema as its two bytes, every tag as a
// selector word).
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/loader/accessor.h"
#include "core/scene/project_writer.h"
#include "core/scene/scene.h"
#include "jobs/tests/fuzz/job_input.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/reader.h"

namespace {

std::string modifier_of(const std::string& pars) {
  std::istringstream in("<modifier><pars>" + pars + "</pars></modifier>");
  std::unique_ptr<kivxml::node> n(kivxml::read_xml(in));
  std::ostringstream os;
  if (n != nullptr) n->write(os, true);
  return os.str();
}

std::string par(const std::string& selector, const std::string& atomic) {
  return "<par><selector>" + selector + "</selector><name>n</name><atomic>" + atomic +
         "</atomic></par>";
}

std::string vertex(int id, double px, double py) {
  std::ostringstream os;
  os << "<vertex><dbid>" << std::hex << id << std::dec << "</dbid><px>" << px << "</px><py>"
     << py << "</py><t1x>-1</t1x><t1y>0</t1y><t2x>1</t2x><t2y>0</t2y><mode>LINEAR</mode>"
     << "<fixed>false</fixed><selected>false</selected></vertex>";
  return os.str();
}

std::vector<std::string> modifiers() {
  const std::string curve = "<par><selector>@0x3ff</selector><name>c</name><curve><vertices>" +
                            vertex(0x410, 1, 1) + vertex(0x411, 4, 1.2) + vertex(0x412, 8, 1) +
                            "</vertices></curve></par>";
  return {
      modifier_of(""),
      modifier_of(par("project.misc.num_ft_final", "<i>2</i>")),
      modifier_of(par("project.misc.request_dev_per_frame", "<b>true</b>") +
                  par("project.misc.reduce_dev_peaks", "<b>true</b>")),
      modifier_of(par("@0x200.weight", "<d>0.5</d>")),
      modifier_of(par("@0x10001.cameras.0.frames.1.position_2d", "<v2d>900 600</v2d>")),
      modifier_of(par("project.lenses.0.focal_length_cm", "<d>3.6</d>")),
      modifier_of(par("project.cameras.\"camera0\".frame_range.b", "<i>6</i>")),
      modifier_of(par("@0x10003.cameras.0.frames.2.position_2d", "<v2d>0.5 0.25</v2d>")),
      modifier_of(par("@0x400.px", "<d>2</d>") + par("@0x401.py", "<d>1.5</d>")),
      modifier_of(curve + par("@0x411.py", "<d>1.1</d>")),
      modifier_of(curve + par("@0x400.px", "<d>5</d>")),
  };
}

// The scenes of the project target: the defaults at a small size, then one option at a time.
std::vector<ph::scene::options> scenes() {
  ph::scene::options base;
  base.frames = 8;
  base.points = 12;
  std::vector<ph::scene::options> all{base};
  auto with = [&](auto change) {
    ph::scene::options o = base;
    change(o);
    all.push_back(o);
  };
  with([](auto& o) { o.path = ph::scene::camera_path::tripod; });
  for (const ph::scene::scene_kind k :
       {ph::scene::scene_kind::stereo, ph::scene::scene_kind::mocap_survey,
        ph::scene::scene_kind::sync_object, ph::scene::scene_kind::mocap_locked,
        ph::scene::scene_kind::mocap_stereo, ph::scene::scene_kind::nodal_stereo})
    with([&](auto& o) { o.kind = k; });
  with([](auto& o) { o.path = ph::scene::camera_path::dolly; });
  with([](auto& o) { o.cameras = 2; });
  with([](auto& o) { o.sigma_px = 0.5; });
  with([](auto& o) { o.windows = true; });
  with([](auto& o) { o.planes = ph::scene::planes::floor; });
  with([](auto& o) { o.zoom = true, o.zoom_to = 1.5; });
  with([](auto& o) { o.survey = 4; });
  for (const auto& r : ph::scene::rotation_names) with([&](auto& o) { o.rotation = r.kind; });
  for (const auto& p : ph::scene::position_names)
    with([&](auto& o) { o.position.kind = p.kind; });
  for (const auto& l : ph::scene::position_lock_names) with([&](auto& o) { o.lock = l.kind; });
  return all;
}

// The base scene with one enumeration of its point group set (the filters and the motion
// capture group), then with each lens model.
std::vector<std::string> variants() {
  struct row {
    const char* selector;
    int value;
    bool mocap;
  };
  const row rows[] = {
      {"project.pgroups.0.post_filter_settings.mode", 1, false},
      {"project.pgroups.0.post_filter_settings.mode", 2, false},
      {"project.pgroups.0.post_filter_settings.mode", 3, false},
      {"project.pgroups.0.type", 2, true},
  };
  std::vector<std::string> out;
  for (const row& r : rows) {
    ph::scene::options o;
    o.frames = 8;
    o.points = 12;
    std::unique_ptr<mrv4xml::project_cls> p = job_fuzz::scene_project(o);
    mrv4xml::accessor acc;
    acc.init(p.get());
    kivxml::node* n = acc.find(r.selector);
    if (n == nullptr) continue;
    n->set(r.value);
    // A motion capture group carries its own element; its points carry none yet.
    if (r.mocap) {
      mrv4xml::eom_cls* eom = p->pgroups->elem(0)->mocap_in_pgroup->eom.operator->();
      eom->eom_mode->set(1);
      (void)eom->eom_points.operator->();
      for (auto& n : p->pgroups->elem(0)->points->children) {
        auto* pt = kivxml::node_cast<mrv4xml::point_cls>(n.get());
        mrv4xml::mocap_in_point_cls* m = pt->mocap_in_point.operator->();
        m->filter_in_mocap->position_cutoff->set(1.0);
        for (int f = 0; f < o.frames; ++f)
          m->frames_in_mocap->gen_typed()->position_3d->set(umath::vek3d{1.0 * f, 0, 0});
      }
    }
    out.push_back(job_fuzz::bytes_of(*p));
  }
  // The base scene under each built-in lens model with its parameters set, and on a zoom the
  // standard model's distortion following the focal length.
  for (const job_fuzz::lens_model& m : job_fuzz::lens_models()) {
    ph::scene::options o;
    o.frames = 8;
    o.points = 12;
    const bool zoom = m.name == ph::scene::kLensModel;
    std::unique_ptr<mrv4xml::project_cls> p = job_fuzz::scene_project(o);
    job_fuzz::set_lens_model(*p, m);
    out.push_back(job_fuzz::bytes_of(*p));
    if (!zoom) continue;
    o.zoom = true, o.zoom_to = 1.5;
    p = job_fuzz::scene_project(o);
    job_fuzz::set_lens_model(*p, m, true);
    out.push_back(job_fuzz::bytes_of(*p));
  }
  return out;
}

bool put(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

std::string escaped(const std::string& bytes) {
  std::string s;
  char hex[5];
  for (unsigned char c : bytes) {
    std::snprintf(hex, sizeof hex, "\\x%02X", c);
    s += hex;
  }
  return s;
}

bool write_dictionary(const std::string& path) {
  std::ofstream f(path, std::ios::trunc);
  std::set<std::string> tags{"project", "@0x", ".0.", "frame", "frames"};
  auto id_word = [&](int id, const char* tag) {
    const std::int16_t v = static_cast<std::int16_t>(id);
    std::string two(2, '\0');
    two[0] = static_cast<char>(v & 0xff);
    two[1] = static_cast<char>((v >> 8) & 0xff);
    f << "\"" << escaped(two) << "\"\n";
    if (tag[0] != '\0') tags.insert(tag);
  };
#define MRV4XML_LEAF(id, name, tag, kind, doc) id_word(id, tag);
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) id_word(id, tag);
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) id_word(id, tag);
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) id_word(id, tag);
#include "schema/mrv4xml_table.def"
  for (const std::string& t : tags) f << "\"" << t << "\"\n";
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  job_fuzz::init();
  const std::string dir = argv[1];
  const std::vector<std::string> mods = modifiers();
  bool ok = true;
  int n = 0;
  std::vector<std::string> projects;
  for (const ph::scene::options& o : scenes())
    projects.push_back(job_fuzz::bytes_of(*job_fuzz::scene_project(o)));
  for (const std::string& v : variants()) projects.push_back(v);
  for (std::size_t i = 0; i < projects.size(); ++i) {
    // Each project with the empty modifier, and with one of the others in turn.
    ok &= put(dir + "/project/seed" + std::to_string(n++), projects[i] + mods[0]);
    ok &= put(dir + "/project/seed" + std::to_string(n++),
              projects[i] + mods[1 + i % (mods.size() - 1)]);
  }
  for (std::size_t i = 0; i < mods.size(); ++i)
    ok &= put(dir + "/modifier/seed" + std::to_string(i), mods[i]);
  ok &= write_dictionary(dir + "/jobs.dict");
  return ok ? 0 : 1;
}
