// The node program's imports, disassembled where the dynamic linker finds them: no function the
// program links from the libraries it loads runs an x87 instruction whose last bits differ
// between processor makers (f2xm1, fyl2x, fyl2xp1, fpatan, fptan, fsin, fcos, fsincos), and
// neither does the program's own code, so that every host answers a job alike.
//
// Each undefined dynamic symbol of the program is looked up in every library ldd lists (a
// sanitizer runtime's interceptor and the C library's function it forwards to alike), and
// everything it can run is swept: the whole function around each address (its range in
// .eh_frame, jump tables included), every direct call and jump, every PLT entry and GOT slot
// by its relocation (IRELATIVE ones to their ifunc resolvers), and every code address an
// instruction refers to (the variants an ifunc resolver selects). The check fails rather than
// passes when a tool is missing, the program imports nothing from the C library's libm, or
// the sweep does not find the instructions in the functions known to run them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <unistd.h>

namespace imports_test {

// The instructions whose results are not specified to the last bit, and so differ between
// processor makers.
const std::set<std::string, std::less<>> kMakerDependent = {
    "f2xm1", "fyl2x", "fyl2xp1", "fpatan", "fptan", "fsin", "fcos", "fsincos"};

std::string shell_quoted(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the command and hands each line of its output to `line`; false when it cannot be run or
// does not exit with 0.
bool each_line(const std::string& command, const std::function<void(std::string_view)>& line) {
  FILE* f = popen((command + " 2>/dev/null").c_str(), "r");
  if (f == nullptr) return false;
  std::string buffer;
  char chunk[4096];
  while (std::fgets(chunk, sizeof chunk, f) != nullptr) {
    buffer += chunk;
    if (buffer.back() != '\n') continue;
    buffer.pop_back();
    line(buffer);
    buffer.clear();
  }
  if (!buffer.empty()) line(buffer);
  return pclose(f) == 0;
}

// The next field of s from i on (blank-separated), i after it; empty at the end.
std::string_view next_field(std::string_view s, std::size_t& i) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  const std::size_t start = i;
  while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
  return s.substr(start, i - start);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  for (std::string_view f = next_field(s, i); !f.empty(); f = next_field(s, i)) out.push_back(f);
  return out;
}

// The hexadecimal number at the start of s (after an optional 0x); false without one.
bool hex_at(std::string_view s, std::uint64_t& v) {
  if (s.substr(0, 2) == "0x") s.remove_prefix(2);
  std::size_t n = 0;
  v = 0;
  while (n < s.size() && std::isxdigit(static_cast<unsigned char>(s[n])) != 0) {
    const char c = s[n];
    v = v * 16 + static_cast<std::uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    ++n;
  }
  return n > 0;
}

std::string_view without_version(std::string_view name) { return name.substr(0, name.find('@')); }

enum class flow : std::uint8_t { other, call, jump, conditional, end };

struct instruction {
  std::uint64_t address = 0;
  std::uint64_t target = 0;     // a direct branch's or call's target
  std::uint64_t referred = 0;   // the address of a %rip-relative operand
  std::uint32_t mnemonic = 0;   // index into library::mnemonics
  flow kind = flow::other;
  bool indirect = false;        // a branch or call through a register or memory
};

// A dynamic relocation: the symbol it binds its slot to, or the address it puts there.
struct relocation {
  std::string symbol;  // without its version; empty for *ABS*
  std::uint64_t addend = 0;
};

// One loaded object as objdump shows it.
struct library {
  std::string path;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> code;  // executable sections
  std::vector<std::pair<std::uint64_t, std::uint64_t>> plt;   // .plt, .plt.sec, .plt.got
  std::unordered_map<std::string, std::vector<std::uint64_t>> functions;  // dynamic, defined
  std::unordered_map<std::uint64_t, relocation> relocations;             // by slot
  std::vector<std::pair<std::uint64_t, std::uint64_t>> frames;          // .eh_frame ranges
  std::vector<instruction> instructions;                                 // by address
  std::vector<std::string> mnemonics;

  static bool within(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& ranges,
                     std::uint64_t a) {
    return std::any_of(ranges.begin(), ranges.end(),
                       [&](const auto& r) { return a >= r.first && a < r.second; });
  }
  bool is_code(std::uint64_t a) const { return within(code, a); }
  bool is_plt(std::uint64_t a) const { return within(plt, a); }
  // The .eh_frame range around a; {a, 0} when no frame holds it.
  std::pair<std::uint64_t, std::uint64_t> frame_of(std::uint64_t a) const {
    auto it = std::upper_bound(frames.begin(), frames.end(),
                               std::make_pair(a, ~std::uint64_t{0}));
    if (it == frames.begin()) return {a, 0};
    --it;
    return a < it->second ? *it : std::make_pair(a, std::uint64_t{0});
  }
  std::size_t first_at(std::uint64_t a) const {
    return static_cast<std::size_t>(
        std::lower_bound(instructions.begin(), instructions.end(), a,
                         [](const instruction& i, std::uint64_t v) { return i.address < v; }) -
        instructions.begin());
  }
};

bool is_prefix(std::string_view w) {
  static const std::set<std::string, std::less<>> prefixes = {
      "notrack", "bnd", "rep", "repz", "repnz", "repe", "repne", "lock", "data16", "data32",
      "addr32", "cs", "ds", "es", "fs", "gs", "ss", "xacquire", "xrelease"};
  return prefixes.count(w) != 0;
}

// The mnemonic of an instruction line of objdump -d ("  10cf0:\tfyl2xp1"), its operand text
// in `rest`; empty for any other line.
std::string_view mnemonic_of(std::string_view line, std::uint64_t& address,
                             std::string_view& rest) {
  const std::size_t colon = line.find(":\t");
  if (colon == std::string_view::npos) return {};
  const std::size_t digits = line.find_first_not_of(' ');
  if (digits >= colon || !hex_at(line.substr(digits, colon - digits), address)) return {};
  rest = line.substr(colon + 2);
  std::size_t i = 0;
  std::string_view m = next_field(rest, i);
  while (!m.empty() && is_prefix(m)) m = next_field(rest, i);
  rest = rest.substr(i);
  return m;
}

void parse_instruction(library& lib, std::unordered_map<std::string, std::uint32_t>& ids,
                       std::string_view line) {
  instruction ins;
  std::string_view text;
  const std::string_view m = mnemonic_of(line, ins.address, text);
  if (m.empty()) return;
  std::string_view comment;
  if (const std::size_t hash = text.find('#'); hash != std::string_view::npos) {
    comment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  const std::string mnemonic(m);
  auto [it, fresh] = ids.try_emplace(mnemonic, static_cast<std::uint32_t>(lib.mnemonics.size()));
  if (fresh) lib.mnemonics.push_back(mnemonic);
  ins.mnemonic = it->second;
  std::size_t i = 0;
  const std::string_view operand = next_field(text, i);
  if (mnemonic == "call" || mnemonic == "callq") {
    ins.kind = flow::call;
  } else if (mnemonic == "jmp" || mnemonic == "jmpq") {
    ins.kind = flow::jump;
  } else if (mnemonic[0] == 'j' || mnemonic.rfind("loop", 0) == 0 || mnemonic == "xbegin") {
    ins.kind = flow::conditional;
  } else if (mnemonic.rfind("ret", 0) == 0 || mnemonic.rfind("iret", 0) == 0 ||
             mnemonic == "hlt" || mnemonic == "ud2") {
    ins.kind = flow::end;
  }
  if (ins.kind == flow::call || ins.kind == flow::jump || ins.kind == flow::conditional) {
    if (!operand.empty() && operand[0] == '*')
      ins.indirect = true;
    else
      hex_at(operand, ins.target);
  }
  if (text.find("(%rip)") != std::string_view::npos && !comment.empty()) {
    const std::size_t d = comment.find_first_not_of(' ');
    if (d != std::string_view::npos) hex_at(comment.substr(d), ins.referred);
  }
  lib.instructions.push_back(ins);
}

// Reads the library's sections, dynamic functions, relocations, frames and instructions; false
// with `why` when a tool fails.
bool read_library(library& lib, std::string& why) {
  const std::string objdump = MRV_OBJDUMP;
  const std::string q = shell_quoted(lib.path);
  bool ok = each_line(objdump + " -h -w " + q, [&](std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    if (f.size() < 7 || line.find("CODE") == std::string_view::npos) return;
    std::uint64_t size = 0, vma = 0;
    if (!hex_at(f[2], size) || !hex_at(f[3], vma)) return;
    lib.code.emplace_back(vma, vma + size);
    if (f[1] == ".plt" || f[1] == ".plt.sec" || f[1] == ".plt.got")
      lib.plt.emplace_back(vma, vma + size);
  });
  ok = ok && each_line(objdump + " -T -w " + q, [&](std::string_view line) {
    // address, flags (7 columns), section, size, version, name
    if (line.size() < 26 || line.find("*UND*") != std::string_view::npos) return;
    std::uint64_t address = 0;
    if (!hex_at(line, address)) return;
    const std::string_view flags = line.substr(17, 7);
    if (flags.find('F') == std::string_view::npos && flags.find('i') == std::string_view::npos)
      return;
    const std::vector<std::string_view> f = fields(line.substr(25));
    if (f.size() < 3) return;
    lib.functions[std::string(without_version(f.back()))].push_back(address);
  });
  ok = ok && each_line(objdump + " -R -w " + q, [&](std::string_view line) {
    const std::vector<std::string_view> f = fields(line);
    std::uint64_t slot = 0;
    if (f.size() < 3 || f[1].rfind("R_X86_64_", 0) != 0 || !hex_at(f[0], slot)) return;
    relocation r;
    if (f[2].rfind("*ABS*", 0) == 0) {
      const std::size_t plus = f[2].find('+');
      if (plus != std::string_view::npos) hex_at(f[2].substr(plus + 1), r.addend);
    } else {
      r.symbol = std::string(without_version(f[2].substr(0, f[2].find('+'))));
    }
    lib.relocations[slot] = r;
  });
  ok = ok && each_line(objdump + " --dwarf=frames " + q, [&](std::string_view line) {
    const std::size_t pc = line.find(" FDE ");
    if (pc == std::string_view::npos) return;
    const std::size_t at = line.find("pc=", pc);
    const std::size_t dots = line.find("..", at);
    std::uint64_t from = 0, to = 0;
    if (at == std::string_view::npos || dots == std::string_view::npos ||
        !hex_at(line.substr(at + 3), from) || !hex_at(line.substr(dots + 2), to))
      return;
    lib.frames.emplace_back(from, to);
  });
  std::sort(lib.frames.begin(), lib.frames.end());
  std::unordered_map<std::string, std::uint32_t> ids;
  ok = ok && each_line(objdump + " -d -w --no-show-raw-insn " + q,
                       [&](std::string_view line) { parse_instruction(lib, ids, line); });
  std::sort(lib.instructions.begin(), lib.instructions.end(),
            [](const instruction& a, const instruction& b) { return a.address < b.address; });
  if (!ok)
    why = "objdump (" + objdump + ") failed on " + lib.path;
  else if (lib.instructions.empty() || lib.frames.empty())
    why = "objdump showed no instructions or no frames of " + lib.path;
  return why.empty();
}

// A place of a library's code where the sweep starts.
struct place {
  std::size_t lib = 0;
  std::uint64_t address = 0;
  bool operator==(const place&) const = default;
};
struct place_hash {
  std::size_t operator()(const place& p) const {
    return std::hash<std::uint64_t>()(p.address * 31 + p.lib);
  }
};

struct finding {
  std::string mnemonic;
  place at;
  std::vector<place> path;  // from the imported function to the range holding the instruction
};

// The program's loaded libraries and the sweep over them.
class program_code {
 public:
  std::vector<library> libs;
  std::vector<std::string> unfollowed;  // places the sweep could not follow, for the report

  // The definition a reference from a library binds to: the first in load order.
  std::vector<place> binding(const std::string& name) const {
    for (std::size_t l = 0; l < libs.size(); ++l) {
      auto it = libs[l].functions.find(name);
      if (it == libs[l].functions.end()) continue;
      std::vector<place> out;
      for (std::uint64_t a : it->second) out.push_back({l, a});
      return out;
    }
    return {};
  }

  // The definitions of a dynamic symbol in every library.
  std::vector<place> definitions(const std::string& name) const {
    std::vector<place> out;
    for (std::size_t l = 0; l < libs.size(); ++l) {
      auto it = libs[l].functions.find(name);
      if (it == libs[l].functions.end()) continue;
      for (std::uint64_t a : it->second) out.push_back({l, a});
    }
    return out;
  }

  // The first instruction `wanted` accepts that the function `name` can run, swept as the top
  // of this file says; false when none. `clean` (may be null) holds the ranges of earlier
  // sweeps with the same `wanted` that found nothing, and takes this sweep's when it finds
  // nothing: every range such a sweep reaches was swept.
  bool reaches(const std::string& name, const std::function<bool(const std::string&)>& wanted,
               finding& found, std::unordered_set<place, place_hash>* clean) {
    struct item {
      place at, from;
    };
    std::vector<item> work;
    for (const place& d : definitions(name)) work.push_back({d, d});
    std::unordered_map<place, place, place_hash> referrer;  // each range swept, by whom
    std::vector<place> swept;
    while (!work.empty()) {
      const item w = work.back();
      work.pop_back();
      const library& lib = libs[w.at.lib];
      const auto [from, to] = lib.frame_of(w.at.address);  // to 0: outside every frame
      const place unit{w.at.lib, from};
      if ((clean != nullptr && clean->count(unit) != 0) || !referrer.emplace(unit, w.from).second)
        continue;
      swept.push_back(unit);
      const auto push = [&](place next) { work.push_back({next, unit}); };
      // A GOT slot: the function its relocation binds to, or the code it points to.
      const auto follow_slot = [&](std::uint64_t slot) {
        auto it = lib.relocations.find(slot);
        if (it == lib.relocations.end()) return false;
        if (!it->second.symbol.empty()) {
          for (const place& d : binding(it->second.symbol)) push(d);
        } else if (lib.is_code(it->second.addend)) {
          push({w.at.lib, it->second.addend});
        }
        return true;
      };
      // Code at a: a PLT entry by its slot alone, any other by the range around it.
      const auto follow = [&](std::uint64_t a) {
        if (lib.is_plt(a))
          follow_plt(w.at.lib, a, follow_slot);
        else
          push({w.at.lib, a});
      };
      const auto outside = [&](std::uint64_t a) { return to == 0 || a < from || a >= to; };
      for (std::size_t i = lib.first_at(from); i < lib.instructions.size(); ++i) {
        const instruction& ins = lib.instructions[i];
        if (to != 0 && ins.address >= to) break;
        if (wanted(lib.mnemonics[ins.mnemonic])) {
          found.mnemonic = lib.mnemonics[ins.mnemonic];
          found.at = {w.at.lib, ins.address};
          found.path.clear();
          for (place q = unit;;) {
            found.path.insert(found.path.begin(), q);
            const place r = referrer.at(q);
            if (r == q || referrer.count(r) == 0) break;
            q = r;
          }
          return true;
        }
        if (ins.target != 0 && !ins.indirect && outside(ins.target)) follow(ins.target);
        if (ins.referred != 0 && !follow_slot(ins.referred) && lib.is_code(ins.referred) &&
            outside(ins.referred))
          follow(ins.referred);
        // Code outside every frame is followed as it flows, to its first end.
        if (to == 0 && (ins.kind == flow::end || ins.kind == flow::jump)) {
          if (ins.kind == flow::jump && ins.indirect && ins.referred == 0)
            unfollowed.push_back(lib.path + " at " + hex(ins.address));
          break;
        }
      }
    }
    if (clean != nullptr) clean->insert(swept.begin(), swept.end());
    return false;
  }

  static std::string hex(std::uint64_t v) {
    char b[32];
    std::snprintf(b, sizeof b, "0x%llx", static_cast<unsigned long long>(v));
    return b;
  }
  // The library and address, and the plainest name of the function there: without a leading
  // underscore, the shortest.
  std::string describe(const place& p) const {
    const library& lib = libs[p.lib];
    const std::string text = lib.path.substr(lib.path.rfind('/') + 1) + "+" + hex(p.address);
    const auto plainer = [](const std::string& a, const std::string& b) {
      return std::make_tuple(a[0] == '_', a.size(), a) < std::make_tuple(b[0] == '_', b.size(), b);
    };
    std::string name;
    for (const auto& [f, addresses] : lib.functions)
      if (std::find(addresses.begin(), addresses.end(), p.address) != addresses.end() &&
          (name.empty() || plainer(f, name)))
        name = f;
    return name.empty() ? text : text + " (" + name + ")";
  }

 private:
  // A PLT entry's jump through its GOT slot, within the entry's first instructions.
  template <typename F>
  void follow_plt(std::size_t l, std::uint64_t entry, const F& follow_slot) {
    const library& lib = libs[l];
    const std::size_t first = lib.first_at(entry);
    for (std::size_t i = first; i < lib.instructions.size() && i < first + 4; ++i) {
      const instruction& ins = lib.instructions[i];
      if (ins.kind == flow::jump && ins.indirect && ins.referred != 0) {
        if (!follow_slot(ins.referred))
          unfollowed.push_back(lib.path + " PLT entry " + hex(entry));
        return;
      }
    }
    unfollowed.push_back(lib.path + " PLT entry " + hex(entry) + " without a jump");
  }

};

// A tool as the build found it: an absolute path to an executable file (an empty one would
// make the command line the program itself).
bool usable_tool(const std::string& path) {
  return !path.empty() && path[0] == '/' && access(path.c_str(), X_OK) == 0;
}

// The program's undefined dynamic symbols and the paths of the libraries it loads.
bool program_imports(const std::string& program, std::vector<std::string>& imports,
                     std::vector<std::string>& libraries, std::string& why) {
  for (const std::string tool : {MRV_OBJDUMP, MRV_LDD}) {
    if (!usable_tool(tool)) {
      why = "the build found no objdump or ldd: \"" + tool + "\"";
      return false;
    }
  }
  const std::string q = shell_quoted(program);
  if (!each_line(std::string(MRV_OBJDUMP) + " -T -w " + q, [&](std::string_view line) {
        if (line.find("*UND*") == std::string_view::npos) return;
        const std::vector<std::string_view> f = fields(line);
        if (!f.empty()) imports.emplace_back(without_version(f.back()));
      })) {
    why = std::string("objdump (") + MRV_OBJDUMP + ") failed on " + program;
    return false;
  }
  if (!each_line(std::string(MRV_LDD) + " " + q, [&](std::string_view line) {
        const std::vector<std::string_view> f = fields(line);
        if (f.size() >= 4 && f[1] == "=>" && f[2][0] == '/') libraries.emplace_back(f[2]);
        else if (f.size() == 2 && f[0][0] == '/') libraries.emplace_back(f[0]);
      })) {
    why = std::string("ldd (") + MRV_LDD + ") failed on " + program;
    return false;
  }
  return true;
}

bool maker_dependent(const std::string& mnemonic) { return kMakerDependent.count(mnemonic) != 0; }

// The program's imports and libraries, read once per test program by the tests that sweep them.
struct imports_state {
  std::unique_ptr<program_code> code = std::make_unique<program_code>();
  std::vector<std::string> imports, libraries;
  std::string why;  // empty when everything was read

  imports_state() {
    if (!program_imports(MRV4QBND_PROGRAM, imports, libraries, why)) return;
    for (const std::string& path : libraries) {
      library lib;
      lib.path = path;
      if (!read_library(lib, why)) return;
      code->libs.push_back(std::move(lib));
    }
  }

  // The loaded library whose file name begins with `stem` ("libm.so").
  const library* loaded(std::string_view stem) const {
    for (const library& lib : code->libs)
      if (std::string_view(lib.path).substr(lib.path.rfind('/') + 1).rfind(stem, 0) == 0)
        return &lib;
    return nullptr;
  }

  std::string report(const std::string& import, const finding& f) const {
    std::string text = import + " runs " + f.mnemonic + " at " + code->describe(f.at) + " via";
    for (const place& p : f.path) text += " " + code->describe(p);
    return text;
  }
};

imports_state& state() {
  static imports_state s;
  return s;
}

// No import runs a maker-dependent instruction. The sweep first shows that it finds what it
// looks for, so that a sweep that reads nothing fails rather than passes: the instructions in
// the functions of the C library's libm that run them (sinhl only through its call of the
// exponential), and the FMA variant that sin's ifunc resolver selects.
TEST(ProgramImports, NoImportRunsAnInstructionWhoseBitsDependOnTheMaker) {
  imports_state& s = state();
  ASSERT_EQ(s.why, "");
  ASSERT_FALSE(s.imports.empty()) << "no undefined symbols read from " << MRV4QBND_PROGRAM;
  const library* libm = s.loaded("libm.so");
  ASSERT_NE(libm, nullptr) << "the program loads no libm";
  ASSERT_NE(s.loaded("libc.so"), nullptr) << "the program loads no libc";
  const struct {
    const char* function;
    const char* instruction;
  } known[] = {{"expl", "f2xm1"}, {"sinhl", "f2xm1"}, {"atan2l", "fpatan"}, {"logl", "fyl2x"}};
  for (const auto& k : known) {
    finding f;
    const auto is = [&](const std::string& m) { return m == k.instruction; };
    ASSERT_TRUE(s.code->reaches(k.function, is, f, nullptr))
        << k.function << " should run " << k.instruction;
  }
  finding fma_found;
  const auto fma = [](const std::string& m) { return m.rfind("vfmadd", 0) == 0; };
  ASSERT_TRUE(s.code->reaches("sin", fma, fma_found, nullptr))
      << "sin's ifunc resolver selects an FMA variant";

  int from_libm = 0;
  std::unordered_set<place, place_hash> clean;
  for (const std::string& name : s.imports) {
    if (libm->functions.count(name) != 0) ++from_libm;
    finding f;
    EXPECT_FALSE(s.code->reaches(name, maker_dependent, f, &clean)) << s.report(name, f);
  }
  EXPECT_GT(from_libm, 0) << "no import of the program found in " << libm->path;
  EXPECT_TRUE(s.code->unfollowed.empty())
      << "the sweep could not follow " << s.code->unfollowed.size() << " places, the first "
      << s.code->unfollowed.front();
}

// The program's own code, all of it.
TEST(ProgramImports, TheProgramsOwnCodeRunsNone) {
  ASSERT_TRUE(usable_tool(MRV_OBJDUMP)) << "the build found no objdump";
  std::size_t lines = 0;
  std::vector<std::string> hits;
  const bool ok = each_line(std::string(MRV_OBJDUMP) + " -d -w --no-show-raw-insn " +
                                shell_quoted(MRV4QBND_PROGRAM),
                            [&](std::string_view line) {
                              std::uint64_t address = 0;
                              std::string_view rest;
                              const std::string_view m = mnemonic_of(line, address, rest);
                              if (m.empty()) return;
                              ++lines;
                              if (kMakerDependent.count(m) != 0) hits.emplace_back(line);
                            });
  ASSERT_TRUE(ok) << "objdump failed on " << MRV4QBND_PROGRAM;
  EXPECT_GT(lines, 1000u) << "no code read from " << MRV4QBND_PROGRAM;
  EXPECT_TRUE(hits.empty()) << hits.size() << " instructions, the first: " << hits.front();
}

}  // namespace imports_test
