/*
 * Builds a tree by generating a root through the global factory and descending from it: structures
 * get the members in their order table, containers a fixed number of elements, and other nodes a
 * sample value chosen by leaf class. One counter runs through the descent and rises by one per
 * node, so values vary while the same arguments give the same tree. The node classes must be
 * registered and initialised first.
 */
#include "schema/tools/full_document.h"

#include <cstdint>

#include "xmlmodel/binding.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/leaf.h"

namespace mrv4xml {

namespace {

// A double that needs all 17 digits, varied by the counter.
double sample_double(unsigned counter) { return counter / 3.0 - 1.0 / 7.0; }

template <typename A>
bool set_components(kivxml::node& n, unsigned counter) {
  A* a = dynamic_cast<A*>(&n);
  if (a == nullptr) return false;
  int i = 0;
  // With counter 3 the components are 3/3 - 1/7, 4/3 - 1/7 and so on, so swapped components would
  // show.
  for (double& v : a->value) v = sample_double(counter + i++);
  return true;
}

// The smallest number of the value table, 0 for an empty table.
int first_named(const kivxml::enumeration& e) {
  // The range is that of the signed byte an enumeration is written as; a number without a name
  // would make the XML form throw.
  for (int v = -128; v < 128; ++v)
    if (e.tags()->exists(v)) return v;
  return 0;
}

}  // namespace

bool set_leaf_value(kivxml::node& n, unsigned counter) {
  using namespace kivxml;
  if (auto* x = dynamic_cast<numeric*>(&n)) {
    x->value = sample_double(counter);
  } else if (auto* x = dynamic_cast<integer*>(&n)) {
    x->value = 7 - static_cast<int>(counter);
  } else if (auto* x = dynamic_cast<boolean*>(&n)) {
    x->value = counter % 2 == 1;
  } else if (auto* x = dynamic_cast<text*>(&n)) {
    // The ampersand and angle brackets need escaping in XML, so this text exercises that.
    x->value = 't' + std::to_string(counter) + " & <x>";
  } else if (auto* x = dynamic_cast<pointer*>(&n)) {
    x->value = reinterpret_cast<object_id>(static_cast<std::uintptr_t>(0x10000 + counter));
  } else if (auto* x = dynamic_cast<enumeration*>(&n)) {
    x->value = first_named(*x);
  } else if (auto* x = dynamic_cast<vecnd*>(&n)) {
    x->value = umath::vektor_rt<double>{sample_double(counter), 2.5, -1e-300, 4};
  } else if (auto* x = dynamic_cast<vecni*>(&n)) {
    x->value = umath::vektor_rt<double>{1, -2, static_cast<double>(counter)};
  } else if (!set_components<array1d<double, 2>>(n, counter) &&
             !set_components<array1d<double, 3>>(n, counter) &&
             !set_components<array1d<double, 4>>(n, counter) &&
             !set_components<array1d<double, 8>>(n, counter) &&
             !set_components<array2d<3, 3>>(n, counter)) {
    return false;
  }
  return true;
}

void fill_node(kivxml::node& n, int per_container, unsigned& counter) {
  ++counter;
  if (auto* s = dynamic_cast<kivxml::structure*>(&n)) {
    for (const auto& [id, row] : s->order()->by_number())
      fill_node(*s->gen(id), per_container, counter);
  } else if (auto* c = dynamic_cast<kivxml::container*>(&n)) {
    for (int i = 0; i < per_container; ++i) {
      kivxml::node* e = c->gen_child_in_container();
      // The element comes back detached, so its parent and the owning list entry are set here; gen
      // on a structure adds the child itself.
      e->parent = c;
      c->children.emplace_back(e);
      fill_node(*e, per_container, counter);
    }
  } else {
    set_leaf_value(n, counter);
  }
}

std::unique_ptr<kivxml::node> full_document(const std::string& root, int per_container) {
  std::unique_ptr<kivxml::node> doc(kivxml::global_factory.gen(root, nullptr));
  unsigned counter = 0;
  fill_node(*doc, per_container, counter);
  return doc;
}

}  // namespace mrv4xml
