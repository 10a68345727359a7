// libFuzzer harness of the binary reader: any bytes as the form of a document of the fuzzed
// schema (xmlmodel/tests/fuzz/fuzz_schema.h). A read
// must end normally or with the library's error (or the length error of a negative count);
// what was read must write back in a form that reads to the same bytes again.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/tests/fuzz/fuzz_schema.h"

namespace {

std::string write_form(const kivxml::node& n) {
  std::ostringstream os;
  n.write(os, true);
  return os.str();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_schema::register_schema();
  std::cerr.rdbuf(nullptr);  // the readers' listings and warnings
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::unique_ptr<kivxml::node> root = fuzz_schema::new_root(data, size);
  kivxml::node& doc = *root;
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  try {
    doc.read(in, true);
  } catch (const kivxml::error::base&) {
    return 0;
  } catch (const std::length_error&) {
    return 0;
  }
  const std::string once = write_form(doc);
  std::unique_ptr<kivxml::node> again_root(kivxml::global_factory.gen(doc.idx(), nullptr));
  kivxml::node& again = *again_root;
  std::istringstream in2(once);
  again.read(in2, true);
  if (write_form(again) != once || !again.equal_form(&doc)) std::abort();
  std::ostringstream text;
  try {
    doc.out(text, 0);
    doc.out_html(text, 0);
  } catch (const kivxml::error::bad_index_value&) {  // an enumeration value without a name
  }
  return 0;
}
