/*
 * Expands the header's lists into the command table and two code-to-text lookups that return
 * static strings.
 */
#include "protocol/catalogue.h"

namespace qbn {

// A longer list fails to compile; a shorter one leaves trailing zeros.
const unsigned int command_words[27] = {
#define QBN_X(word) cmd::word,
    QBN_COMMANDS(QBN_X)
#undef QBN_X
};

const char* ret_text(int ret) {
  switch (ret) {
#define QBN_X(v, e, text) \
  case v:                 \
    return text;
    QBN_RESULT_CODES(QBN_X)
#undef QBN_X
  }
  return "undefined error code";
}

const char* optimization_mode_text(int mode) {
  switch (mode) {
#define QBN_X(v, e, text) \
  case v:                 \
    return text;
    QBN_OPTIMIZATION_MODES(QBN_X)
#undef QBN_X
  }
  return "undefined";
}

}  // namespace qbn
