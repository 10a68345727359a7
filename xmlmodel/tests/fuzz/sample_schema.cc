// The sample schema of the tests as the schema of the fuzz harnesses: root "doc".
#include "xmlmodel/tests/fuzz/fuzz_schema.h"
#include "xmlmodel/tests/test_schema.h"

#include <sstream>

namespace fuzz_schema {

void register_schema() { sample::register_schema(); }

std::unique_ptr<kivxml::node> new_root(const std::uint8_t*, std::size_t) {
  return std::make_unique<sample::doc_cls>();
}

// The seeds differ in shape: the full document, a small one with a name, a scale and one label, a
// bare root, and a lone point as root. The point is a copy of points[0] made through the binary
// form, since full keeps owning the original; copying must come before full is moved away.
std::vector<std::unique_ptr<kivxml::node>> seed_documents() {
  std::vector<std::unique_ptr<kivxml::node>> docs;
  auto full = sample::make_document();
  auto point = std::make_unique<sample::point_cls>();
  std::ostringstream form;
  full->points[0]->write(form, true);
  std::istringstream in(form.str());
  point->read(in, true);
  auto small = std::make_unique<sample::doc_cls>();
  small->name->set("x");
  small->settings->scale->set(1.0);
  small->labels->gen_typed()->set("l");
  docs.push_back(std::move(full));
  docs.push_back(std::move(small));
  docs.push_back(std::make_unique<sample::doc_cls>());
  docs.push_back(std::move(point));
  return docs;
}

}  // namespace fuzz_schema
