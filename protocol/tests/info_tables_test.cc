// Text tables of the shared tables and lists: the cells that carry a rule of their own.
#include "protocol/info_tables.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

namespace info_tables_test {

template <typename T>
std::string table(const T& t) {
  std::ostringstream os;
  qbn::out_table(t, os);
  return os.str();
}

TEST(TextTables, CellsOfEachTable) {
  auto udb = std::make_unique<qbn::user_database>();
  qbn::value_udb_type u;
  // This text may not turn up in the table; the XML users document, by contrast, does print the
  // name.
  qbn::copy_text_field(u.name, sizeof u.name, "not shown");
  // Id and colour share the number 255 so that the two widths show: eight hex digits for the id,
  // six for the colour.
  u.color = 255;
  u.num_threads_reserved = 12;
  udb->insert({255}, u);

  qbn::user_host_list uh;
  uh[{1, 0xc0a80105u}] = {3, 4};

  auto hdb = std::make_unique<qbn::host_database>();
  qbn::key_hdb_type k;
  qbn::copy_text_field(k.host, sizeof k.host, "host1");
  k.port = 57431;
  qbn::value_hdb_type v;
  v.id_host = 0xc0a80105u;
  qbn::copy_text_field(v.sys_hostname, sizeof v.sys_hostname, "sys1");
  v.version = qbn::node_version;
  v.performance = 1.5f;
  hdb->insert(k, v);
  qbn::hdb_host_info_list hil(*hdb);
  hil.host = "chief";
  hil.port = 1;
  hil.status = "ok";

  qbn::plain_host_list known;
  known.push_back(0x7f000001u);

  auto procs = std::make_unique<qbn::process_list>();
  // The low part of 0x12 is 2, responder; the 0x10 bit must not turn it into another name.
  procs->insert(10, {0x12});  // responder with a high bit set

  qbn::ld_model_info_list models;
  auto& m = models.records.emplace_back();
  m.at<0>() = "a<b";
  // Code 2 prints as plugin for a lens model, and the name above keeps its < unescaped, as this is
  // plain text.
  m.at<1>() = 2;
  qbn::skill_info_list skills;
  skills.insert("core", qbn::linkage_builtin, "-", "-");

  // Many fragments stop at the blank after a cell's text, before the bar, so a wider column does
  // not break them. lacks is null where no text has to be absent.
  const struct {
    std::string text;
    std::vector<const char*> has;
    const char* lacks;
  } cases[] = {
      {table(*udb), {"qbn::user_database", "| 000000ff | 0000ff | 12 ", "num_threads_reserved"},
       "not shown"},
      {table(uh), {"qbn::user_host_list", "| 00000001 | c0a80105 | 3 ", " | 4 "}, nullptr},
      {table(*hdb),
       {"qbn::host_database", "| host1:57431 | sys1 ", "| c0a80105 |", "| 1.15.0 ", "| 1.5 "},
       nullptr},
      {table(hil), {"qbn::hdb_host_info_list", "host:port/status: chief:1/ok", "| host1 "},
       nullptr},
      {table(known), {"entries: 1", "| 7f000001 | 127.0.0.1 "}, nullptr},
      {table(*procs), {"process list", "| 10  | responder "}, nullptr},
      {table(models), {"ld_model_list", "| a<b  | plugin "}, nullptr},
      {table(skills), {"skill_list", "| core | builtin "}, nullptr},
  };
  for (const auto& c : cases) {
    for (const char* h : c.has) {
      EXPECT_NE(c.text.find(h), std::string::npos) << h << "\n" << c.text;
    }
    // string::find must not be given a null pointer, hence the test.
    if (c.lacks != nullptr) {
      EXPECT_EQ(c.text.find(c.lacks), std::string::npos) << c.text;
    }
    EXPECT_EQ(c.text.back(), '\n');
  }
}

}  // namespace
