// scene-gen: writes the project of a synthetic truth scene (core/scene/scene.h) in the binary
// node form or as XML text. Usage and the scenes in `scene-gen --help`; exit status 0 on
// success, 2 for bad options or an output that cannot be written.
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

// Turns a command line into one options value, has the scene library build the scene and serialise
// it to a byte string, and writes that string to standard output or a file. The helpers convert
// option texts strictly and report a bad one by throwing, which the parsing loop turns into an
// error message and exit status 2. Rules that involve two options are checked only after the loop,
// so options may come in any order there. Output is opened last, once the complete project exists
// in memory.
const char kUsage[] =
    "usage: scene-gen [--frames F] [--points P] [--cameras C] [--sigma PX] [--seed N]\n"
    "                 [--variant A|B] [--window N] [--planes none|floor|floor-ceiling]\n"
    "                 [--path arc|dolly] [--survey K]\n"
    "                 [--kind free|tripod|stereo|nodal-stereo|mocap-survey|sync-object|\n"
    "                         mocap-locked|mocap-stereo|all]\n"
    "                 [--mocap-points N] [--camera-points N] [--convergence CM]\n"
    "                 [--free-cameras N]\n"
    "                 [--interocular CM] [--vertical-shift CM] [--depth-shift CM]\n"
    "                 [--toe-in DEG]\n"
    "                 [--rotation none|const|x|y|z|xy|xz|yz|xyz]\n"
    "                 [--lock none|x|y|z|xy|xz|yz|xyz]\n"
    "                 [--pcon none|point|plane|line|circle] [--normal X,Y,Z] [--enforce-y V]\n"
    "                 [--zoom A[:B]]\n"
    "                 [--form binary|xml] [--out FILE]\n";

// What --help adds to the usage: the scene and every option.
const char kHelp[] = R"(
scene-gen writes the project of a synthetic truth scene, the one the tests and
benchmarks use: units cm; one lens (film back 3.6 x 2.4 cm, focal length 3.5
cm, model "MIR4 Radial - Standard, Degree 4" without parameters); sequence
cameras of 1800 x 1200 px (f = 1750 px), F frames each on an arc of radius 800
at height 150 spanning 40 degrees, looking at the origin with up (0, 1, 0)
(several cameras get arcs spread around the vertical axis); P points uniform
in [-150,150] x [-100,100] x [-150,150]; Gaussian pixel noise per axis. Every
draw comes from the seed, so one command line always writes the same bytes.

Defaults: F 24, P 30, one camera, sigma 0, the library's fixed seed, variant A
(every point in every frame), the binary node form (element id first) to
standard output.

Variant B tracks each point over one random window of at least 12 frames per
camera; --window N makes every window exactly N frames.

--planes floor puts every third point (index 0, 3, ...) on the floor y = -80
and the next ones (1, 4, ...) on the ceiling y = 80, and constrains the floor
points to their plane (FIXED_PLANE, normal (0, 1, 0), through the point's
position_3d); floor-ceiling constrains the ceiling points too, which fixes the
scale. Both write grid_size 100 so that the scale search (0.5 to 50 times the
normalised group) spans the scene's size.

--kind stereo writes after every camera its stereo secondary: STATIC offsets
(--interocular, default 6.5 cm; --vertical-shift and --depth-shift, default 0)
that place it along the primary's x, up and z axes, turned inward by --toe-in
degrees (default 0) about its own y axis, placed where the offset puts it
between both viewing axes, STEREO_ROTATION_Y_ONLY and STEREO_ZOOM_IGNORE (the
loader refuses a secondary of another primary than the first, so --cameras 2
or 3 writes a project the node refuses). The secondary's observations are taken
where the offsets put it; with --zoom it is filmed at the zoom, which its
policy leaves unsolved, so the answer is not the scene's truth.

--kind nodal-stereo writes one such pair on one point: it pans and tilts as
the tripod at the arc's middle point, the eyes half the stereo offset to
either side of it; camera 0 has the fixed camera position
(PCONSTR_FIXED_CAM_POS), both have focal/enabled true with the truth zoom of --zoom (default 1.0) and
the secondary STEREO_ZOOM_COMMON, and the points lie 150 to 600 cm from the
point, within the view of every frame (one pair: --cameras 1).

--path dolly puts frame f at (-140 + 280 f / (F - 1), 150, 800) (x = 0 for one
frame), every frame oriented as the arc's middle.

--kind tripod keeps every frame at the arc's middle point, looking at the
origin turned by a pan of -8 to 8 degrees about the vertical and a tilt of up
to 3 degrees, and writes the fixed camera position (PCONSTR_FIXED_CAM_POS).

The motion-capture and object kinds add point group 1, every point of it seen
by every camera at every frame: --kind mocap-survey writes --cameras C
synchronised cameras on their arcs (the first SYNC_PRIMARY, the others
SYNC_SECONDARY), a camera point group without points and a MOCAP group of
--mocap-points N (default 12) points per sample swinging about rest positions
in [-60,60]^3, every sample SURVEY_EXACT at its position_3d; --kind sync-
object the scene's points seen by two (or C, when more) synchronised cameras
on arcs 35 degrees apart and an OBJECT group of 8 points (shape in [-60,60]^3)
moving rigidly; --kind mocap-locked three synchronised cameras standing still
120 degrees apart at the arcs' middle points with PCONSTR_FIXED_CAM_POS and
RCONSTR_CONST, filming a free MOCAP group; --kind mocap-stereo one stereo pair
(the offsets as --kind stereo) standing still at the arc's middle point, turned
in so that its viewing axes meet --convergence CM (default 800) from it,
filming a free MOCAP group.

--kind all writes one project of several kinds, each camera with its own
settings (fixed seed; only --frames, --points and --sigma apply): a sequence
camera on the arc at 0 degrees; a stereo pair on a dolly at 60 degrees (STATIC
interocular 6.5 cm); a zoom camera at -60 degrees whose zoom runs from 1 to
1.3; a tripod at 120 degrees; a camera at -120 degrees with its rotation
channels x and z locked; one at 180 degrees with its path locked in x, y and
z; the floor plane under every third point and the first 4 points surveyed;
and an OBJECT group of 8 points moving rigidly, filmed by the arc camera
(SYNC_PRIMARY) and the locked one (SYNC_SECONDARY) in the middle half of the
frames. Its sizes: F 24 P 30 (CI), F 60 P 120 (benchmarks). The mocap kinds
ignore --points.

--camera-points N puts N static points into the camera point group of a
motion-capture kind (none by default): drawn as --points draws them, seen by
every camera in every frame (or in the windows of --variant B), each
observation projected exactly through the camera's pose, with the noise of
--sigma; --survey and --planes then apply to them.

--survey K writes the first K points SURVEY_EXACT at their true position_3d.

--rotation const writes the constant rotation constraint (RCONSTR_CONST); a
set of channels writes RCONSTR_LOCK_CHANNELS with those lock flags and one
constraint frame per frame (the truth's centre and Euler angles in degrees, x
the, y phi, z psi).

--pcon gives every camera a position constraint (PCONSTR_FIXED_CAM_POS,
PCONSTR_PLANE, PCONSTR_LINE or PCONSTR_CIRCLE); --normal writes its normal_3d,
--enforce-y its enforce_y_value, and which of the two are given picks the
kind: neither the free one, a normal the aligned one, both the fixed one (for
the plane --pcon plane --normal 0,1,0 --enforce-y 150 holds the arc's height;
--path dolly --pcon line puts the dolly on a free line).

--lock with a set of world axes locks every camera's path:
PCONSTR_LOCK_CHANNELS with those lock flags and the same constraint frames,
whose position_3d (the truth's centre) is the reference path, and grid_size
100 as the plane scenes do.

--zoom A makes every camera a zoom camera with the truth zoom A in every
frame, --zoom A:B one running linearly from A at the first frame to B at the
last: the images are taken at focal length 3.5 cm times the zoom and the
project writes focal/enabled true, so the solver calculates the zoom.

--free-cameras N leaves the first N cameras free on their arcs at the lens's
focal length, whatever --kind tripod and --zoom say (--cameras 2 --kind tripod
--free-cameras 1 --zoom 1:1.4: a free camera beside a zooming tripod).

--form xml writes the XML text with 17 significant digits.

The project carries every leaf the loader, the lens wrapper and the result
store read (misc TASK_CALC, the focus distance and FROM_LENS focus, one empty
frame per frame in the camera and in the point group's camera entry, one
segment per window).

Exit status 0, or 2 for a bad option or an output that cannot be written. The
sizes of the scenario: F 24 P 30 (CI), F 40 P 60, F 100 P 200 and F 200 P 400
(benchmarks).
)";

// Reports to standard error, so the message never mixes with a project written to standard output.
// It does not end the program: it only returns the exit status, and a caller in main has to return
// that value to stop.
int fail(const std::string& message) {
  std::cerr << "scene-gen: " << message << "\n" << kUsage;
  return 2;
}

// The whole text as a number, or std::invalid_argument.
long long to_integer(const std::string& s) {
  // Receives the number of characters the conversion consumed. The standard conversions stop
  // quietly at the first character that does not fit, so "12abc" would give 12; comparing the
  // count (2) with the length (5) refuses it.
  std::size_t used = 0;
  // Base 0 lets the prefix choose the base: "0x10" is 16, "010" is octal 8 and "10" is ten. Text
  // without digits throws std::invalid_argument and a value beyond long long throws
  // std::out_of_range, both of which main catches as std::logic_error.
  const long long v = std::stoll(s, &used, 0);
  if (used != s.size()) throw std::invalid_argument(s);
  return v;
}

// Works as to_integer does, with the same test that the whole text was consumed. The sign and the
// special values that std::stod understands, such as "inf" and "nan", pass through, so a caller
// that needs a finite number must test for it, as to_vector does.
double to_double(const std::string& s) {
  std::size_t used = 0;
  const double v = std::stod(s, &used);
  if (used != s.size()) throw std::invalid_argument(s);
  return v;
}

// Separate from to_integer because a seed may use all 64 unsigned bits, half of which a signed
// long long cannot hold. The prefixes for hexadecimal and octal work here too.
std::uint64_t to_seed(const std::string& s) {
  std::size_t used = 0;
  // The minus sign has to be refused before the conversion: std::stoull accepts it and wraps the
  // value, so "-1" would silently become the largest 64-bit seed, 18446744073709551615.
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
    // The first two numbers end at the next comma, the third at the end of the text. For "0,1,0"
    // the pieces start at 0, 2 and 4. With "0,1" the second search finds no comma and throws; with
    // "0,1,0,5" the third piece is "0,5", which to_double refuses because it is not consumed
    // whole.
    const std::size_t end = i < 2 ? s.find(',', at) : s.size();
    if (end == std::string::npos) throw std::invalid_argument(s);
    v[i] = to_double(s.substr(at, end - at));
    if (!std::isfinite(v[i])) throw std::invalid_argument(s);
    // Steps over the comma. After "1,2," this equals the length of the text, where substr still
    // returns an empty string, and to_double then throws on that empty piece.
    at = end + 1;
  }
  return v;
}

// For counts and indices: zero is allowed, negative numbers are not. The upper bound of 100000000
// is inclusive and keeps the narrowing cast from changing the value. The exception is a
// std::logic_error, so main reports it like malformed text.
int to_int(const std::string& s) {
  const long long v = to_integer(s);
  if (v < 0 || v > 100000000) throw std::out_of_range(s);
  return static_cast<int>(v);
}

}  // namespace

int main(int argc, char** argv) {
  ph::scene::options opt;
  ph::scene::project_form form = ph::scene::project_form::binary;
  // Stays empty unless --out is given; empty and "-" both select standard output at the end.
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    // Tested before the check for a value because help takes none. It ends the program at once, so
    // options after it are not looked at, while a bad option before it has already failed.
    if (name == "--help" || name == "-h") {
      std::cout << kUsage << kHelp;
      return 0;
    }
    // Every option other than help takes exactly one value. This comes before the name is
    // recognised, so an unknown option at the very end of the line is reported as missing its
    // value.
    if (i + 1 >= argc) return fail("missing value of " + name);
    // Advances the loop's own index, so the next round starts at the following option. The text is
    // taken as it stands, even with a leading dash, which lets "--normal -1,0,0" and negative
    // shifts work.
    const std::string value = argv[++i];
    // Covers the whole chain so that each conversion can throw without handling of its own. The
    // choices among fixed words return through fail directly and give a message listing the
    // accepted words. When an option is repeated, the later value replaces the earlier one.
    try {
      if (name == "--frames") opt.frames = to_int(value);
      else if (name == "--points") opt.points = to_int(value);
      else if (name == "--cameras") opt.cameras = to_int(value);
      else if (name == "--sigma") opt.sigma_px = to_double(value);
      else if (name == "--seed") opt.seed = to_seed(value);
      else if (name == "--window") opt.window_frames = to_int(value);
      else if (name == "--interocular") opt.interocular_cm = to_double(value);
      else if (name == "--vertical-shift") opt.vertical_shift_cm = to_double(value);
      else if (name == "--depth-shift") opt.depth_shift_cm = to_double(value);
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
        // Pairs the words of the command line with the library's kinds. "free" and "tripod" share
        // the kind mono, since they differ only in the camera path, which is set after the lookup.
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
        // The path is what makes a mono scene a tripod scene. Options act in the order given, so a
        // --path after --kind tripod replaces this path, and one before it is replaced.
        if (value == "tripod") opt.path = ph::scene::camera_path::tripod;
      } else if (name == "--mocap-points") {
        opt.mocap_points = to_int(value);
      } else if (name == "--camera-points") {
        opt.camera_points = to_int(value);
      } else if (name == "--convergence") {
        opt.convergence_cm = to_double(value);
      } else if (name == "--survey") {
        opt.survey = to_int(value);
      } else if (name == "--free-cameras") {
        opt.free_cameras = to_int(value);
      } else if (name == "--rotation") {
        const ph::scene::rotation_name* found = nullptr;
        // The reference matters: found must point at the table's own entry, which is still there
        // after the loop, and not at a copy that ends with each round. The same holds for the
        // --pcon and --lock lookups below.
        for (const auto& r : ph::scene::rotation_names)
          if (value == r.name) found = &r;
        // The words in this message are written out by hand, apart from the table searched above,
        // so a new entry in rotation_names needs a change here too.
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
        // Records that the option was given, separately from its value, because which of the two
        // are present selects the kind of constraint. The flag for --enforce-y likewise keeps an
        // explicit height of 0 distinct from no height.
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
        // Set even for a constant zoom of 1: giving the option is what makes the cameras zoom
        // cameras, whatever the value.
        opt.zoom = true;
        // Without a colon, find returns npos and substr(0, npos) is the whole text, so "1.3" gives
        // 1.3 at both ends. "1:1.4" splits at index 1 into 1 and 1.4. "1:" leaves an empty second
        // part, which to_double refuses.
        opt.zoom_from = to_double(value.substr(0, colon));
        opt.zoom_to = colon == std::string::npos ? opt.zoom_from : to_double(value.substr(colon + 1));
      } else if (name == "--form") {
        if (value == "binary") form = ph::scene::project_form::binary;
        else if (value == "xml") form = ph::scene::project_form::xml;
        else return fail("form is binary or xml");
      } else if (name == "--out") out = value;
      else return fail("unknown option " + name);
    } catch (const std::logic_error&) {
      // std::invalid_argument and std::out_of_range both derive from std::logic_error, so
      // malformed and too large values end here with the option and its text in the message.
      return fail("bad value of " + name + ": " + value);
    }
  }
  // Checked after the loop so that --window may stand before --variant B. Only a positive length
  // requires the variant; --window 0 passes without it.
  if (opt.window_frames > 0 && !opt.windows) return fail("--window needs --variant B");
  // Also refuses an explicit --pcon none together with either value, since only the final kind
  // counts.
  if ((opt.position.has_normal || opt.position.has_enforce_y) &&
      opt.position.kind == ph::scene::position_kind::none)
    return fail("--normal and --enforce-y need --pcon");
  // The kind all is one fixed mix of cameras: only its size and its noise are options.
  if (opt.kind == ph::scene::scene_kind::all) {
    // Starts from a fresh set of options, so whatever else was given for the scene, such as --seed
    // or --zoom, has no effect, though its value was still checked while parsing. The form and the
    // output name are kept outside opt and still apply.
    ph::scene::options all = ph::scene::combined_options(opt.frames, opt.points);
    // Has to be copied before opt is overwritten on the next line, which discards the parsed noise
    // level.
    all.sigma_px = opt.sigma_px;
    opt = all;
  }
  std::string bytes;
  try {
    // The project is completed in memory before any output is opened, so a scene that is refused
    // leaves an existing output file as it was.
    bytes = ph::scene::project_bytes(ph::scene::make_scene(opt), form);
  } catch (const std::invalid_argument& e) {
    // Combinations that the library refuses with std::invalid_argument arrive here, and its text
    // becomes the message of the program.
    return fail(e.what());
  } catch (const std::bad_alloc&) {
    // Reachable with well-formed input: to_int admits counts up to 100000000, and frames, points
    // and cameras multiply.
    return fail("out of memory for a scene of this size");
  }
  if (out.empty() || out == "-") {
    // An unformatted write of a known length, because the binary form may contain zero bytes, at
    // which printing a C string would stop.
    std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushed before the stream is tested: a full disk or a closed pipe may show only when the
    // buffer is really written, and the exit status must reflect that.
    std::cout.flush();
    return std::cout ? 0 : 2;
  }
  // Binary mode keeps platforms that translate line ends from altering the bytes; trunc drops the
  // old contents, so a shorter project leaves no remains of a longer one.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closed explicitly before the test, since closing writes the remaining buffer and records a
  // failure in the stream, while the destructor would lose it. A failed open or write leaves the
  // stream in a failed state too, so the single test below covers all three steps.
  file.close();
  if (!file) return fail("cannot write " + out);
  return 0;
}
