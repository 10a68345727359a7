// The schema a fuzz harness reads: the harnesses and the seed writer are built against one
// implementation of these, the sample schema of the tests (sample_schema.cc) or another
// schema's roots.
#ifndef MRV_XMLMODEL_TESTS_FUZZ_FUZZ_SCHEMA_H
#define MRV_XMLMODEL_TESTS_FUZZ_FUZZ_SCHEMA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "xmlmodel/node.h"

namespace fuzz_schema {

// Registers and initialises every class of the schema, once.
void register_schema();
// A new, empty root for a binary input (the root class may follow the input's first bytes).
std::unique_ptr<kivxml::node> new_root(const std::uint8_t* data, std::size_t size);
// Documents and pieces of documents to seed both readers with.
std::vector<std::unique_ptr<kivxml::node>> seed_documents();

}  // namespace fuzz_schema

#endif
