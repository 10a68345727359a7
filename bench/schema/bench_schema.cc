// A synthetic project built through the schema's member slots: 10 cameras of 5,000 frames,
// one point group with the cameras' per-frame positions and 2,000 points, each tracked in two
// cameras for 50 frames. Every job reads such a project in the binary node form; that read
// should be at least five times faster than kivxml's XML read and no slower than pugixml
// parsing the same text (with a fresh heap per parse, and with one arena reused).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "schema/mrv4xml.h"
#include "xmlmodel/reader.h"

#ifdef MRV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

// These sizes give 10 x 5,000 = 50,000 frames in the cameras, as many again in the point group,
// and 2,000 x 2 x 50 = 200,000 tracked 2D positions, so the tracks dominate the node count.
constexpr int kCameras = 10;
constexpr int kFrames = 5000;
constexpr int kPoints = 2000;
constexpr int kCamerasPerPoint = 2;
constexpr int kTrackedFrames = 50;

// Takes a plain integer as the id's value. The ranges below stay apart: lens 0x100, group 0x200,
// cameras 0x1000 to 0x1009, points 0x10000 to 0x107CF.
kivxml::object_id object_id(std::uintptr_t v) { return reinterpret_cast<kivxml::object_id>(v); }

// Registers the schema and initialises the node classes before the first node is made. The read
// benchmarks depend on this too: they fetch their text first, which leads here through project().
std::unique_ptr<mrv4xml::project_cls> build_project() {
  mrv4xml_register_schema();
  kivxml::global_factory.init_node_classes();
  auto p = std::make_unique<mrv4xml::project_cls>();
  p->misc->task->set(static_cast<int>(mrv4xml::task_enum::TASK_CALC));
  p->misc->grid_size->set(0.125);
  mrv4xml::lens_cls* lens = p->lenses->gen_typed();
  lens->dbid->set(object_id(0x100));
  lens->name->set("lens");
  lens->focal_length_cm->set(3.5);
  for (int c = 0; c < kCameras; ++c) {
    mrv4xml::camera_cls* cam = p->cameras->gen_typed();
    cam->dbid->set(object_id(0x1000 + c));
    cam->name->set("Cam" + std::to_string(c));
    cam->dbid_lens->set(object_id(0x100));
    cam->frame_range->a->set(1);
    cam->frame_range->b->set(kFrames);
    cam->focal->focal_mode->set(static_cast<int>(mrv4xml::db_frame_focal_type::FROM_LENS));
    for (int f = 0; f < kFrames; ++f)
      cam->frames_in_camera->gen_typed()->length_dl_to_px->set(1.0 + f * 1e-4);
  }
  mrv4xml::pgroup_cls* pg = p->pgroups->gen_typed();
  pg->dbid->set(object_id(0x200));
  pg->name->set("camera group");
  pg->pg_type->set(static_cast<int>(mrv4xml::db_pgroup_type::CAMERA));
  for (int c = 0; c < kCameras; ++c) {
    mrv4xml::camera_in_pgroup_cls* cp = pg->cameras_in_pgroup->gen_typed();
    cp->dbid_camera->set(object_id(0x1000 + c));
    for (int f = 0; f < kFrames; ++f) {
      mrv4xml::frame_in_pgroup_cls* fr = cp->frames_in_pgroup->gen_typed();
      fr->defd->set(true);
      fr->position_3d->set(umath::vek3d{f * 0.5, c * 0.25, -1.0});
      umath::mat3d r;
      // Indices 0, 4 and 8 are the diagonal, so this is the identity matrix.
      for (int k = 0; k < 9; ++k) r.m[k] = k % 4 == 0 ? 1.0 : 0.0;
      fr->rotation_3d->set(r);
      fr->status_in_frame->set(static_cast<int>(ph::sb_status_enum::CALCULATED));
    }
  }
  for (int i = 0; i < kPoints; ++i) {
    mrv4xml::point_cls* pt = pg->points->gen_typed();
    pt->dbid->set(object_id(0x10000 + i));
    pt->name->set("p" + std::to_string(i));
    pt->position_3d->set(umath::vek3d{i * 0.01, 2.0, 3.0 + i});
    pt->calc_mode->set(static_cast<int>(mrv4xml::dbp_calc_type::POINT_ACTIVE));
    for (int k = 0; k < kCamerasPerPoint; ++k) {
      mrv4xml::camera_in_point_cls* cp = pt->cameras_in_point->gen_typed();
      // Consecutive cameras with wrap-around: point 9 is tracked in cameras 9 and 0. The two
      // differ as long as kCamerasPerPoint does not exceed kCameras.
      cp->dbid_camera->set(object_id(0x1000 + (i + k) % kCameras));
      mrv4xml::segment_in_point_cls* seg = cp->segments_in_point->gen_typed();
      // The modulus 4,950 keeps a track inside the camera's frames: the largest possible start,
      // 4,949, ends at 4,998. With 2,000 points the start is simply i.
      seg->start_index->set(i % (kFrames - kTrackedFrames));
      for (int f = 0; f < kTrackedFrames; ++f) {
        mrv4xml::frame_in_point_cls* fr = seg->frames_in_point->gen_typed();
        fr->is_pos_2d_valid->set(true);
        fr->position_2d->set(umath::vek2d{100.0 + f * 0.75, 200.0 - i * 0.0625});
      }
    }
  }
  return p;
}

// Built on the first call and shared by all benchmarks, hence const. Callers reach it outside
// their timed loops, so the build is not measured.
const mrv4xml::project_cls& project() {
  static std::unique_ptr<mrv4xml::project_cls> p = build_project();
  return *p;
}

const std::string& binary_text() {
  static const std::string s = [] {
    std::ostringstream os;
    project().write(os, true);
    return os.str();
  }();
  return s;
}

const std::string& xml_text() {
  static const std::string s = [] {
    std::ostringstream os;
    // Seventeen significant digits are enough to tell any two doubles apart. A lower precision
    // would also shorten the text and so change what the XML parsers are measured on.
    os.precision(17);
    project().out(os, 0);
    return os.str();
  }();
  return s;
}

// Call after the loop, when the iteration count is final. Bytes per second refer to each format's
// own text, so compare binary with XML by time per iteration, not by throughput.
void report(benchmark::State& state, std::size_t bytes) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
  state.counters["MB"] = static_cast<double>(bytes) / 1e6;
}

void BM_BinaryWrite(benchmark::State& state) {
  const auto& p = project();
  for (auto _ : state) {
    // A fresh stream per iteration, so the growth of its buffer is part of the measured time.
    std::ostringstream os;
    p.write(os, true);
    benchmark::DoNotOptimize(os.tellp());
  }
  report(state, binary_text().size());
}

void BM_BinaryRead(benchmark::State& state) {
  const std::string& b = binary_text();
  for (auto _ : state) {
    // The stream's copy of the text and the destruction of the project at the end of the iteration
    // are both timed.
    std::istringstream in(b);
    mrv4xml::project_cls p;
    p.read(in, true);
    benchmark::DoNotOptimize(p.children.size());
  }
  report(state, b.size());
}

void BM_KivxmlXmlRead(benchmark::State& state) {
  const std::string& x = xml_text();
  for (auto _ : state) {
    std::istringstream in(x);
    // The unique_ptr takes over the returned tree, and freeing it counts towards the iteration.
    std::unique_ptr<kivxml::node> p(kivxml::read_xml(in));
    benchmark::DoNotOptimize(p.get());
  }
  report(state, x.size());
}

#ifdef MRV_HAVE_PUGIXML
void BM_PugixmlParse(benchmark::State& state) {
  const std::string& x = xml_text();
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so the shared text stays intact for the next iteration.
    pugi::xml_parse_result r = doc.load_buffer(x.data(), x.size());
    benchmark::DoNotOptimize(r.status);
  }
  report(state, x.size());
}

// One arena for every parse: pugixml's pages come from it and nothing is freed until the
// next parse starts again at its beginning.
struct arena {
  std::vector<std::unique_ptr<char[]>> blocks;
  std::vector<std::size_t> sizes;
  // The next free byte is at offset used in blocks[block]. block equals blocks.size() while there
  // is no block yet.
  std::size_t block = 0, used = 0;

  void* take(std::size_t n) {
    // Rounds up to a multiple of 16 (1 gives 16, 17 gives 32), so that offsets within a block stay
    // aligned.
    n = (n + 15) & ~std::size_t{15};
    // Moves on to the first block with enough room. The unused tail of a block passed over stays
    // idle until rewind().
    while (block < blocks.size() && used + n > sizes[block]) {
      ++block;
      used = 0;
    }
    if (block == blocks.size()) {
      // Blocks are 64 MiB, or exactly the request if that is larger. block already indexes the new
      // entry.
      const std::size_t size = n > (std::size_t{64} << 20) ? n : (std::size_t{64} << 20);
      blocks.emplace_back(new char[size]);
      sizes.push_back(size);
      used = 0;
    }
    void* p = blocks[block].get() + used;
    used += n;
    return p;
  }
  // Keeps the blocks but hands their memory out again, so no document allocated from them may
  // still be in use.
  void rewind() { block = used = 0; }
};

// Global because pugixml's hooks are plain function pointers and carry no context argument.
arena parse_arena;
void* arena_allocate(std::size_t n) { return parse_arena.take(n); }
void arena_free(void*) {}

void BM_PugixmlParseArena(benchmark::State& state) {
  const std::string& x = xml_text();
  pugi::allocation_function old_allocate = pugi::get_memory_allocation_function();
  pugi::deallocation_function old_free = pugi::get_memory_deallocation_function();
  // The hooks apply to the whole process, so the previous pair is put back after the loop. Each
  // document dies within its iteration, before the rewind and before the hooks change again.
  pugi::set_memory_management_functions(arena_allocate, arena_free);
  for (auto _ : state) {
    parse_arena.rewind();
    pugi::xml_document doc;
    pugi::xml_parse_result r = doc.load_buffer(x.data(), x.size());
    benchmark::DoNotOptimize(r.status);
  }
  pugi::set_memory_management_functions(old_allocate, old_free);
  report(state, x.size());
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PugixmlParseArena)->Unit(benchmark::kMillisecond);
#else
void BM_PugixmlParse(benchmark::State& state) {
  // After SkipWithError the loop below ends without an iteration, and the message appears in place
  // of a result.
  state.SkipWithError("pugixml not installed: no comparison");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_PugixmlParse);
#endif

BENCHMARK(BM_BinaryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_KivxmlXmlRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
