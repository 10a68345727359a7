// Modifiers of mrv4xml::accessor: each parameter entry of a modifier sets one whole leaf value,
// one vector or matrix component, or a curve's vertex list in the bound project, in entry
// order. Every check of an entry precedes its write, so a failing entry changes nothing. The
// dry runs make the same checks and write nothing, naming the entry in their texts.
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <utility>

#include "core/loader/accessor.h"
#include "util/kiv_range_check.h"
#include "xmlmodel/error.h"

namespace mrv4xml {

namespace {

// The whole-value members of "atomic", in their order of precedence: the first one present
// decides the kind of the target.
struct value_kind {
  const char* what;   // "a boolean", as the texts name the target's kind
  const char* words;  // "a number", as a failed entry's reason names it
  bool (*present)(const atomic_cls& a);
  bool (*fits)(kivxml::node* target);
  void (*apply)(const atomic_cls& a, kivxml::node* target);
};

// The type tests and writes below go through this cast, and they read a null result as "another
// type".
template <typename T>
T* as(kivxml::node* n) {
  return kivxml::node_cast<T>(n);
}

// The body runs with v bound to the sent value element and t to the target cast to its type. apply
// doesn't test that cast, so fits must have accepted the same node first. The lambdas capture
// nothing, which lets them convert to the plain function pointers of value_kind.
#define MRV4XML_VALUE_KIND(what, words, member, target, body)                                 \
  value_kind {                                                                                \
    what, words, [](const atomic_cls& a) { return a.member.get() != nullptr; },               \
        [](kivxml::node* n) { return as<target>(n) != nullptr; },                             \
        [](const atomic_cls& a, kivxml::node* n) {                                            \
          const auto& v = *a.member.get();                                                    \
          auto* t = as<target>(n);                                                            \
          body;                                                                               \
        }                                                                                     \
  }

// The order of the rows is behaviour, not layout: it decides between several values in one
// "atomic", and the error texts list the members in the same order. The vec8d row copies its eight
// components one by one, while vecnd is assigned as a whole.
const value_kind kValueKinds[] = {
    MRV4XML_VALUE_KIND("a boolean", "a boolean", value_b, kivxml::boolean, t->set(v.value)),
    MRV4XML_VALUE_KIND("a numeric", "a number", value_d, kivxml::numeric, t->set(v.value)),
    MRV4XML_VALUE_KIND("an integer", "an integer", value_i, kivxml::integer, t->set(v.value)),
    MRV4XML_VALUE_KIND("a text", "a text", value_s, kivxml::text,
                       t->set(std::string(v.value))),
    MRV4XML_VALUE_KIND("a pointer", "an object id", value_p, kivxml::pointer, t->set(v.value)),
    MRV4XML_VALUE_KIND("a vec2d", "a 2-vector", value_v2d, kivxml::vec2d, t->set(v.get())),
    MRV4XML_VALUE_KIND("a vec3d", "a 3-vector", value_v3d, kivxml::vec3d, t->set(v.get())),
    MRV4XML_VALUE_KIND("a vec4d", "a 4-vector", value_v4d, kivxml::vec4d, t->set(v.get())),
    MRV4XML_VALUE_KIND("a vec8d", "an 8-vector", value_v8d, kivxml::vec8d,
                       for (int k = 0; k < 8; ++k) t->value[k] = v.value[k]),
    MRV4XML_VALUE_KIND("a vecnd", "a vector", value_vnd, kivxml::vecnd, t->value = v.value),
    MRV4XML_VALUE_KIND("a mat3d", "a 3x3 matrix", value_m3d, kivxml::mat3d, t->set(v.get())),
};
#undef MRV4XML_VALUE_KIND

// With both value_b and value_d present the result is the boolean row, and value_d is ignored
// without an error. The returned pointer refers to the static table, so it stays valid; null means
// that no value member is present.
const value_kind* first_present(const atomic_cls& a) {
  for (const value_kind& k : kValueKinds)
    if (k.present(a)) return &k;
  return nullptr;
}

// A vector of any of the five double kinds.
bool is_vector(kivxml::node* n) {
  return as<kivxml::vec2d>(n) || as<kivxml::vec3d>(n) || as<kivxml::vec4d>(n) ||
         as<kivxml::vec8d>(n) || as<kivxml::vecnd>(n);
}

// A node of another type falls through without a write or an error, so callers test is_vector
// first. Both functions must list the same vector types: one missing here would make an accepted
// entry do nothing.
void set_vector_comp(kivxml::node* n, int i, double v) {
  if (auto* t = as<kivxml::vec2d>(n)) return t->set_comp(i, v);
  if (auto* t = as<kivxml::vec3d>(n)) return t->set_comp(i, v);
  if (auto* t = as<kivxml::vec4d>(n)) return t->set_comp(i, v);
  if (auto* t = as<kivxml::vec8d>(n)) return t->set_comp(i, v);
  if (auto* t = as<kivxml::vecnd>(n)) return t->set_comp(i, v);
}

// The four shapes of an entry. modify_entry and modify_dryrun both switch over them, so a new
// shape needs a case in each.
enum class entry_kind { curve, matrix_comp, vector_comp, whole_value };

// The members present decide the shape, and the order of the tests settles odd combinations:
// without atomic an entry is a curve even if it has at_row, and at_col without at_row still means
// a whole value. With at_row = 1 alone it is a vector component, with at_col = 2 as well a matrix
// component.
entry_kind classify(const par_in_mod_cls& e) {
  if (e.atomic.get() == nullptr) return entry_kind::curve;
  if (e.at_row.get() == nullptr) return entry_kind::whole_value;
  return e.at_col.get() != nullptr ? entry_kind::matrix_comp : entry_kind::vector_comp;
}

// An absent list is an error, while a present but empty one is valid and simply holds no entries.
// The reference points into the modifier and lives as long as its list does.
const types::pars_in_mod& entries_of(const modifier_cls& m) {
  const types::pars_in_mod* pars = m.pars_in_mod.get();
  if (pars == nullptr) kivxml::throw_null_pointer("pars_in_mod");
  return *pars;
}

// Entry i, range-checked as a vector position.
par_in_mod_cls& entry_at(const types::pars_in_mod& pars, int i) {
  // The sign is tested before the cast, since a negative int turned into size_t would become a
  // huge position. modify_entry has already returned for such an index, so this check matters for
  // the dry run, whose index comes straight from its caller.
  if (i < 0 || static_cast<std::size_t>(i) >= pars.children.size())
    kiv::throw_range_check();
  par_in_mod_cls* e = pars.elem(i);
  if (e == nullptr) kivxml::throw_null_pointer("par_in_mod");
  return *e;
}

// "\nparameter <name>\n"; an entry without name fails for its name instead.
std::string parameter_text(const par_in_mod_cls& e) { return "\nparameter " + e.name() + "\n"; }

}  // namespace

// The loop ends when modify_entry returns false: three entries mean calls with i = 0 to 3, the
// last finding nothing. An exception leaves the loop at once, and the entries before the failing
// one stay applied.
void accessor::modify(modifier_cls& m) {
  for (int i = 0; modify_entry(m, i); ++i) {
  }
}

// Names the value by the same precedence that modify_entry applies, so the text matches the value
// that would be written.
const char* accessor::sent_kind(const atomic_cls& a) {
  const value_kind* k = first_present(a);
  return k != nullptr ? k->words : "no value";
}

// The const_cast serves the table's fits functions, which take a non-const node; nothing is
// written here. The general container and structure tests stay last, so that a node matching
// several tests gets the narrower name.
const char* accessor::held_kind(const kivxml::node* n) {
  auto* t = const_cast<kivxml::node*>(n);
  if (t == nullptr) return "nothing";
  for (const value_kind& k : kValueKinds)
    if (k.fits(t)) return k.words;
  if (as<curve_cls>(t)) return "a curve";
  if (as<kivxml::enumeration>(t)) return "an enumeration";
  if (as<kivxml::vecni>(t)) return "a vector of integers";
  if (as<kivxml::container>(t)) return "a list";
  if (as<kivxml::structure>(t)) return "a structure";
  return "an element no entry sets";
}

// A 3x3 matrix answers 3, the bound of its row and of its column, not 9. A vecnd answers its
// current length, and a node without components answers 0.
int accessor::components(const kivxml::node* n) {
  auto* t = const_cast<kivxml::node*>(n);
  if (as<kivxml::vec2d>(t)) return 2;
  if (as<kivxml::vec3d>(t) || as<kivxml::mat3d>(t)) return 3;
  if (as<kivxml::vec4d>(t)) return 4;
  if (as<kivxml::vec8d>(t)) return 8;
  if (auto* v = as<kivxml::vecnd>(t)) return static_cast<int>(v->value.size());
  return 0;
}

bool accessor::modify_entry(modifier_cls& m, int i) {
  {
    const types::pars_in_mod& pars = entries_of(m);
    // Running past the end is the normal stop signal for modify, not an error; a negative index
    // gets the same answer.
    if (i < 0 || static_cast<std::size_t>(i) >= pars.children.size()) return false;
    par_in_mod_cls& e = entry_at(pars, i);
    // as_const selects the const overload, the one modify_dryrun calls on its const entry.
    const std::string selector = std::as_const(e).selector();
    switch (classify(e)) {
      case entry_kind::whole_value: {
        const atomic_cls& a = *e.atomic.get();
        const value_kind* k = first_present(a);
        if (k == nullptr) {
          error::bad_modifier err;
          err.append(" accessor::modify: value element has no value "
                     "(b,d,i,s,p,v2d,v3d,v4d,v8d,vnd,m3d).");
          throw err;
        }
        // The lookup waits until a value is known to be present, so an entry without one fails as
        // bad_modifier even when its selector names nothing.
        kivxml::node* target = find(selector);
        if (!k->fits(target))
          throw error::object_not_found()
              << " in accessor::modify, while locating " << k->what << " element.";
        k->apply(a, target);
        break;
      }
      case entry_kind::matrix_comp: {
        const int row = std::as_const(e).at_row();
        const int col = std::as_const(e).at_col();
        kivxml::node* target = find(selector);
        if (target == nullptr) throw error::object_not_found();
        auto* matrix = as<kivxml::mat3d>(target);
        if (matrix == nullptr) throw error::array_node_expected() << " in accessor::modify.";
        // The value is read into a local before the write, so a read that throws leaves the matrix
        // as it was.
        const double v = std::as_const(*e.atomic.get()).value_d();
        matrix->set_comp(row, col, v);
        break;
      }
      case entry_kind::vector_comp: {
        const int index = std::as_const(e).at_row();
        const atomic_cls& a = *e.atomic.get();
        // Components of vectors are set from value_d alone; any other value member counts here as
        // no value.
        if (a.value_d.get() == nullptr) {
          error::bad_modifier err;
          err.append(" accessor::modify: value element has no value.");
          throw err;
        }
        kivxml::node* target = find(selector);
        if (target == nullptr) throw error::object_not_found();
        if (!is_vector(target)) throw error::array_node_expected() << " in accessor::modify.";
        set_vector_comp(target, index, a.value_d());
        break;
      }
      case entry_kind::curve: {
        // This form of find reports through its second argument, so the null set here is what
        // marks a selector that gave no curve.
        curve_cls* target = nullptr;
        find(selector, target);
        if (target == nullptr) throw error::object_not_found();
        replace_vertices(target, *e.curve->vertices.operator->());
        break;
      }
    }
  }
  return true;
}

void accessor::replace_vertices(curve_cls* target, const types::vertices& from) {
  // The new vertices are serialised before the old list is touched, and from isn't used after
  // that. Write and read must pass the same flag, as they share this one buffer.
  std::stringstream bytes;
  from.write(bytes, true);
  // The ids of the vertices about to go leave the map with them, so that no later lookup
  // reaches a destroyed node.
  if (const types::vertices* old = target->vertices.get()) {
    // Entries are matched by node address rather than by id, so one pass over the map finds them
    // whatever key they are under. erase returns the following iterator, which keeps the walk
    // valid.
    std::unordered_set<const kivxml::node*> gone;
    for (const auto& v : old->children) gone.insert(v.get());
    for (auto it = vertex_map.begin(); it != vertex_map.end();)
      it = gone.count(it->second) != 0 ? vertex_map.erase(it) : std::next(it);
  }
  types::vertices* fresh = target->vertices.gen();
  fresh->read(bytes, true);
  // Vertices without a dbid get no map entry. An id already in the map is pointed at the new
  // vertex, because operator[] overwrites.
  for (const auto& child : fresh->children)
    if (vertex_cls* v = kivxml::node_cast<vertex_cls>(child.get()))
      if (v->dbid.get() != nullptr) vertex_map[v->dbid()] = v;
}

// The entry is checked against the project as it stands: effects of earlier entries in the same
// modifier aren't simulated.
void accessor::modify_dryrun(const modifier_cls& m, int i) const {
  const par_in_mod_cls& e = entry_at(entries_of(m), i);
  const std::string selector = e.selector();
  switch (classify(e)) {
    case entry_kind::curve: {
      curve_cls* target = nullptr;
      find(selector, target);
      if (target == nullptr)
        throw error::object_not_found()
            << " in accessor::modify_dryrun, while locating a curve element: " << selector;
      return;
    }
    case entry_kind::matrix_comp: {
      const int row = e.at_row();
      const int col = e.at_col();
      kivxml::node* target = find(selector);
      if (target == nullptr)
        throw error::object_not_found() << " in accessor::modify_dryrun,\nselector " << selector
                                        << parameter_text(e);
      if (as<kivxml::mat3d>(target) == nullptr)
        throw error::array_node_expected() << " in accessor::modify_dryrun,\nselector "
                                           << selector << parameter_text(e);
      // The result is dropped on purpose: the read repeats the one modify_entry makes, so that its
      // failure shows up here too.
      e.atomic.get()->value_d();
      // Rows and columns run from 0 to 2, so at_row = 3 is refused here, after the checks of
      // target and value.
      if (row < 0 || row > 2 || col < 0 || col > 2)
        throw std::out_of_range("kivxml::array2d::set_comp");
      return;
    }
    case entry_kind::vector_comp: {
      if (e.atomic.get()->value_d.get() == nullptr) {
        const std::string parameter = parameter_text(e);
        error::bad_modifier err;
        err.append(" in accessor::modify_dryrun: value element has no value,\nselector " +
                   selector + parameter);
        throw err;
      }
      kivxml::node* target = find(selector);
      if (target == nullptr)
        throw error::object_not_found() << " in accessor::modify_dryrun,\nselector " << selector
                                        << parameter_text(e);
      if (!is_vector(target))
        throw error::array_node_expected() << " in accessor::modify_dryrun:\n selector "
                                           << selector << parameter_text(e);
      return;
    }
    case entry_kind::whole_value: {
      const value_kind* k = first_present(*e.atomic.get());
      if (k == nullptr) {
        error::bad_modifier err;
        err.append(" accessor::modify_dryrun: value element has no value "
                   "(b,d,i,s,p,v2d,v3d,v4d,v8d,vnd,m3d).");
        throw err;
      }
      if (!k->fits(find(selector)))
        throw error::object_not_found()
            << " in accessor::modify_dryrun, while locating " << k->what << " element,\nselector "
            << selector << parameter_text(e);
      return;
    }
  }
}

// Stops at the first failing entry by letting its exception through; modify_dryrun_collect is the
// variant that can go on.
void accessor::modify_dryrun_all(const modifier_cls& m) const {
  for (int i = 0; static_cast<std::size_t>(i) < entries_of(m).children.size(); ++i)
    modify_dryrun(m, i);
}

// Positions are appended to failed, which isn't cleared first. If an exception leaves the
// function, those found so far remain in it.
void accessor::modify_dryrun_collect(const modifier_cls& m, std::vector<int>& failed) const {
  for (int i = 0; static_cast<std::size_t>(i) < entries_of(m).children.size(); ++i) {
    // Handlers are tried in order, so the three rethrown kinds must stay ahead of error::base,
    // which would otherwise swallow those derived from it. The std::out_of_range of a matrix
    // position isn't an error::base and also ends the walk.
    try {
      modify_dryrun(m, i);
    } catch (const error::object_not_found&) {
      throw;
    } catch (const error::array_node_expected&) {
      throw;
    } catch (const error::bad_modifier&) {
      throw;
    } catch (const error::base&) {
      // The lookup's own null-pointer and implementation errors mark the entry and go on.
      failed.push_back(i);
    }
  }
}

}  // namespace mrv4xml
