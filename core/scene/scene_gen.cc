// scene-gen: writes the project of a synthetic truth scene (core/scene/scene.h) in the binary
// node form or as XML text. Usage in the README; exit status 0 on success, 2 for bad options
// or an output that cannot be written.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <new>
#include <stdexcept>
#include <string>

#include "core/scene/project_writer.h"
#include "core/scene/scene.h"

namespace {

const char kUsage[] =
    "usage: scene-gen [--frames F] [--points P] [--cameras C] [--sigma PX] [--seed N]\n"
    "                 [--variant A|B] [--window N] [--planes none|floor|floor-ceiling]\n"
    "                 [--path arc|dolly] [--survey K]\n"
    "                 [--kind free|tripod|stereo|nodal-stereo|mocap-survey|sync-object|\n"
    "                         mocap-locked|mocap-stereo|all]\n"
    "                 [--mocap-points N] [--convergence CM]\n"
    "                 [--free-cameras N]\n"
    "                 [--interocular CM] [--toe-in DEG]\n"
    "                 [--rotation none|const|x|y|z|xy|xz|yz|xyz]\n"
    "                 [--lock none|x|y|z|xy|xz|yz|xyz]\n"
    "                 [--pcon none|point|plane|line|circle] [--normal X,Y,Z] [--enforce-y V]\n"
    "                 [--zoom A[:B]]\n"
    "                 [--form binary|xml] [--out FILE]\n";

int fail(const std::string& message) {
  std::cerr << "scene-gen: " << message << "\n" << kUsage;
  return 2;
}

// The whole text as a number, or std::invalid_argument.
long long to_integer(const std::string& s) {
  std::size_t used = 0;
  const long long v = std::stoll(s, &used, 0);
  if (used != s.size()) throw std::invalid_argument(s);
  return v;
}

double to_double(const std::string& s) {
  std::size_t used = 0;
  const double v = std::stod(s, &used);
  if (used != s.size()) throw std::invalid_argument(s);
  return v;
}

std::uint64_t to_seed(const std::string& s) {
  std::size_t used = 0;
  if (s.empty() || s[0] == '-') throw std::invalid_argument(s);
  const unsigned long long v = std::stoull(s, &used, 0);
  if (used != s.size()) throw std::invalid_argument(s);
  return v;
}

// "x,y,z" as three finite numbers, or std::invalid_argument.
umath::vek3d to_vector(const std::string& s) {
  umath::vek3d v;
  std::size_t at = 0;
  for (int i = 0; i < 3; ++i) {
    const std::size_t end = i < 2 ? s.find(',', at) : s.size();
    if (end == std::string::npos) throw std::invalid_argument(s);
    v[i] = to_double(s.substr(at, end - at));
    if (!std::isfinite(v[i])) throw std::invalid_argument(s);
    at = end + 1;
  }
  return v;
}

int to_int(const std::string& s) {
  const long long v = to_integer(s);
  if (v < 0 || v > 100000000) throw std::out_of_range(s);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  ph::scene::options opt;
  ph::scene::project_form form = ph::scene::project_form::binary;
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--help" || name == "-h") {
      std::cout << kUsage;
      return 0;
    }
    if (i + 1 >= argc) return fail("missing value of " + name);
    const std::string value = argv[++i];
    try {
      if (name == "--frames") opt.frames = to_int(value);
      else if (name == "--points") opt.points = to_int(value);
      else if (name == "--cameras") opt.cameras = to_int(value);
      else if (name == "--sigma") opt.sigma_px = to_double(value);
      else if (name == "--seed") opt.seed = to_seed(value);
      else if (name == "--window") opt.window_frames = to_int(value);
      else if (name == "--interocular") opt.interocular_cm = to_double(value);
      else if (name == "--toe-in") opt.toe_in_deg = to_double(value);
      else if (name == "--variant") {
        if (value != "A" && value != "B") return fail("variant is A or B");
        opt.windows = value == "B";
      } else if (name == "--planes") {
        if (value == "none") opt.planes = ph::scene::planes::none;
        else if (value == "floor") opt.planes = ph::scene::planes::floor;
        else if (value == "floor-ceiling") opt.planes = ph::scene::planes::floor_and_ceiling;
        else return fail("planes are none, floor or floor-ceiling");
      } else if (name == "--path") {
        if (value != "arc" && value != "dolly") return fail("path is arc or dolly");
        opt.path = value == "dolly" ? ph::scene::camera_path::dolly : ph::scene::camera_path::arc;
      } else if (name == "--kind") {
        using ph::scene::scene_kind;
        const struct {
          const char* name;
          scene_kind kind;
        } kinds[] = {{"free", scene_kind::mono},
                     {"tripod", scene_kind::mono},
                     {"stereo", scene_kind::stereo},
                     {"nodal-stereo", scene_kind::nodal_stereo},
                     {"mocap-survey", scene_kind::mocap_survey},
                     {"sync-object", scene_kind::sync_object},
                     {"mocap-locked", scene_kind::mocap_locked},
                     {"mocap-stereo", scene_kind::mocap_stereo},
                     {"all", scene_kind::all}};
        bool found = false;
        for (const auto& k : kinds)
          if (value == k.name) {
            opt.kind = k.kind;
            found = true;
          }
        if (!found)
          return fail("kind is free, tripod, stereo, nodal-stereo, mocap-survey, sync-object, "
                      "mocap-locked, mocap-stereo or all");
        if (value == "tripod") opt.path = ph::scene::camera_path::tripod;
      } else if (name == "--mocap-points") {
        opt.mocap_points = to_int(value);
      } else if (name == "--convergence") {
        opt.convergence_cm = to_double(value);
      } else if (name == "--survey") {
        opt.survey = to_int(value);
      } else if (name == "--free-cameras") {
        opt.free_cameras = to_int(value);
      } else if (name == "--rotation") {
        const ph::scene::rotation_name* found = nullptr;
        for (const auto& r : ph::scene::rotation_names)
          if (value == r.name) found = &r;
        if (found == nullptr) return fail("rotation is none, const, x, y, z, xy, xz, yz or xyz");
        opt.rotation = found->kind;
      } else if (name == "--pcon") {
        const ph::scene::position_name* found = nullptr;
        for (const auto& r : ph::scene::position_names)
          if (value == r.name) found = &r;
        if (found == nullptr) return fail("pcon is none, point, plane, line or circle");
        opt.position.kind = found->kind;
      } else if (name == "--normal") {
        opt.position.normal = to_vector(value);
        opt.position.has_normal = true;
      } else if (name == "--enforce-y") {
        opt.position.enforce_y = to_double(value);
        opt.position.has_enforce_y = true;
      } else if (name == "--lock") {
        const ph::scene::position_lock_name* found = nullptr;
        for (const auto& l : ph::scene::position_lock_names)
          if (value == l.name) found = &l;
        if (found == nullptr) return fail("lock is none, x, y, z, xy, xz, yz or xyz");
        opt.lock = found->kind;
      } else if (name == "--zoom") {
        // A constant zoom A, or a ramp from A at the first frame to B at the last.
        const std::size_t colon = value.find(':');
        opt.zoom = true;
        opt.zoom_from = to_double(value.substr(0, colon));
        opt.zoom_to = colon == std::string::npos ? opt.zoom_from : to_double(value.substr(colon + 1));
      } else if (name == "--form") {
        if (value == "binary") form = ph::scene::project_form::binary;
        else if (value == "xml") form = ph::scene::project_form::xml;
        else return fail("form is binary or xml");
      } else if (name == "--out") out = value;
      else return fail("unknown option " + name);
    } catch (const std::logic_error&) {
      return fail("bad value of " + name + ": " + value);
    }
  }
  if (opt.window_frames > 0 && !opt.windows) return fail("--window needs --variant B");
  if ((opt.position.has_normal || opt.position.has_enforce_y) &&
      opt.position.kind == ph::scene::position_kind::none)
    return fail("--normal and --enforce-y need --pcon");
  // The kind all is one fixed mix of cameras: only its size and its noise are options.
  if (opt.kind == ph::scene::scene_kind::all) {
    ph::scene::options all = ph::scene::combined_options(opt.frames, opt.points);
    all.sigma_px = opt.sigma_px;
    opt = all;
  }
  std::string bytes;
  try {
    bytes = ph::scene::project_bytes(ph::scene::make_scene(opt), form);
  } catch (const std::invalid_argument& e) {
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    return fail("out of memory for a scene of this size");
  }
  if (out.empty() || out == "-") {
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    std::cout.flush();
    return std::cout ? 0 : 2;
  }
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  file.close();
  if (!file) return fail("cannot write " + out);
  return 0;
}
