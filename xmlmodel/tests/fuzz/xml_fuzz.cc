// libFuzzer harness of the XML text reader: any text as a document of the fuzzed schema. A
// read must end normally or with the library's error; a tree it returns must come back equal
// from the binary form and must write as text and view.
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <sstream>

#include "xmlmodel/error.h"
#include "xmlmodel/factory.h"
#include "xmlmodel/reader.h"
#include "xmlmodel/tests/fuzz/fuzz_schema.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_schema::register_schema();
  std::cerr.rdbuf(nullptr);  // the readers' listings and warnings
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<kivxml::node> root;
  try {
    root.reset(kivxml::read_xml(in));
  } catch (const kivxml::error::base&) {
    return 0;
  }
  if (!root) return 0;
  std::ostringstream form;
  try {
    root->write(form, true);
  } catch (const kivxml::error::bad_index_value&) {  // more children than the form carries
    return 0;
  }
  std::unique_ptr<kivxml::node> copy(kivxml::global_factory.gen(root->idx(), nullptr));
  std::istringstream back(form.str());
  copy->read(back, true);
  if (!copy->equal_form(root.get()) || !copy->equal_values(root.get())) std::abort();
  std::ostringstream text;
  root->out(text, 0);
  root->out_html(text, 0);
  return 0;
}
