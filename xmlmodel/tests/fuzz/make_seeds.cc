// Writes the seed corpora of the two fuzz harnesses: the fuzzed schema's seed documents in
// the binary form (binary/) and as XML text (xml/).
#include <fstream>
#include <sstream>
#include <string>

#include "xmlmodel/tests/fuzz/fuzz_schema.h"

namespace {

void put(const std::string& path, const std::string& data) {
  std::ofstream(path, std::ios::binary) << data;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  fuzz_schema::register_schema();
  int i = 0;
  for (const auto& d : fuzz_schema::seed_documents()) {
    std::ostringstream b, x;
    x.precision(17);
    d->write(b, true);
    d->out(x, 0);
    put(dir + "/binary/seed" + std::to_string(i), b.str());
    put(dir + "/xml/seed" + std::to_string(i), x.str());
    ++i;
  }
  put(dir + "/xml/seed_attrs", "<doc a='1' b=\"2\"><name/><settings><mode>MINUS</mode></settings></doc>");
  return 0;
}
