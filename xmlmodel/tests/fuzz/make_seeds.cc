// Writes the seed corpora of the two fuzz harnesses: the test documents and pieces of them in
// the binary form (binary/) and as XML text (xml/).
#include <fstream>
#include <sstream>
#include <string>

#include "xmlmodel/tests/test_schema.h"

namespace {

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  sample::register_schema();
  auto full = sample::make_document();
  sample::doc_cls small;
  small.name->set("x");
  small.settings->scale->set(1.0);
  small.labels->gen_typed()->set("l");
  sample::doc_cls empty;
  const kivxml::node* docs[] = {full.get(), &small, &empty, full->points[0]};
  int i = 0;
  for (const kivxml::node* d : docs) {
    std::ostringstream b, x;
    d->write(b, true);
    d->out(x, 0);
    put(dir + "/binary/seed" + std::to_string(i), b.str());
    put(dir + "/xml/seed" + std::to_string(i), x.str());
    ++i;
  }
  put(dir + "/xml/seed_attrs", "<doc a='1' b=\"2\"><name/><settings><mode>MINUS</mode></settings></doc>");
  return 0;
}
