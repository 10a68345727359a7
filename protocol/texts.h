// The words under which the node shows its numbers: origins of settings, process and network
// modes, log levels, versions, the linkage of lens models and skills and the categories of
// processes, and the display of a path relative to the installation directory. Every table,
// page and status document takes its words from here, so that all of them agree.
#ifndef MRV_PROTOCOL_TEXTS_H
#define MRV_PROTOCOL_TEXTS_H

#include <cstdint>
#include <string>

namespace qbn {

// "undefined", "installation", "environment", "default", "config", "cmdline", "legacy",
// "system" for 0 to 7; the empty text for 8; "undefined" for anything else.
const char* config_origin_text(int origin);
// "foreground", "background", "daemon"; "mode_undefined" otherwise.
const char* process_mode_text(int mode);
// "off", "automatic", "explicit"; "mode_undefined" otherwise.
const char* network_mode_text(int mode);
// "LOG_EMERG" ... "LOG_DEBUG" for 0 to 7; "LOG_NO_CLUE" otherwise.
const char* loglevel_text(int level);
// Major (top byte), minor (next byte) and patch (low 16 bits) as "%d.%d.%d".
std::string text_version(std::uint32_t version);
// A lens model's linking: 1 "static", 2 "plugin", anything else "undefined".
const char* ld_model_linking_text(int linking);
// A skill's linkage: 0 "plugin", 1 "static", 2 "builtin", anything else "error".
const char* skill_linking_text(int linking);
// A process category (the low four bits of a process state): 0 "parent", 1 "computational",
// 2 "responder", 4 "news", 5 "updater", 6 "scanner", 8 "terminated", 9 "updater_udp";
// "undefined" otherwise.
const char* process_category_text(int category);

namespace path {
// path when absolute, else base + " / " + path (an empty path too).
std::string pretty_if_relative(const std::string& base, const std::string& path);
// base + " / " + path when relative and not empty, else path.
std::string pretty_if_relative_or_empty(const std::string& base, const std::string& path);
}  // namespace path

}  // namespace qbn

#endif
