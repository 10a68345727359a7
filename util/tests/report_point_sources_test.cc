// The libraries below the node's process frame have no log of their own: their messages go
// through kiv::report, which the node routes to its log. This test reads their sources and
// fails on a write to a standard stream (std::cerr, std::cout, std::clog and their wide forms,
// and C's printf, puts, perror, or fprintf and the like given stdout or stderr) that is
// neither under a debug switch (an `if` whose condition holds only while a name of debug, dbg,
// trace or a DEBUG_ variable is on) nor listed below with its reason. An entry that no longer matches a write fails too, so the list stays as short as
// the sources allow.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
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
  // A quote inside a number is a digit separator (1'000); after an encoding prefix (L'{',
  // u8'a') or anything else it opens a character literal.
  const auto in_number = [&](std::size_t quote) {
    std::size_t t = quote;
    while (t > 0 && (ident_char(src[t - 1]) || src[t - 1] == '\'')) --t;
    return t < quote && src[t] >= '0' && src[t] <= '9';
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
    } else if (src[i] == '"' || (src[i] == '\'' && !in_number(i))) {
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

// Whether `word` stands at `i` of `code` as a whole name, not as a member (`x.puts`, `p->puts`)
// nor as a part of a longer name; a qualification (`std::`, `::`) is the name itself.
bool name_at(const std::string& code, std::size_t i, const std::string& word) {
  if (code.compare(i, word.size(), word) != 0) return false;
  const std::size_t e = i + word.size();
  if (e < code.size() && ident_char(code[e])) return false;
  if (i == 0) return true;
  const char b = code[i - 1];
  return !ident_char(b) && b != '.' && !(b == '>' && i >= 2 && code[i - 2] == '-');
}

// The end of the parenthesised list that opens at the first non-blank after `i` (its ')' + 1),
// or npos when none opens there.
std::size_t call_end(const std::string& code, std::size_t i) {
  while (i < code.size() && (code[i] == ' ' || code[i] == '\n')) ++i;
  if (i >= code.size() || code[i] != '(') return std::string::npos;
  int depth = 0;
  for (; i < code.size(); ++i) {
    if (code[i] == '(') ++depth;
    if (code[i] == ')' && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// The length of a write to a standard stream that starts at `i`, 0 for none: the streams of
// <iostream>, the C functions that write to the standard output or error, and those given a
// stream whose arguments name stdout or stderr.
std::size_t write_at(const std::string& code, std::size_t i) {
  static const char* const kStreams[] = {"std::cerr",  "std::cout",  "std::clog",
                                         "std::wcerr", "std::wcout", "std::wclog"};
  static const char* const kStandard[] = {"printf", "vprintf", "puts",   "putchar",
                                          "perror", "wprintf", "vwprintf", "putwchar"};
  static const char* const kToStream[] = {"fprintf", "vfprintf", "fputs",    "fputc",
                                          "putc",    "fwrite",   "fwprintf", "vfwprintf",
                                          "fputws",  "fputwc",   "putwc"};
  static const std::regex standard_stream(R"(\b(stdout|stderr)\b)");
  // (the scan asks at every character: most are settled by their first one)
  if ((i > 0 && ident_char(code[i - 1])) || std::strchr("spvfw", code[i]) == nullptr) return 0;
  for (const char* s : kStreams)
    if (name_at(code, i, s)) return std::strlen(s);
  const std::size_t from = code.compare(i, 5, "std::") == 0 ? i + 5 : i;
  for (const char* f : kStandard)
    if (name_at(code, from, f) && call_end(code, from + std::strlen(f)) != std::string::npos)
      return from - i + std::strlen(f);
  for (const char* f : kToStream) {
    if (!name_at(code, from, f)) continue;
    const std::size_t len = std::strlen(f);
    const std::size_t e = call_end(code, from + len);
    if (e != std::string::npos &&
        std::regex_search(code.substr(from + len, e - from - len), standard_stream))
      return from - i + len;
  }
  return 0;
}

// The ranges of `code` between the top-level occurrences of `op` in [from, to).
std::vector<std::pair<std::size_t, std::size_t>> split_at(const std::string& code,
                                                          std::size_t from, std::size_t to,
                                                          const char* op) {
  std::vector<std::pair<std::size_t, std::size_t>> parts;
  int depth = 0;
  std::size_t begin = from;
  for (std::size_t k = from; k < to; ++k) {
    if (code[k] == '(' || code[k] == '[' || code[k] == '{') ++depth;
    if (code[k] == ')' || code[k] == ']' || code[k] == '}') --depth;
    if (depth == 0 && code.compare(k, 2, op) == 0) {
      parts.emplace_back(begin, k);
      begin = k + 2;
      ++k;
    }
  }
  parts.emplace_back(begin, to);
  return parts;
}

// Whether the condition in [from, to) holds only while a debug switch is on: a name of debug,
// dbg or trace, or a DEBUG_ variable, that is not negated (`!debug`, `debug == false`), alone,
// in any term of a conjunction or in every term of a disjunction. `raw` has the literals (a
// variable's name passed to getenv), `code` the structure.
const std::regex debug_switch(R"(\b(debug\w*|dbg|trace)\b|DEBUG_)");

bool debug_on(const std::string& code, const std::string& raw, std::size_t from, std::size_t to) {
  static const std::regex off(R"(==\s*(false|0|nullptr|NULL)\s*$|^\s*(false|0|nullptr|NULL)\s*==)");
  while (from < to && (code[from] == ' ' || code[from] == '\n')) ++from;
  while (to > from && (code[to - 1] == ' ' || code[to - 1] == '\n')) --to;
  if (from < to && code[from] == '(' && call_end(code, from) == to)
    return debug_on(code, raw, from + 1, to - 1);
  const auto any = split_at(code, from, to, "||");
  if (any.size() > 1) {
    for (const auto& [b, e] : any)
      if (!debug_on(code, raw, b, e)) return false;
    return true;
  }
  const auto all = split_at(code, from, to, "&&");
  if (all.size() > 1) {
    for (const auto& [b, e] : all)
      if (debug_on(code, raw, b, e)) return true;
    return false;
  }
  if (from < to && code[from] == '!') return false;
  return std::regex_search(raw.substr(from, to - from), debug_switch) &&
         !std::regex_search(code.substr(from, to - from), off);
}

// The writes of one file to the standard streams outside the debug switches.
std::vector<write_site> unguarded_writes(const std::string& file, const std::string& src) {
  std::string code, raw;
  blank(src, code, raw);
  std::vector<write_site> out;
  std::vector<bool> blocks{false};  // per open brace: inside a debug switch
  std::size_t guarded_statement = 0;  // the brace depth of a braceless debug `if`, 0: none
  int parens = 0;  // open parentheses outside the conditions of `if`s
  const std::size_t n = code.size();
  const auto next_word_is = [&](std::size_t k, const char* word) {
    while (k < n && (code[k] == ' ' || code[k] == '\n')) ++k;
    return name_at(code, k, word);
  };
  for (std::size_t i = 0; i < n;) {
    const char c = code[i];
    if (name_at(code, i, "if")) {
      const std::size_t k = call_end(code, i + 2);
      if (k != std::string::npos) {
        const std::size_t j = code.find('(', i + 2);
        // (most conditions name no switch at all: one search settles them)
        const bool debug = std::regex_search(raw.substr(j, k - j), debug_switch) &&
                           debug_on(code, raw, j + 1, k - 1);
        std::size_t next = k;
        while (next < n && (code[next] == ' ' || code[next] == '\n')) ++next;
        if (next < n && code[next] == '{') {
          blocks.push_back(blocks.back() || debug);
          i = next + 1;
          continue;
        }
        if (debug && guarded_statement == 0) guarded_statement = blocks.size();
        i = k;
        continue;
      }
    }
    if (c == '{') {
      blocks.push_back(blocks.back());
    } else if (c == '}') {
      if (blocks.size() > 1) blocks.pop_back();
      if (guarded_statement > blocks.size()) guarded_statement = 0;
      // The block of a braceless debug `if`'s statement (a loop's body, say) ends it, unless
      // the statement goes on past the block.
      if (guarded_statement == blocks.size() && parens == 0 && !next_word_is(i + 1, "else") &&
          !next_word_is(i + 1, "while"))
        guarded_statement = 0;
    } else if (c == ';' && parens == 0 && guarded_statement == blocks.size()) {
      guarded_statement = 0;
    } else if (c == '(') {
      ++parens;
    } else if (c == ')') {
      --parens;
    } else if (const std::size_t len = write_at(code, i); len > 0) {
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
      i += len;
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
      {"negated debug switch", "void f() { if (!debug) std::cerr << 1; }", true},
      {"debug switch compared off", "void f() { if (s.debug == false) std::cerr << 1; }", true},
      {"negated environment switch",
       "void f() { if (std::getenv(\"DEBUG_X\") == nullptr) std::cerr << 1; }", true},
      {"debug or another condition", "void f() { if (debug || loud) std::cerr << 1; }", true},
      {"debug and another condition", "void f() { if (loud && (debug)) std::cerr << 1; }",
       false},
      {"after the block of a braceless debug loop",
       "void f() { if (debug) for (int i = 0; i < 2; ++i) { g(i); }\n std::cerr << 1; }", true},
      {"in the block of a braceless debug loop",
       "void f() { if (debug) for (int i = 0; i < 2; ++i) { g(i); std::cerr << i; } }", false},
      {"else of an if under a braceless debug if",
       "void f() { if (debug) if (x) { g(); } else { std::cerr << 1; } }", false},
      {"after a wide brace literal", "void f() { if (debug) { g(L'{'); } std::cerr << 1; }",
       true},
      {"after a digit separator", "void f() { if (debug) { g(1'000); } std::cerr << 1; }", true},
      {"standard log", "void f() { std::clog << 1; }", true},
      {"wide error stream", "void f() { std::wcerr << L\"x\"; }", true},
      {"C error stream", "void f() { fprintf(stderr, \"%d\", 1); }", true},
      {"C stream given standard output", "void f() { std::fputs(\"x\", stdout); }", true},
      {"C printf", "void f() { std::printf(\"%d\", 1); }", true},
      {"C puts", "void f() { puts(\"x\"); }", true},
      {"C perror", "void f() { ::perror(\"open\"); }", true},
      {"C printf under a debug switch", "void f() { if (dbg) printf(\"x\"); }", false},
      {"C stream to a file", "void f(FILE* f) { std::fprintf(f, \"%x\", 1); }", false},
      {"formatting into memory", "void f() { std::snprintf(b, 4, \"%d\", 1); }", false},
      {"a member named like C's", "void f() { out.puts(1); p->printf(2); }", false},
      {"printf in a format attribute",
       "void f(const char*, ...) __attribute__((format(printf, 1, 2)));", false},
  };
  for (const auto& r : rows)
    EXPECT_EQ(!unguarded_writes("x.cc", r.source).empty(), r.flagged) << r.name;
}

}  // namespace
