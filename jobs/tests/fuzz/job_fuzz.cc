// libFuzzer harness of the job path: one input runs through qbn::run_core_job under the work
// bound of jobs/tests/fuzz/job_input.h and must end in the job's failed answer or in figures
// that are finite and within the project. Built as two targets: a project followed by a
// modifier, or (MRV_FUZZ_MODIFIER) a modifier alone against the fixed project. The custom
// mutator reads the input with the schema's own reader, sets one value leaf to an edge value
// (0, -0, negated, huge, NaN, infinite, denormal; for an object id another id of the trees,
// null or an unknown one; for a text such as a selector one step more or less of a path) and
// writes it back; otherwise, or when the input does not read, libFuzzer's byte mutations apply.
// With MRV_FUZZ_TALLY naming a path, each fuzzing process keeps one line in the file of that
// path followed by "." and its process id, replaced after every input: how many inputs it ran
// and the seconds they took, by how far each job got. A process stopped at the end of a run
// still counts every input it finished.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "core/loader/loader_error.h"
#include "jobs/tests/fuzz/job_input.h"
#include "schema/mrv4xml.h"
#include "xmlmodel/leaf.h"

namespace {

// ---- One leaf's value to an edge value ---------------------------------------------------------

// The value slots of a tree: the doubles of numeric leaves and of the fixed and run-time
// arrays, the ints of integer leaves and enumerations, the integers of int arrays (kept as
// doubles, written as ints: only integral values are safe there), the booleans.
struct slots {
  std::vector<double*> reals;
  std::vector<int*> ints;
  std::vector<double*> int_reals;
  std::vector<bool*> flags;
  std::vector<kivxml::object_id*> ids;
  std::vector<std::string*> texts;
};

// The element tags of the schema: the steps a selector's path takes.
const char* const schema_tags[] = {
#define MRV4XML_LEAF(id, name, tag, kind, doc) tag,
#define MRV4XML_ENUM(id, name, tag, ns, type, doc) tag,
#define MRV4XML_CONTAINER(id, name, tag, elem, doc) tag,
#define MRV4XML_STRUCTURE(id, name, tag, cls, doc) tag,
#include "schema/mrv4xml_table.def"
};

template <int K>
bool add_fixed(kivxml::node* n, slots& s) {
  auto* a = dynamic_cast<kivxml::array1d<double, K>*>(n);
  if (a == nullptr) return false;
  for (double& v : a->value) s.reals.push_back(&v);
  return true;
}

void collect(kivxml::node* n, slots& s) {
  if (n == nullptr) return;
  if (auto* x = dynamic_cast<kivxml::numeric*>(n)) {
    s.reals.push_back(&x->value);
  } else if (auto* x = dynamic_cast<kivxml::integer*>(n)) {
    s.ints.push_back(&x->value);
  } else if (auto* x = dynamic_cast<kivxml::enumeration*>(n)) {
    s.ints.push_back(&x->value);
  } else if (auto* x = dynamic_cast<kivxml::boolean*>(n)) {
    s.flags.push_back(&x->value);
  } else if (auto* x = dynamic_cast<kivxml::pointer*>(n)) {
    s.ids.push_back(&x->value);
  } else if (auto* x = dynamic_cast<kivxml::text*>(n)) {
    s.texts.push_back(&x->value);
  } else if (add_fixed<2>(n, s) || add_fixed<3>(n, s) || add_fixed<4>(n, s) ||
             add_fixed<8>(n, s)) {
  } else if (auto* x = dynamic_cast<kivxml::array1d_rt<double>*>(n)) {
    for (int i = 0; i < static_cast<int>(x->value.size()); ++i) s.reals.push_back(&x->value[i]);
  } else if (auto* x = dynamic_cast<kivxml::array1d_rt<int>*>(n)) {
    for (int i = 0; i < static_cast<int>(x->value.size()); ++i)
      s.int_reals.push_back(&x->value[i]);
  } else if (auto* x = dynamic_cast<kivxml::array2d<3, 3>*>(n)) {
    for (double& v : x->value) s.reals.push_back(&v);
  }
  if (kivxml::child_list* c = n->child_nodes())
    for (auto& child : *c) collect(child.get(), s);
}

double edge_real(double v, unsigned pick) {
  switch (pick % 9) {
    case 0: return 0.0;
    case 1: return -0.0;
    case 2: return -v;
    case 3: return 1e300;
    case 4: return -1e300;
    case 5: return std::numeric_limits<double>::quiet_NaN();
    case 6: return std::numeric_limits<double>::infinity();
    case 7: return -std::numeric_limits<double>::infinity();
    default: return std::numeric_limits<double>::denorm_min();
  }
}

int edge_int(int v, unsigned pick) {
  switch (pick % 7) {
    case 0: return 0;
    case 1: return v == std::numeric_limits<int>::min() ? 0 : -v;
    case 2: return -1;
    case 3: return std::numeric_limits<int>::max();
    case 4: return std::numeric_limits<int>::min();
    case 5: return v == std::numeric_limits<int>::max() ? v : v + 1;
    default: return v == std::numeric_limits<int>::min() ? v : v - 1;
  }
}

// The object ids an id or a selector may name: those of the trees, and for the modifier
// target those of the fixed project.
using id_pool = std::vector<kivxml::object_id>;

kivxml::object_id edge_id(const id_pool& pool, std::minstd_rand& r) {
  switch (r() % 3) {
    case 0: return nullptr;
    case 1: return reinterpret_cast<kivxml::object_id>(std::uintptr_t{0x7fff});
    default: return pool[r() % pool.size()];
  }
}

// One step more or less of a selector path: a tag, an index, a frame number or an object id
// appended, or the last step cut.
void edge_text(std::string& t, const id_pool& pool, std::minstd_rand& r) {
  constexpr std::size_t num_tags = sizeof schema_tags / sizeof schema_tags[0];
  std::ostringstream os;
  switch (r() % 5) {
    case 0: os << "." << schema_tags[r() % num_tags]; break;
    case 1: os << "." << static_cast<int>(r() % 12) - 1; break;
    case 2: os << ".frame." << static_cast<int>(r() % 12); break;
    case 3: os << (t.empty() ? "@0x" : ".@0x") << std::hex
               << reinterpret_cast<std::uintptr_t>(pool[r() % pool.size()]);
            break;
    default: {
      const std::size_t dot = t.rfind('.');
      t.resize(dot == std::string::npos ? 0 : dot);
      return;
    }
  }
  t += os.str();
}

// Sets one slot of s, chosen by r; false when s has none.
bool mutate_one(slots& s, const id_pool& pool, std::minstd_rand& r) {
  const std::size_t total = s.reals.size() + s.ints.size() + s.int_reals.size() + s.flags.size() +
                            s.ids.size() + s.texts.size();
  if (total == 0) return false;
  std::size_t i = r() % total;
  const unsigned pick = static_cast<unsigned>(r());
  if (i < s.reals.size()) {
    *s.reals[i] = edge_real(*s.reals[i], pick);
    return true;
  }
  i -= s.reals.size();
  if (i < s.ints.size()) {
    *s.ints[i] = edge_int(*s.ints[i], pick);
    return true;
  }
  i -= s.ints.size();
  if (i < s.int_reals.size()) {
    const double v = *s.int_reals[i];
    const int as_int = std::isfinite(v) && std::fabs(v) < 2e9 ? static_cast<int>(v) : 0;
    *s.int_reals[i] = edge_int(as_int, pick);
    return true;
  }
  i -= s.int_reals.size();
  if (i < s.flags.size()) {
    *s.flags[i] = !*s.flags[i];
    return true;
  }
  i -= s.flags.size();
  if (i < s.ids.size()) {
    *s.ids[i] = edge_id(pool, r);
    return true;
  }
  i -= s.ids.size();
  if (pool.empty()) return false;
  edge_text(*s.texts[i], pool, r);
  return true;
}

// The trees of an input, read by the schema's reader; false when a tree does not read.
bool read_trees(const std::string& input, std::vector<std::unique_ptr<kivxml::node>>& trees) {
  std::istringstream in(input);
  try {
#ifndef MRV_FUZZ_MODIFIER
    trees.emplace_back(mrv4xml::gen_project_node());
    trees.back()->read(in, true);
#endif
    trees.push_back(std::make_unique<mrv4xml::modifier_cls>());
    trees.back()->read(in, true);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

#ifdef MRV_FUZZ_MODIFIER
// The ids of the fixed project, read once.
const id_pool& fixed_ids() {
  static const id_pool pool = [] {
    std::unique_ptr<mrv4xml::project_cls> p(mrv4xml::gen_project_node());
    std::istringstream in(job_fuzz::fixed_project());
    p->read(in, true);
    slots s;
    collect(p.get(), s);
    id_pool ids;
    for (kivxml::object_id* v : s.ids) ids.push_back(*v);
    return ids;
  }();
  return pool;
}
#endif

bool mutate_leaf(const std::string& input, unsigned seed, std::string& out) {
  std::vector<std::unique_ptr<kivxml::node>> trees;
  if (!read_trees(input, trees)) return false;
  std::minstd_rand r(seed);
  slots s;
  for (auto& t : trees) collect(t.get(), s);
  id_pool pool;
#ifdef MRV_FUZZ_MODIFIER
  pool = fixed_ids();
#endif
  for (kivxml::object_id* v : s.ids)
    if (*v != nullptr) pool.push_back(*v);
  if (!mutate_one(s, pool, r)) return false;
  std::ostringstream os;
  for (auto& t : trees) t->write(os, true);
  out = os.str();
  return true;
}

// ---- The tally of outcomes -------------------------------------------------------------------

// Inputs and seconds by how far the job got: the project or modifier did not read, the
// modifier did not apply, the modified project lay beyond the work bound, the loader or the
// core refused it, or it gave a result.
class tally {
 public:
  enum kind { unread, unapplied, skipped, failed, result, kinds };

  tally() {
    if (const char* path = std::getenv("MRV_FUZZ_TALLY"); path != nullptr && *path != '\0')
      file_ = std::string(path) + "." + std::to_string(::getpid());
  }

  void add(const job_fuzz::outcome& o, double seconds) {
    const kind k = o.r == job_fuzz::reach::unread        ? unread
                   : o.r == job_fuzz::reach::unapplied   ? unapplied
                   : o.v == job_fuzz::verdict::skipped   ? skipped
                   : o.v == job_fuzz::verdict::failed    ? failed
                                                         : result;
    ++count_[k];
    seconds_[k] += seconds;
    save();
  }

 private:
  // The line into a file beside the process's own, renamed over it: a process stopped
  // between the two leaves the line before.
  void save() const {
    if (file_.empty()) return;
    static const char* const names[kinds] = {"unread", "unapplied", "skipped", "failed",
                                             "result"};
    long long total = 0;
    for (long long n : count_) total += n;
    char line[256];
    int len = std::snprintf(line, sizeof line, "inputs %lld", total);
    for (int k = 0; k < kinds; ++k)
      len += std::snprintf(line + len, sizeof line - len, " %s %lld %.1f", names[k], count_[k],
                           seconds_[k]);
    len += std::snprintf(line + len, sizeof line - len, "\n");
    const std::string next = file_ + ".new";
    const int fd = ::open(next.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    const bool written = ::write(fd, line, static_cast<std::size_t>(len)) == len;
    ::close(fd);
    if (written) std::rename(next.c_str(), file_.c_str());
  }

  std::string file_;
  long long count_[kinds] = {};
  double seconds_[kinds] = {};
};

tally outcomes;

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size,
                                        std::size_t max_size);

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  job_fuzz::init();
#ifdef MRV_FUZZ_MODIFIER
  (void)fixed_ids();
#endif
  std::cerr.rdbuf(nullptr);  // the loader's and the core's report lines
  return 0;
}

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  // Three of four mutations change one leaf; the rest are libFuzzer's own.
  if (seed % 4 != 0) {
    std::string out;
    if (mutate_leaf(std::string(reinterpret_cast<const char*>(data), size), seed / 4, out) &&
        out.size() <= max_size) {
      std::memcpy(data, out.data(), out.size());
      return out.size();
    }
  }
  return LLVMFuzzerMutate(data, size, max_size);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::string project, modifier;
#ifdef MRV_FUZZ_MODIFIER
  project = job_fuzz::fixed_project();
  modifier = input;
#else
  job_fuzz::split_input(input, project, modifier);
#endif
  const auto start = std::chrono::steady_clock::now();
  const job_fuzz::outcome o = job_fuzz::run_job(project, modifier, job_fuzz::work_bound{});
  outcomes.add(o, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (o.v == job_fuzz::verdict::finding) {
    std::fprintf(stdout, "finding: %s\n", o.what.c_str());
    std::fflush(stdout);
    std::abort();
  }
  // Inputs that do not read stay out of the corpus: their mutations would be byte changes
  // that seldom read again, and the readers have fuzz targets of their own.
  return o.v == job_fuzz::verdict::skipped || o.r == job_fuzz::reach::unread ? -1 : 0;
}

