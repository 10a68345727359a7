// The libraries below the node's process frame have no log of their own: their messages go
// through kiv::report, which the node routes to its log. This test reads their sources and
// fails on a write to std::cerr or std::cout that is neither under a debug switch (an `if`
// whose condition names debug, dbg, trace or a DEBUG_ variable) nor listed below with its
// reason. An entry that no longer matches a write fails too, so the list stays as short as
// the sources allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace report_point_sources_test {

namespace fs = std::filesystem;

// The libraries under the node's process frame, bottom up; their tests and benchmarks aside.
const char* const kLibraries[] = {"util",   "sth2",    "sth",    "numerics", "xmlmodel",
                                  "lens",   "protocol", "schema", "core"};

// Writes that stay: `file` (from the source root) and a piece of the statement's text; an
// empty piece takes every write of the file.
struct allowed {
  const char* file;
  const char* text;
  const char* why;
};

const allowed kAllowed[] = {
    // The programs, whose output and usage texts are their own.
    {"core/scene/scene_gen.cc", "", "the program scene-gen"},
    {"schema/tools/mrv4xml_roundtrip.cc", "", "the program mrv4xml_roundtrip"},
    // Error-stream lines that cannot reach the report point.
    {"util/kiv_report.cc", "std::cerr << text", "the report point's own sink without a program's"},
    {"lens/mrv4_ld_plugin.cc", "unimplemented method",
     "compiled into the lens plug-ins, which have no report point"},
    // Lines whose stream is the standard output.
    {"core/rootframes/ph_anpassung_sbs_pg_lcnt.cc", "angular constraints to be implemented",
     "standard output"},
    {"core/objects/ph_sb_sb.cc", "\"x_opt,f_opt: \"", "standard output"},
    {"core/objects/ph_pgruppe.cc", "std::cout << \".\"", "standard output"},
    {"core/sync/ph_object_base_sync_weights.cc", "std::cout << \".\"", "standard output"},
    {"core/constraints/pntc2_constraint.cc", "constraint::validate was invoked.",
     "standard output"},
    {"core/constraints/pntc2_conset.cc", "\"dx: \"", "standard output"},
    {"core/constraints/pntc2_conset.cc", "\"ddx: \"", "standard output"},
    {"core/adjust/ph_newton_fits.cc", "caught umath::divnull", "standard output"},
    {"core/adjust/ph_zoom_scan.cc", "::opt_ft(", "standard output"},
    {"core/sync/ph_inserter.cc", ": couldn't calc zoom", "standard output"},
    {"core/pginfo/ph_pginfo_links.cc", "linked, but not defined", "standard output"},
    {"core/filter/ph_postfilter_sync_apply.cc", "\"i_sb: \"", "standard output"},
    {"lens/ldp_database.cc", "\"ph::ldp::database: ", "standard output"},
    {"lens/warpkit_distortion.cc", "::derive: not implemented", "standard output"},
    {"numerics/dist.h", "::unreachable", "standard output"},
    {"sth/sth_thread.cc", "\"sth_thread::", "standard output"},
    {"xmlmodel/reader.cc", "", "the default handler echoes each event on the standard output"},
    {"protocol/sockapi.cc", "\"i: \"", "standard output"},
    // Printers whose callers call them only under a debug switch, or that print only then.
    {"core/constraints/pntc2_symm.cc", "std::cout << t;", "histogram::out_tab"},
    {"core/context/ph_context_establish.cc", "out_tab(std::cout, g.p_space",
     "out_spaces"},
    {"core/sync/ph_finetuning_sync.cc", "std::ostream& out = std::cout;",
     "the status lines of iter"},
    {"core/sync/ph_finetuning_sync.cc", "rays_closest_points", "report_stereo_consistency"},
    {"core/filter/ph_postfilter_sync_apply.cc", "print_status(std::cout", "the status lines"},
};

// One write to a standard stream, outside any debug switch.
struct write_site {
  std::string file;
  int line;
  std::string statement;  // from its line's start to its ';', comments removed
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool ident_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// The text with comments blanked (`raw`), and in `code` the contents of string and character
// literals blanked as well; both keep every line feed where it was.
void blank(const std::string& src, std::string& code, std::string& raw) {
  code = raw = src;
  const std::size_t n = src.size();
  const auto clear = [&](std::size_t from, std::size_t to, bool in_raw) {
    for (std::size_t k = from; k < to && k < n; ++k)
      if (src[k] != '\n') {
        code[k] = ' ';
        if (in_raw) raw[k] = ' ';
      }
  };
  for (std::size_t i = 0; i < n;) {
    if (src.compare(i, 2, "//") == 0) {
      const std::size_t j = std::min(src.find('\n', i), n);
      clear(i, j, true);
      i = j;
    } else if (src.compare(i, 2, "/*") == 0) {
      const std::size_t e = src.find("*/", i + 2);
      const std::size_t j = e == std::string::npos ? n : e + 2;
      clear(i, j, true);
      i = j;
    } else if (src[i] == '"' && i > 0 && src[i - 1] == 'R') {
      const std::size_t open = src.find('(', i);
      const std::string close = ")" + src.substr(i + 1, open - i - 1) + "\"";
      const std::size_t e = src.find(close, open);
      const std::size_t j = e == std::string::npos ? n : e + close.size();
      clear(i + 1, j - 1, false);
      i = j;
    } else if (src[i] == '"' || (src[i] == '\'' && !(i > 0 && ident_char(src[i - 1])))) {
      // (a quote right after a digit is a digit separator)
      const char q = src[i];
      std::size_t j = i + 1;
      while (j < n && src[j] != q && src[j] != '\n') j += src[j] == '\\' ? 2 : 1;
      clear(i + 1, j, false);
      i = j + 1;
    } else {
      ++i;
    }
  }
}

// The writes of one file to std::cerr or std::cout outside the debug switches.
std::vector<write_site> unguarded_writes(const std::string& file, const std::string& src) {
  static const std::regex debug_switch(R"(\b(debug\w*|dbg|trace)\b|DEBUG_)");
  std::string code, raw;
  blank(src, code, raw);
  std::vector<write_site> out;
  std::vector<bool> blocks{false};  // per open brace: inside a debug switch
  std::size_t guarded_statement = 0;  // the brace depth of a braceless debug `if`, 0: none
  int parens = 0;  // open parentheses outside the conditions of `if`s
  const std::size_t n = code.size();
  for (std::size_t i = 0; i < n;) {
    const char c = code[i];
    if (code.compare(i, 2, "if") == 0 && (i == 0 || !ident_char(code[i - 1])) &&
        (i + 2 >= n || !ident_char(code[i + 2]))) {
      std::size_t j = i + 2;
      while (j < n && code[j] == ' ') ++j;
      if (j < n && code[j] == '(') {
        int depth = 0;
        std::size_t k = j;
        for (; k < n; ++k) {
          if (code[k] == '(') ++depth;
          if (code[k] == ')' && --depth == 0) break;
        }
        const bool debug = std::regex_search(raw.substr(j, k - j), debug_switch);
        std::size_t next = k + 1;
        while (next < n && (code[next] == ' ' || code[next] == '\n')) ++next;
        if (next < n && code[next] == '{') {
          blocks.push_back(blocks.back() || debug);
          i = next + 1;
          continue;
        }
        if (debug && guarded_statement == 0) guarded_statement = blocks.size();
        i = k + 1;
        continue;
      }
    }
    if (c == '{') {
      blocks.push_back(blocks.back());
    } else if (c == '}') {
      if (blocks.size() > 1) blocks.pop_back();
      if (guarded_statement > blocks.size()) guarded_statement = 0;
    } else if (c == ';' && parens == 0 && guarded_statement == blocks.size()) {
      guarded_statement = 0;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      --parens;
    } else if ((code.compare(i, 9, "std::cerr") == 0 || code.compare(i, 9, "std::cout") == 0) &&
               (i == 0 || !ident_char(code[i - 1])) && (i + 9 >= n || !ident_char(code[i + 9]))) {
      if (!blocks.back() && guarded_statement == 0) {
        const std::size_t lf = raw.rfind('\n', i);
        const std::size_t start = lf == std::string::npos ? 0 : lf + 1;
        const std::size_t end = std::min(code.find(';', i), n - 1);
        std::string statement = raw.substr(start, end + 1 - start);
        for (char& ch : statement)
          if (ch == '\n') ch = ' ';
        const int line = 1 + static_cast<int>(std::count(code.begin(), code.begin() + i, '\n'));
        out.push_back({file, line, statement});
      }
      i += 9;
      continue;
    }
    ++i;
  }
  return out;
}

bool allows(const allowed& a, const write_site& w) {
  return w.file == a.file && w.statement.find(a.text) != std::string::npos;
}

TEST(ReportPointSources, LibrariesWriteToTheStandardStreamsOnlyWhereListed) {
  const fs::path root = MRV_SOURCE_ROOT;
  std::vector<write_site> writes;
  for (const char* lib : kLibraries) {
    ASSERT_TRUE(fs::is_directory(root / lib)) << lib;
    for (auto it = fs::recursive_directory_iterator(root / lib);
         it != fs::recursive_directory_iterator(); ++it) {
      const fs::path& p = it->path();
      if (it->is_directory() && (p.filename() == "tests" || p.filename() == "bench")) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_regular_file() || (p.extension() != ".cc" && p.extension() != ".h")) continue;
      for (write_site& w : unguarded_writes(fs::relative(p, root).generic_string(), read_file(p)))
        writes.push_back(std::move(w));
    }
  }
  ASSERT_FALSE(writes.empty()) << "the scan found no write at all: is " << root << " the tree?";
  for (const write_site& w : writes) {
    bool ok = false;
    for (const allowed& a : kAllowed) ok = ok || allows(a, w);
    EXPECT_TRUE(ok) << w.file << ":" << w.line << ": writes to a standard stream; report it "
                    << "through kiv::report (util/kiv_report.h) at its level, or put it under a "
                    << "debug switch: " << w.statement;
  }
  for (const allowed& a : kAllowed) {
    bool used = false;
    for (const write_site& w : writes) used = used || allows(a, w);
    EXPECT_TRUE(used) << a.file << " \"" << a.text << "\" (" << a.why
                      << ") matches no write any more: drop the entry";
  }
}

// The scan itself: which writes count as under a debug switch.
TEST(ReportPointSources, DebugSwitchesAreRecognised) {
  const struct {
    const char* name;
    const char* source;
    bool flagged;
  } rows[] = {
      {"plain write", "void f() { std::cerr << \"x\"; }", true},
      {"standard output", "void f() { std::cout << 1 << std::endl; }", true},
      {"braceless debug if", "void f() { if (debug) std::cout << 1; }", false},
      {"debug block", "void f() { if (s.set.debug) {\n g();\n std::cerr << 1;\n } }", false},
      {"after the braceless if", "void f() { if (dbg) g(); std::cerr << 1; }", true},
      {"after the debug block", "void f() { if (debug) { g(); } std::cerr << 1; }", true},
      {"else of a debug if", "void f() { if (debug) { g(); } else { std::cerr << 1; } }", true},
      {"nested in a debug block", "void f() { if (trace) { for (;;) { std::cout << 1; } } }",
       false},
      {"braceless loop under a debug if",
       "void f() { if (debug) for (int i = 0; i < 2; ++i) std::cout << i; }", false},
      {"environment switch",
       "void f() { if (std::getenv(\"DEBUG_X\") != nullptr)\n std::cout << 1; }", false},
      {"other condition", "void f() { if (loud) std::cerr << 1; }", true},
      {"a debug word in the text only", "void f() { std::cerr << \"debug\"; }", true},
      {"in a comment", "// std::cerr << 1;\n/* std::cout */ void f() {}", false},
      {"in a string", "const char* s = \"std::cerr << 1;\";", false},
      {"another stream", "void f() { std::cerrno(); my_std::cout << 1; }", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(!unguarded_writes("x.cc", r.source).empty(), r.flagged) << r.name;
}

}  // namespace
