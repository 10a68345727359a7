/*
 * Turns lists held in memory into XML text on the caller's stream. Each public function sets up
 * its own xml_writer, opens the root, writes leaves in a fixed order, closes the root and flushes,
 * so nothing is kept between calls. Values read with at<N>() are tied to their position, so an
 * index must change with the list's definition. The flag false marks texts the program forms
 * itself; names, paths and host texts go without it and are escaped.
 */
#include "protocol/info_xml.h"

#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>

#include "protocol/texts.h"
#include "util/xml_status.h"

namespace qbn {

namespace {

// strnlen stops at n, so a field filled to its last byte with no closing NUL still reads within
// bounds. The view points into the record and must not outlive it.
std::string_view field_text(const char* field, std::size_t n) {
  return {field, ::strnlen(field, n)};
}

// Zero-padded to six digits: 255 becomes 0000ff. A value above 0xffffff gives seven or eight
// digits, which buf still holds.
std::string color_text(std::uint32_t c) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06x", c);
  return buf;
}

std::string subnet_text(const subnet_type& s) {
  std::ostringstream os;
  os << s;
  return os.str();
}

// Rec appears in no parameter type, so callers name L and Rec themselves. The labels reach only
// the header; the leaves callback must write the same columns in the same order. An empty list
// still gives the root and its header.
template <typename L, typename Rec, typename Leaves>
std::ostream& out_table_document(const L& l, std::ostream& os, std::string_view root,
                                 std::string_view record,
                                 std::initializer_list<std::string_view> labels, Leaves leaves) {
  xml_writer w(os);
  w.open(root);
  w.table_header(root, l.host, l.port, labels);
  for (const Rec& r : l.records) {
    w.open(record);
    leaves(w, r);
    w.close(record);
  }
  w.close(root);
  w.flush();
  return os;
}

}  // namespace

std::ostream& out_xml_users(const user_database& t, std::ostream& os) {
  xml_writer w(os);
  w.open("users");
  for (const auto& e : t) {
    w.open("user");
    w.leaf_hex("id_user", e.key.id_user);
    w.leaf("name", field_text(e.value.name, sizeof e.value.name));
    w.leaf("host", field_text(e.value.host, sizeof e.value.host));
    w.leaf("color", color_text(e.value.color), false);
    w.close("user");
  }
  w.close("users");
  w.flush();
  return os;
}

std::ostream& out_xml_ld_models(const ld_model_info_list& l, std::ostream& os) {
  return out_table_document<ld_model_info_list, ld_model_info>(
      l, os, "ld_models", "ld_model", {"name", "linking", "path", "filename", "header"},
      [](xml_writer& w, const ld_model_info& r) {
        w.leaf("name", r.at<0>());
        w.leaf("linking", ld_model_linking_text(r.at<1>()), false);
        w.leaf("path", r.at<2>());
        w.leaf("filename", r.at<3>());
        w.leaf("header", r.at<4>());
      });
}

std::ostream& out_xml_skills(const skill_info_list& l, std::ostream& os) {
  return out_table_document<skill_info_list, skill_info>(
      l, os, "skills", "skill", {"name", "linking", "path", "filename"},
      [](xml_writer& w, const skill_info& r) {
        w.leaf("name", r.at<0>());
        w.leaf("linking", skill_linking_text(r.at<1>()), false);
        w.leaf("path", r.at<2>());
        w.leaf("filename", r.at<3>());
      });
}

std::ostream& out_xml_processes(const process_info_list& l, std::ostream& os, int base_indent,
                                bool with_labels) {
  xml_writer w(os, base_indent);
  w.open("processes");
  // This block bypasses the writer and goes straight to os, so it lands between the root's tag and
  // the host leaf only as long as the writer passes its own text on at once.
  if (with_labels) {
    // The labels stand at the document's own first level, whatever the base indentation.
    os << "\t<cols>\n";
    for (const char* label : {"pid", "ppid", "category", "pcpu", "cputime", "comm"})
      os << "\t\t<label>" << label << "</label>\n";
    os << "\t</cols>\n";
  }
  w.leaf("host", l.host);
  w.leaf("port", l.port);
  w.leaf("status", l.status);
  for (const process_info& r : l.records) {
    w.open("process");
    w.leaf("pid", r.at<0>());
    w.leaf("ppid", r.at<1>());
    w.leaf("category", process_category_text(r.at<2>()), false);
    w.leaf("pcpu", r.at<3>());
    w.leaf("cputime", r.at<4>());
    w.leaf("comm", r.at<5>());
    w.close("process");
  }
  w.close("processes");
  w.flush();
  return os;
}

std::ostream& out_xml_hosts(const process_info_network_list& l, std::ostream& os) {
  xml_writer w(os);
  w.open("hosts");
  for (const auto& [key, list] : l) {
    w.open("host_info");
    w.leaf("host", list.host);
    w.leaf("port", list.port);
    w.leaf("sys_hostname", list.sys_hostname);
    w.leaf("status", list.status);
    // Two TABs because hosts and host_info are still open at 0 and 1. The call puts a second
    // writer on the same stream and repeats host, port and status inside its own element.
    out_xml_processes(list, os, 2, false);
    w.close("host_info");
  }
  w.close("hosts");
  w.flush();
  return os;
}

std::ostream& out_xml_properties(const node_property_list& l, std::ostream& os) {
  xml_writer w(os);
  w.open("properties");
  w.table_header("properties", l.at<2>(), l.at<3>(), {"name", "value", "def'd by"});
  // Only the value is escaped; name and origin are fixed words. As the value is a std::string,
  // numbers have to be turned into text before the call.
  const auto row = [&w](std::string_view name, const std::string& value, const char* defd) {
    w.open("property");
    w.leaf("name", name, false);
    w.leaf("value", value);
    w.leaf("defd_by", defd, false);
    w.close("property");
  };
  const auto origin = [](short code) { return config_origin_text(code); };
  const char* none = "";
  // The angle brackets are plain text, not a tag: the value leaf escapes them when a path
  // containing this prefix reaches row.
  const std::string inst = "<install_dir>";
  row("executable", l.at<18>(), none);
  row("version", text_version(l.at<31>()), none);
  row("uptime", xml_number(l.at<10>()), none);
  row("pid", std::to_string(l.at<1>()), none);
  // Origin codes do not lie at a fixed distance from their values: process_mode is value 23 with
  // code 50, host is value 2 with code 33. Each pair has to be matched by hand.
  row("process_mode", process_mode_text(l.at<23>()), origin(l.at<50>()));
  row("launched_by", l.at<20>(), origin(l.at<47>()));
  row("owned_by", l.at<21>(), origin(l.at<48>()));
  row("host", l.at<2>(), origin(l.at<33>()));
  row("port", std::to_string(l.at<3>()), origin(l.at<34>()));
  row("chief_host", l.at<4>(), origin(l.at<36>()));
  row("chief_port", std::to_string(l.at<5>()), origin(l.at<37>()));
  row("chief_status", l.at<7>(), none);
  // Written as yes or no here, while out_xml_host_info uses true or false for is_chief; a reader
  // of both documents must accept both forms.
  row("is_chief", l.at<25>() != 0 ? "yes" : "no", none);
  row("network_mode", network_mode_text(l.at<24>()), origin(l.at<51>()));
  row("ip_addr", l.at<26>(), none);
  row("sys_hostname", l.at<27>(), none);
  row("subnet_a", subnet_text(l.at<28>()), origin(l.at<52>()));
  row("subnet_b", subnet_text(l.at<29>()), origin(l.at<53>()));
  row("subnet_c", subnet_text(l.at<30>()), origin(l.at<54>()));
  row("fileserver_base", l.at<32>(), origin(l.at<55>()));
  row("num_cores", std::to_string(l.at<0>()), none);
  row("num_threads_priv", std::to_string(l.at<9>()), origin(l.at<39>()));
  row("num_threads_comm", std::to_string(l.at<8>()), origin(l.at<38>()));
  row("install_dir", l.at<14>(), origin(l.at<42>()));
  row("plugin_dir", path::pretty_if_relative_or_empty(inst, l.at<19>()), origin(l.at<46>()));
  row("tmp_dir", l.at<12>(), origin(l.at<40>()));
  row("home_dir", l.at<6>(), origin(l.at<35>()));
  row("exec_path", l.at<16>(), origin(l.at<44>()));
  row("config_file", path::pretty_if_relative_or_empty(inst, l.at<15>()), origin(l.at<43>()));
  row("logfile", path::pretty_if_relative(inst, l.at<13>()), origin(l.at<41>()));
  row("loglevel", loglevel_text(l.at<22>()), origin(l.at<49>()));
  row("uname", l.at<11>(), none);
  w.close("properties");
  w.flush();
  return os;
}

// The status is the constant ok, not a value of the list. The leaves follow the document's order
// rather than the list's: sys_hostname is value 12 but comes fourth, and num_cores is value 0 but
// comes sixth.
std::ostream& out_xml_host_info(const host_info_list& l, std::ostream& os, int base_indent,
                                float performance) {
  xml_writer w(os, base_indent);
  w.open("host_info");
  w.leaf("status", "ok", false);
  w.leaf("host", l.at<1>());
  w.leaf("port", l.at<2>());
  w.leaf("sys_hostname", l.at<12>());
  w.leaf("launched_by", l.at<13>());
  w.leaf("num_cores", l.at<0>());
  w.leaf("chief_host", l.at<3>());
  w.leaf("chief_port", l.at<4>());
  w.leaf("is_chief", l.at<5>() != 0 ? "true" : "false", false);
  w.leaf("num_threads_comm", l.at<6>());
  w.leaf("num_threads_priv", l.at<7>());
  w.leaf("uptime", l.at<8>());
  w.leaf("num_ld_models", l.at<9>());
  w.leaf("version", text_version(l.at<10>()), false);
  w.leaf("process_mode", process_mode_text(l.at<11>()), false);
  w.leaf("performance", static_cast<double>(performance));
  w.close("host_info");
  w.flush();
  return os;
}

}  // namespace qbn
