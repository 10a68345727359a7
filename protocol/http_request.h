// http::request: the request target of an HTTP request split into path segments, query pairs
// and fragment. Nothing is decoded (no percent-decoding, '+' stays '+'), nothing is reported:
// a byte that does not fit ends the part being read, and the parts read so far stay.
#ifndef MRV_PROTOCOL_HTTP_REQUEST_H
#define MRV_PROTOCOL_HTTP_REQUEST_H

#include <iosfwd>
#include <string>
#include <vector>

namespace http {

struct field_value_pair {
  std::string field;
  std::string value;  // the text after the first '='
  void read(std::istream& is);
};

struct request {
  std::vector<std::string> segments;
  std::string path;  // the segments joined by '/', without the first '/'
  std::vector<field_value_pair> query;
  std::string fragment;

  // Reads one target from the stream's position: path, query, fragment. Reading a second
  // target appends to segments, query and fragment; path starts again.
  void read(std::istream& is);
  void read_path(std::istream& is);
  void read_query(std::istream& is);
  void read_fragment(std::istream& is);
};

}  // namespace http

#endif
