/*
 * Splits a request target read from a stream into path segments, query pairs and a fragment. The
 * parts must be read in that order: each one peeks before it takes a byte, so the character that
 * ends one part is still there to open the next. White space after the target stays in the stream.
 */
#include "protocol/http_request.h"

#include <istream>

namespace http {

namespace {

bool terminator(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

void request::read(std::istream& is) {
  if (!is.good()) return;
  read_path(is);
  if (!is.good()) return;
  read_query(is);
  if (!is.good()) return;
  read_fragment(is);
}

void request::read_path(std::istream& is) {
  if (!is.good()) return;
  path.clear();
  for (;;) {
    is >> std::ws;
    if (is.peek() != '/') return;
    is.get();
    segments.emplace_back();
    for (;;) {
      if (!is.good()) return;
      int c = is.peek();
      if (!is.good()) return;
      if (c == '/') {
        // The slash is only recorded here; the outer loop takes it and opens the next segment.
        // "/a/" thus gives the segments "a" and "" and the path "a/".
        path += '/';
        break;
      }
      if (c == '?' || c == '#' || terminator(c)) return;
      segments.back() += static_cast<char>(is.get());
      path += static_cast<char>(c);
    }
  }
}

void request::read_query(std::istream& is) {
  for (;;) {
    if (!is.good()) return;
    int c = is.peek();
    if (c != '?' && c != '&') return;
    is.get();
    query.emplace_back();
    query.back().read(is);
  }
}

void field_value_pair::read(std::istream& is) {
  field.clear();
  value.clear();
  for (;;) {
    if (!is.good()) return;
    int c = is.peek();
    if (!is.good() || c == '&' || c == '#' || terminator(c)) return;
    if (c == '=') break;
    field += static_cast<char>(is.get());
  }
  // Takes the first '='; later ones belong to the value, so "a=b=c" gives field "a" and value
  // "b=c".
  is.get();
  for (;;) {
    if (!is.good()) return;
    int c = is.peek();
    if (!is.good() || c == '&' || c == '#' || terminator(c)) return;
    value += static_cast<char>(is.get());
  }
}

void request::read_fragment(std::istream& is) {
  if (!is.good() || is.peek() != '#') return;
  is.get();
  for (;;) {
    if (!is.good()) return;
    int c = is.peek();
    if (!is.good() || c == '/' || terminator(c)) return;
    fragment += static_cast<char>(is.get());
  }
}

}  // namespace http
