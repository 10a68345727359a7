/*
 * Turns numeric codes into fixed words, mostly by indexing a static table after checking both ends
 * of the range, since the codes are signed. Those functions return pointers to static text that
 * the caller must not free; the version and path functions build new strings.
 */
#include "protocol/texts.h"

#include <cstdio>

namespace qbn {

// The upper limit is a literal, here and in the other lookups, so it has to change together with
// its table.
const char* config_origin_text(int origin) {
  static const char* const t[] = {"undefined", "installation", "environment", "default",
                                  "config",    "cmdline",      "legacy",      "system", ""};
  return origin >= 0 && origin <= 8 ? t[origin] : "undefined";
}

const char* process_mode_text(int m) {
  static const char* const t[] = {"foreground", "background", "daemon"};
  return m >= 0 && m <= 2 ? t[m] : "mode_undefined";
}

const char* network_mode_text(int m) {
  static const char* const t[] = {"off", "automatic", "explicit"};
  return m >= 0 && m <= 2 ? t[m] : "mode_undefined";
}

const char* loglevel_text(int l) {
  static const char* const t[] = {"LOG_EMERG",   "LOG_ALERT",  "LOG_CRIT", "LOG_ERR",
                                  "LOG_WARNING", "LOG_NOTICE", "LOG_INFO", "LOG_DEBUG"};
  return l >= 0 && l <= 7 ? t[l] : "LOG_NO_CLUE";
}

// 0x02030010 gives "2.3.16". The longest result, "255.255.65535", fits the buffer easily.
std::string text_version(std::uint32_t v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u.%u.%u", v >> 24, (v >> 16) & 255u, v & 65535u);
  return buf;
}

// Numbered differently from skills: 2 is "plugin" here but "builtin" there.
const char* ld_model_linking_text(int linking) {
  return linking == 1 ? "static" : linking == 2 ? "plugin" : "undefined";
}

const char* skill_linking_text(int linking) {
  static const char* const t[] = {"plugin", "static", "builtin"};
  return linking >= 0 && linking <= 2 ? t[linking] : "error";
}

const char* process_category_text(int c) {
  static const char* const t[] = {"parent",  "computational", "responder",  "undefined", "news",
                                  "updater", "scanner",       "undefined",  "terminated",
                                  "updater_udp"};
  return c >= 0 && c <= 9 ? t[c] : "undefined";
}

namespace path {

// An empty p leaves the base with a trailing " / ".
std::string pretty_if_relative(const std::string& base, const std::string& p) {
  if (!p.empty() && p[0] == '/') return p;
  return base + " / " + p;
}

std::string pretty_if_relative_or_empty(const std::string& base, const std::string& p) {
  if (!p.empty() && p[0] != '/') return base + " / " + p;
  return p;
}

}  // namespace path

}  // namespace qbn
