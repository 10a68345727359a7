// A document of 100,000 point-like structures (name, object id, position, weight, mode,
// active flag) in the binary node form and as XML text. Reading the binary form is what every
// job does with its project; it should be several times faster than reading XML, here also
// compared with pugixml parsing the same text into its own DOM.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "xmlmodel/reader.h"
#include "xmlmodel/tests/test_schema.h"

#ifdef MRV_HAVE_PUGIXML
#include <pugixml.hpp>
#endif

namespace {

// Sets both how many structures document() builds and the item count report() credits to each
// iteration, so the reported rate follows a change here.
constexpr int points = 100000;

// Built once, on the first call, and shared by the benchmarks afterwards. The schema is registered
// before the first doc_cls is made; the binary and XML readers rely on this too, since they fetch
// their text, and so this document, before their loops.
const sample::doc_cls& document() {
  static std::unique_ptr<sample::doc_cls> doc = [] {
    sample::register_schema();
    auto d = std::make_unique<sample::doc_cls>();
    d->name->set("benchmark");
    d->settings->scale->set(1.0);
    for (int i = 0; i < points; ++i) {
      sample::point_cls* p = d->points->gen_typed();
      p->name->set(std::string("p").append(std::to_string(i)));
      // Ids start at 0x10000, so they are distinct and none is null: i = 5 gives 0x10005.
      p->dbid->set(reinterpret_cast<kivxml::object_id>(static_cast<std::uintptr_t>(0x10000 + i)));
      p->position->set(umath::vek3d{i * 0.25, -i * 0.5, 3.125});
      // The factors 0.25, 0.5 and 0.125 are exact in binary, so no rounding enters the values; i =
      // 10 gives weight 1 + 3 * 0.125 = 1.375.
      p->weight->set(1.0 + (i % 7) * 0.125);
      p->mode->set(i % 3);
      p->active->set(i % 2 == 0);
    }
    return d;
  }();
  return *doc;
}

// Cached so that readers pay for the serialisation once, ahead of their timed loop.
const std::string& binary_text() {
  static const std::string s = [] {
    std::ostringstream os;
    document().write(os, true);
    return os.str();
  }();
  return s;
}

const std::string& xml_text() {
  static const std::string s = [] {
    std::ostringstream os;
    document().out(os, 0);
    return os.str();
  }();
  return s;
}

void report(benchmark::State& state, std::size_t bytes) {
  state.SetItemsProcessed(state.iterations() * points);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void BM_BinaryWrite(benchmark::State& state) {
  const auto& d = document();
  for (auto _ : state) {
    std::ostringstream os;
    d.write(os, true);
    benchmark::DoNotOptimize(os.tellp());
  }
  report(state, binary_text().size());
}

void BM_BinaryRead(benchmark::State& state) {
  const std::string& b = binary_text();
  for (auto _ : state) {
    std::istringstream in(b);
    // A fresh document per pass keeps children from piling up; its construction and destruction
    // are part of the measured time.
    sample::doc_cls d;
    d.read(in, true);
    benchmark::DoNotOptimize(d.children.size());
  }
  report(state, b.size());
}

void BM_XmlWrite(benchmark::State& state) {
  const auto& d = document();
  for (auto _ : state) {
    std::ostringstream os;
    d.out(os, 0);
    benchmark::DoNotOptimize(os.tellp());
  }
  report(state, xml_text().size());
}

void BM_XmlRead(benchmark::State& state) {
  const std::string& x = xml_text();
  for (auto _ : state) {
    std::istringstream in(x);
    // The caller owns the tree read_xml returns, so freeing it is timed as well.
    std::unique_ptr<kivxml::node> d(kivxml::read_xml(in));
    benchmark::DoNotOptimize(d.get());
  }
  report(state, x.size());
}

#ifdef MRV_HAVE_PUGIXML
void BM_PugixmlParse(benchmark::State& state) {
  const std::string& x = xml_text();
  for (auto _ : state) {
    pugi::xml_document doc;
    // load_buffer parses a private copy, so the shared text stays intact for the next pass.
    pugi::xml_parse_result r = doc.load_buffer(x.data(), x.size());
    benchmark::DoNotOptimize(r.status);
  }
  report(state, x.size());
}
BENCHMARK(BM_PugixmlParse)->Unit(benchmark::kMillisecond);
#else
void BM_PugixmlParse(benchmark::State& state) {
  // An error set before the loop makes it run no pass, and the row appears as skipped.
  state.SkipWithError("pugixml not installed: no comparison");
  for (auto _ : state) {
  }
}
BENCHMARK(BM_PugixmlParse);
#endif

BENCHMARK(BM_BinaryWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BinaryRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlRead)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
