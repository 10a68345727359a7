// Full documents of the project schema, built through the member tables: every member of
// every structure, a few elements per container and a value of every leaf kind. They feed
// the round-trip checker, the tests, the fuzzing seeds and the benchmark.
#ifndef MRV_SCHEMA_TOOLS_FULL_DOCUMENT_H
#define MRV_SCHEMA_TOOLS_FULL_DOCUMENT_H

#include <memory>
#include <string>

#include "xmlmodel/node.h"

namespace mrv4xml {

// A full document of the root class "project" or "modifier" (any registered structure
// works), `per_container` elements in each container. The members of a structure are
// created in ascending element id, which differs from their declaration order.
std::unique_ptr<kivxml::node> full_document(const std::string& root, int per_container = 2);

// Creates every member of a structure, the elements of a container, or gives a leaf a value;
// `counter` varies the values.
void fill_node(kivxml::node& n, int per_container, unsigned& counter);

// A value of the leaf's kind, varied by `counter`; false for a node that is no leaf.
bool set_leaf_value(kivxml::node& n, unsigned counter);

}  // namespace mrv4xml

#endif
