// The colmap program's bundle_adjuster and mapper on the benchmarks' scenes (see anchors.h):
// text models and a database written here, the program run under taskset -c 0 with its output
// in a log file of the scratch directory, and the result read back from a text model.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "bench/solve/anchors.h"

#ifdef MRV_BENCH_SQLITE
#include <sqlite3.h>
#endif

namespace anchor {

namespace fs = std::filesystem;

std::array<double, 4> quaternion_of(const mat3& m) {
  // Shepperd's method: divide by the largest of the four candidates, never by a small one.
  const double t = m[0] + m[4] + m[8];
  std::array<double, 4> q{};
  if (t > m[0] && t > m[4] && t > m[8]) {
    const double s = 2 * std::sqrt(1 + t);
    q = {s / 4, (m[7] - m[5]) / s, (m[2] - m[6]) / s, (m[3] - m[1]) / s};
  } else if (m[0] > m[4] && m[0] > m[8]) {
    const double s = 2 * std::sqrt(1 + m[0] - m[4] - m[8]);
    q = {(m[7] - m[5]) / s, s / 4, (m[1] + m[3]) / s, (m[2] + m[6]) / s};
  } else if (m[4] > m[8]) {
    const double s = 2 * std::sqrt(1 + m[4] - m[0] - m[8]);
    q = {(m[2] - m[6]) / s, (m[1] + m[3]) / s, s / 4, (m[5] + m[7]) / s};
  } else {
    const double s = 2 * std::sqrt(1 + m[8] - m[0] - m[4]);
    q = {(m[3] - m[1]) / s, (m[2] + m[6]) / s, (m[5] + m[7]) / s, s / 4};
  }
  return q;
}

mat3 matrix_of(const std::array<double, 4>& in) {
  const double n = std::sqrt(in[0] * in[0] + in[1] * in[1] + in[2] * in[2] + in[3] * in[3]);
  const double w = in[0] / n, x = in[1] / n, y = in[2] / n, z = in[3] / n;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - w * z),     2 * (x * z + w * y),
          2 * (x * y + w * z),     1 - 2 * (x * x + z * z), 2 * (y * z - w * x),
          2 * (x * z - w * y),     2 * (y * z + w * x),     1 - 2 * (x * x + y * y)};
}

namespace {

using clock_type = std::chrono::steady_clock;

// colmap's rotation of a frame: R_cw = (R diag(1, -1, -1))^T, row-major.
mat3 colmap_rotation(const mat3& R) {
  mat3 w{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w[3 * i + j] = R[3 * j + i] * (i == 0 ? 1 : -1);
  return w;
}

// The inverse: R = R_cw^T diag(1, -1, -1), C = -R_cw^T t.
pose pose_of(const mat3& w, const vec3& t) {
  pose p;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.R[3 * i + j] = w[3 * j + i] * (j == 0 ? 1 : -1);
  for (int i = 0; i < 3; ++i)
    p.C[i] = -(w[i] * t[0] + w[3 + i] * t[1] + w[6 + i] * t[2]);
  return p;
}

// Image f of a single camera is "f0001.png" for f = 0; in a rig of n cameras, p's frames
// holding camera k's frame j at k F + j, it is "c<k>/f<j + 1>.png": the prefix names the rig's
// camera, the rest the snapshot.
std::string image_name(int frame, int rig = 1, int frames_per_camera = 0) {
  char b[48];
  if (rig <= 1)
    std::snprintf(b, sizeof b, "f%04d.png", frame + 1);
  else
    std::snprintf(b, sizeof b, "c%d/f%04d.png", frame / frames_per_camera,
                  frame % frames_per_camera + 1);
  return b;
}

// Runs argv with its output appended to `log`; the exit status (-1: could not start or was
// killed) and the wall time.
int run(const std::vector<std::string>& argv, const fs::path& log, double& seconds) {
  const auto t0 = clock_type::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
      close(fd);
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    std::vector<char*> a;
    for (const std::string& s : argv) a.push_back(const_cast<char*>(s.c_str()));
    a.push_back(nullptr);
    execvp(a[0], a.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  seconds = std::chrono::duration<double>(clock_type::now() - t0).count();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> pinned(std::vector<std::string> args) {
  args.insert(args.begin(), {"taskset", "-c", "0", colmap_program()});
  return args;
}

// The observations of each frame in order: keypoint k of frame f is obs[index[f][k]].
std::vector<std::vector<int>> keypoints_of(const problem& p) {
  std::vector<std::vector<int>> index(p.frames.size());
  for (std::size_t i = 0; i < p.obs.size(); ++i)
    index[static_cast<std::size_t>(p.obs[i].frame)].push_back(static_cast<int>(i));
  return index;
}

// The model of p's start values; a rig of n cameras writes n equal cameras, camera k + 1
// taking camera k's images.
void write_text_model(const problem& p, const fs::path& dir, int rig = 1) {
  fs::create_directories(dir);
  const int per = static_cast<int>(p.frames.size()) / std::max(rig, 1);
  std::ofstream cams(dir / "cameras.txt");
  cams.precision(17);
  for (int k = 0; k < std::max(rig, 1); ++k)
    cams << k + 1 << " PINHOLE " << p.cam.width << ' ' << p.cam.height << ' ' << p.cam.f << ' '
         << p.cam.f << ' ' << p.cam.cx << ' ' << p.cam.cy << '\n';
  const auto index = keypoints_of(p);
  std::vector<std::vector<std::pair<int, int>>> tracks(p.points.size());
  std::ofstream imgs(dir / "images.txt");
  imgs.precision(17);
  for (std::size_t f = 0; f < p.frames.size(); ++f) {
    const mat3 w = colmap_rotation(p.frames[f].R);
    const auto q = quaternion_of(w);
    const vec3& C = p.frames[f].C;
    const vec3 t{-(w[0] * C[0] + w[1] * C[1] + w[2] * C[2]),
                 -(w[3] * C[0] + w[4] * C[1] + w[5] * C[2]),
                 -(w[6] * C[0] + w[7] * C[1] + w[8] * C[2])};
    const int camera = rig > 1 ? static_cast<int>(f) / per + 1 : 1;
    imgs << f + 1 << ' ' << q[0] << ' ' << q[1] << ' ' << q[2] << ' ' << q[3] << ' ' << t[0]
         << ' ' << t[1] << ' ' << t[2] << ' ' << camera << ' '
         << image_name(static_cast<int>(f), rig, per) << '\n';
    for (std::size_t k = 0; k < index[f].size(); ++k) {
      const observation& o = p.obs[static_cast<std::size_t>(index[f][k])];
      imgs << (k ? " " : "") << o.u << ' ' << o.v << ' ' << o.point + 1;
      tracks[static_cast<std::size_t>(o.point)].push_back(
          {static_cast<int>(f) + 1, static_cast<int>(k)});
    }
    imgs << '\n';
  }
  std::ofstream pts(dir / "points3D.txt");
  pts.precision(17);
  for (std::size_t i = 0; i < p.points.size(); ++i) {
    if (tracks[i].empty()) continue;
    pts << i + 1 << ' ' << p.points[i][0] << ' ' << p.points[i][1] << ' ' << p.points[i][2]
        << " 128 128 128 0";
    for (const auto& [img, k] : tracks[i]) pts << ' ' << img << ' ' << k;
    pts << '\n';
  }
}

// Reads a text model back into the scene's numbering: images by name, points by the
// scene point most of their track observes.
solution read_text_model(const problem& p, const fs::path& dir, int rig = 1) {
  const int per = static_cast<int>(p.frames.size()) / std::max(rig, 1);
  solution s;
  s.frames.resize(p.frames.size());
  s.frame_ok.assign(p.frames.size(), false);
  s.points.resize(p.points.size());
  s.point_ok.assign(p.points.size(), false);
  std::map<std::string, int> frame_of;
  for (std::size_t f = 0; f < p.frames.size(); ++f)
    frame_of[image_name(static_cast<int>(f), rig, per)] = static_cast<int>(f);
  const auto index = keypoints_of(p);
  // votes[scene point][model point] = observations shared
  std::vector<std::map<long, int>> votes(p.points.size());
  std::ifstream imgs(dir / "images.txt");
  std::string line;
  while (std::getline(imgs, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream head(line);
    long id = 0, cam = 0;
    std::array<double, 4> q{};
    vec3 t{};
    std::string name;
    head >> id >> q[0] >> q[1] >> q[2] >> q[3] >> t[0] >> t[1] >> t[2] >> cam >> name;
    std::string pts_line;
    std::getline(imgs, pts_line);
    const auto it = frame_of.find(name);
    if (!head || it == frame_of.end()) continue;
    const int f = it->second;
    s.frames[static_cast<std::size_t>(f)] = pose_of(matrix_of(q), t);
    s.frame_ok[static_cast<std::size_t>(f)] = true;
    std::istringstream ps(pts_line);
    double x = 0, y = 0;
    long pid = 0;
    for (std::size_t k = 0; ps >> x >> y >> pid; ++k) {
      if (pid < 0 || k >= index[static_cast<std::size_t>(f)].size()) continue;
      const observation& o =
          p.obs[static_cast<std::size_t>(index[static_cast<std::size_t>(f)][k])];
      ++votes[static_cast<std::size_t>(o.point)][pid];
    }
  }
  std::map<long, vec3> xyz;
  std::ifstream pts(dir / "points3D.txt");
  while (std::getline(pts, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ps(line);
    long id = 0;
    vec3 x{};
    if (ps >> id >> x[0] >> x[1] >> x[2]) xyz[id] = x;
  }
  for (std::size_t i = 0; i < p.points.size(); ++i) {
    long best = -1;
    int most = 0;
    for (const auto& [id, n] : votes[i])
      if (n > most && xyz.count(id)) best = id, most = n;
    if (best < 0) continue;
    s.points[i] = xyz[best];
    s.point_ok[i] = true;
  }
  s.ran = true;
  return s;
}

// "Mean reprojection error: 0.41px" of `colmap model_analyzer`, -1 when not found (the
// mapper's figure; unused where the mapper is not built).
[[maybe_unused]] double mean_error(const fs::path& model, const fs::path& work) {
  const fs::path log = work / "model_analyzer.log";
  double sec = 0;
  if (run(pinned({"model_analyzer", "--path", model.string()}), log, sec) != 0) return -1;
  std::ifstream in(log);
  std::string line;
  const std::string key = "Mean reprojection error:";
  double e = -1;
  while (std::getline(in, line)) {
    const auto at = line.find(key);
    if (at != std::string::npos) e = std::atof(line.c_str() + at + key.size());
  }
  return e;
}

// "Final cost : 0.34 [px]" of the bundle adjuster's report: sqrt(cost / residuals) with Ceres'
// cost of half the squared residuals, so half the RMS per observation. -1 when not found.
double final_cost(const fs::path& log) {
  std::ifstream in(log);
  std::string line;
  const std::string key = "Final cost :";
  double e = -1;
  while (std::getline(in, line)) {
    const auto at = line.find(key);
    if (at != std::string::npos) e = std::atof(line.c_str() + at + key.size());
  }
  return e;
}

// Converts a binary model to text; false when colmap failed.
bool to_text(const fs::path& in, const fs::path& out, const fs::path& work) {
  fs::create_directories(out);
  double sec = 0;
  return run(pinned({"model_converter", "--input_path", in.string(), "--output_path",
                     out.string(), "--output_type", "TXT"}),
             work / "model_converter.log", sec) == 0;
}

solution failed(const std::string& why) {
  solution s;
  s.note = why;
  return s;
}

// The program's start-up: the same command asked for its help only.
double startup(const std::string& command, const fs::path& work) {
  double sec = 0;
  run(pinned({command, "-h"}), work / (command + "_help.log"), sec);
  return sec;
}

}  // namespace

std::string colmap_program() {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string d;
  while (std::getline(dirs, d, ':')) {
    const fs::path c = fs::path(d) / "colmap";
    if (!d.empty() && access(c.c_str(), X_OK) == 0) return c.string();
  }
  return "";
}

namespace {

// One of the adjusters (bundle_adjuster, rig_bundle_adjuster) on p's start values, intrinsics
// fixed, with the command's own options after the common ones; a rig of more than one camera
// gets its configuration file: one rig, camera 1 its reference, camera k + 1 the images of
// prefix "c<k>/".
solution adjust(const problem& p, const std::string& command, int rig,
                const std::vector<std::string>& own, const std::string& work_dir) {
  if (colmap_program().empty()) return failed("colmap not installed");
  const fs::path work(work_dir);
  fs::remove_all(work);
  fs::create_directories(work / "out");
  write_text_model(p, work / "in", rig);
  std::vector<std::string> args{command, "--log_to_stderr", "1", "--input_path",
                                (work / "in").string(), "--output_path", (work / "out").string(),
                                "--BundleAdjustment.refine_focal_length", "0",
                                "--BundleAdjustment.refine_principal_point", "0",
                                "--BundleAdjustment.refine_extra_params", "0"};
  args.insert(args.end(), own.begin(), own.end());
  if (rig > 1) {
    std::ofstream cfg(work / "rig.json");
    cfg << "[{\"ref_camera_id\": 1, \"cameras\": [";
    for (int k = 0; k < rig; ++k)
      cfg << (k ? ", " : "") << "{\"camera_id\": " << k + 1 << ", \"image_prefix\": \"c" << k
          << "/\"}";
    cfg << "]}]\n";
    args.insert(args.end(), {"--rig_config_path", (work / "rig.json").string()});
  }
  const fs::path log = work / (command + ".log");
  double sec = 0;
  const int rc = run(pinned(args), log, sec);
  if (rc != 0)
    return failed("colmap " + command + " failed (status " + std::to_string(rc) + "), see " +
                  log.string());
  if (!to_text(work / "out", work / "out_txt", work)) return failed("colmap model_converter failed");
  solution s = read_text_model(p, work / "out_txt", rig);
  s.startup_seconds = startup(command, work);
  s.seconds = sec - s.startup_seconds;
  s.own_error = final_cost(log);
  return s;
}

}  // namespace

solution colmap_bundle_adjuster(const problem& p, const std::string& work_dir) {
  return adjust(p, "bundle_adjuster", 1, {}, work_dir);
}

solution colmap_rig_bundle_adjuster(const problem& p, int rig_cameras,
                                    const std::string& work_dir) {
  return adjust(p, "rig_bundle_adjuster", rig_cameras,
                {"--estimate_rig_relative_poses", "1", "--RigBundleAdjustment.refine_relative_poses",
                 "1"},
                work_dir);
}

#ifdef MRV_BENCH_SQLITE

namespace {

// One prepared statement; its blobs and values bound by position.
class statement {
 public:
  statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &s_, nullptr); }
  ~statement() { sqlite3_finalize(s_); }
  statement(const statement&) = delete;
  statement& operator=(const statement&) = delete;
  statement& i(int at, long long v) {
    sqlite3_bind_int64(s_, at, v);
    return *this;
  }
  statement& t(int at, const std::string& v) {
    sqlite3_bind_text(s_, at, v.c_str(), -1, SQLITE_TRANSIENT);
    return *this;
  }
  template <typename T>
  statement& b(int at, const std::vector<T>& v) {
    sqlite3_bind_blob(s_, at, v.data(), static_cast<int>(v.size() * sizeof(T)), SQLITE_TRANSIENT);
    return *this;
  }
  bool step() {
    const bool ok = s_ && sqlite3_step(s_) == SQLITE_DONE;
    sqlite3_reset(s_);
    sqlite3_clear_bindings(s_);
    return ok;
  }

 private:
  sqlite3_stmt* s_ = nullptr;
};

constexpr long long kPairBase = 2147483647;  // colmap's pair id: id1 * kPairBase + id2, id1 < id2
constexpr int kPinhole = 1;                  // colmap's camera model id
constexpr int kCalibrated = 2;               // colmap's two-view configuration

bool fill_database(const problem& p, const fs::path& file, std::string& why) {
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    why = "cannot open the database " + file.string();
    sqlite3_close(db);
    return false;
  }
  bool ok = sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr) == SQLITE_OK;
  {
    statement cam(db, "INSERT INTO cameras VALUES (1, ?, ?, ?, ?, 1)");
    ok = ok && cam.i(1, kPinhole).i(2, p.cam.width).i(3, p.cam.height)
                   .b(4, std::vector<double>{p.cam.f, p.cam.f, p.cam.cx, p.cam.cy})
                   .step();
    statement img(db, "INSERT INTO images (image_id, name, camera_id) VALUES (?, ?, 1)");
    statement kp(db, "INSERT INTO keypoints VALUES (?, ?, 2, ?)");
    const auto index = keypoints_of(p);
    // slot[f][point] = keypoint index of the point in frame f
    std::vector<std::map<int, std::uint32_t>> slot(p.frames.size());
    for (std::size_t f = 0; f < p.frames.size(); ++f) {
      std::vector<float> xy;
      for (std::size_t k = 0; k < index[f].size(); ++k) {
        const observation& o = p.obs[static_cast<std::size_t>(index[f][k])];
        xy.push_back(static_cast<float>(o.u));
        xy.push_back(static_cast<float>(o.v));
        slot[f][o.point] = static_cast<std::uint32_t>(k);
      }
      const long long id = static_cast<long long>(f) + 1;
      ok = ok && img.i(1, id).t(2, image_name(static_cast<int>(f))).step();
      ok = ok && kp.i(1, id).i(2, static_cast<long long>(index[f].size())).b(3, xy).step();
    }
    statement match(db, "INSERT INTO matches VALUES (?, ?, 2, ?)");
    statement geom(db,
                   "INSERT INTO two_view_geometries (pair_id, rows, cols, data, config) "
                   "VALUES (?, ?, 2, ?, ?)");
    for (std::size_t a = 0; a < p.frames.size() && ok; ++a) {
      for (std::size_t b = a + 1; b < p.frames.size() && ok; ++b) {
        std::vector<std::uint32_t> m;
        for (const auto& [point, k] : slot[a]) {
          const auto other = slot[b].find(point);
          if (other == slot[b].end()) continue;
          m.push_back(k);
          m.push_back(other->second);
        }
        if (m.empty()) continue;
        const long long pair = static_cast<long long>(a + 1) * kPairBase + (b + 1);
        const long long rows = static_cast<long long>(m.size() / 2);
        ok = match.i(1, pair).i(2, rows).b(3, m).step() &&
             geom.i(1, pair).i(2, rows).b(3, m).i(4, kCalibrated).step();
      }
    }
  }
  ok = ok && sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!ok) why = std::string("filling the database failed: ") + sqlite3_errmsg(db);
  sqlite3_close(db);
  return ok;
}

}  // namespace

solution colmap_mapper(const problem& p, const std::string& work_dir) {
  if (colmap_program().empty()) return failed("colmap not installed");
  const fs::path work(work_dir);
  fs::remove_all(work);
  fs::create_directories(work / "images");
  fs::create_directories(work / "sparse");
  const fs::path db = work / "database.db";
  double sec = 0;
  if (run(pinned({"database_creator", "--database_path", db.string()}), work / "creator.log",
          sec) != 0)
    return failed("colmap database_creator failed");
  std::string why;
  if (!fill_database(p, db, why)) return failed(why);
  const int rc =
      run(pinned({"mapper", "--log_to_stderr", "1", "--database_path", db.string(),
                  "--image_path", (work / "images").string(), "--output_path",
                  (work / "sparse").string(), "--Mapper.num_threads", "1",
                  "--Mapper.ba_refine_focal_length", "0", "--Mapper.ba_refine_principal_point",
                  "0", "--Mapper.ba_refine_extra_params", "0", "--Mapper.extract_colors", "0"}),
          work / "mapper.log", sec);
  if (rc != 0)
    return failed("colmap mapper failed (status " + std::to_string(rc) + "), see " +
                  (work / "mapper.log").string());
  // The largest of the models it made.
  solution best = failed("colmap mapper made no model, see " + (work / "mapper.log").string());
  fs::path best_model;
  for (const auto& e : fs::directory_iterator(work / "sparse")) {
    if (!e.is_directory()) continue;
    const fs::path txt = work / ("txt_" + e.path().filename().string());
    if (!to_text(e.path(), txt, work)) continue;
    solution s = read_text_model(p, txt);
    if (!best.ran || s.frames_registered() > best.frames_registered()) {
      best = std::move(s);
      best_model = e.path();
    }
  }
  if (!best.ran) return best;
  best.startup_seconds = startup("mapper", work);
  best.seconds = sec - best.startup_seconds;
  best.own_error = mean_error(best_model, work);
  return best;
}

#else

solution colmap_mapper(const problem&, const std::string&) {
  return failed("SQLite not installed: the mapper's database cannot be filled");
}

#endif

}  // namespace anchor
