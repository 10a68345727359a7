// The XML text form and the HTML tree view. Indentation is one TAB per level, every line ends
// with std::endl, numbers use the stream's own formatting, only text values are escaped.
// Children are written in the order of the owned child list.
#include <ostream>

#include "util/xml_status.h"
#include "xmlmodel/form_io.h"
#include "xmlmodel/leaf.h"
#include "xmlmodel/node.h"
#include "xmlmodel/textenum.h"

namespace kivxml {

using form::indent;

// ---- node defaults -------------------------------------------------------------------------

std::ostream& node::out(std::ostream& os, int level) const {
  out_open_tag(os, level);
  out_children(os, level);
  return out_close_tag(os, level);
}
std::ostream& node::out_open_tag(std::ostream& os, int level) const {
  return indent(os, level) << '<' << tag() << '>' << std::endl;
}
std::ostream& node::out_close_tag(std::ostream& os, int level) const {
  return indent(os, level) << "</" << tag() << '>' << std::endl;
}
std::ostream& node::out_children(std::ostream& os, int) const { return os; }

std::ostream& node::out_html(std::ostream& os, int level) const {
  out_open_tag_html(os, level);
  out_children_html(os, level);
  return out_close_tag_html(os, level);
}
std::ostream& node::out_open_tag_html(std::ostream& os, int level) const {
  return indent(os << "<div class='pre'>", level) << "&lt;" << tag() << "&gt;</div>" << std::endl;
}
std::ostream& node::out_close_tag_html(std::ostream& os, int level) const {
  return indent(os << "<div class='pre'>", level)
         << "&lt;/" << tag() << "&gt;</div>" << std::endl;
}
std::ostream& node::out_children_html(std::ostream& os, int) const { return os; }

// ---- structure and container ---------------------------------------------------------------

namespace {

void children_out(const child_list& children, std::ostream& os, int level) {
  for (const auto& c : children)
    if (c) c->out(os, level + 1);
}

std::ostream& inner_open_html(const node& n, std::ostream& os, int level) {
  return indent(os << "<div class='pre'>", level)
         << "&lt;" << n.tag() << "&gt;<span class='expander'> +</span></div>" << std::endl;
}

std::ostream& children_html(const child_list& children, std::ostream& os, int level) {
  os << "<div class='children'>" << std::endl;
  for (const auto& c : children)
    if (c) c->out_html(os, level + 1);
  return os << "</div>" << std::endl;
}

}  // namespace

std::ostream& structure::out_children(std::ostream& os, int level) const {
  children_out(children, os, level);
  return os;
}
std::ostream& structure::out_open_tag_html(std::ostream& os, int level) const {
  return inner_open_html(*this, os, level);
}
std::ostream& structure::out_children_html(std::ostream& os, int level) const {
  return children_html(children, os, level);
}

std::ostream& container::out_children(std::ostream& os, int level) const {
  children_out(children, os, level);
  return os;
}
std::ostream& container::out_open_tag_html(std::ostream& os, int level) const {
  return inner_open_html(*this, os, level);
}
std::ostream& container::out_children_html(std::ostream& os, int level) const {
  return children_html(children, os, level);
}

// ---- value leaves --------------------------------------------------------------------------
// Spacing differs by kind: numeric and integer carry a blank on each side of the value in the
// text form; boolean, pointer, enumeration and text none. In the view numeric and integer put
// the closing blank after the value span, pointer, enumeration and text before it.

namespace {

// One text-form line with the value written by `value`.
template <typename F>
std::ostream& line(const node& n, std::ostream& os, int level, const char* pad, F value) {
  indent(os, level) << '<' << n.tag() << '>' << pad;
  value(os);
  return os << pad << "</" << n.tag() << '>' << std::endl;
}

// One view line: open span, value, close; `after` goes between the span and the close tag.
template <typename F>
std::ostream& view(const node& n, std::ostream& os, int level, const char* open_pad,
                   const char* close_pad, const char* after, F value) {
  indent(os << "<div class='pre'>", level) << "&lt;" << n.tag() << "&gt;<span class='val'>"
                                           << open_pad;
  value(os);
  return os << close_pad << "</span>" << after << "&lt;/" << n.tag() << "&gt;</div>"
            << std::endl;
}

}  // namespace

std::ostream& numeric::out(std::ostream& os, int level) const {
  return line(*this, os, level, " ", [this](std::ostream& o) { o << value; });
}
std::ostream& numeric::out_html(std::ostream& os, int level) const {
  return view(*this, os, level, " ", "", " ", [this](std::ostream& o) { o << value; });
}

std::ostream& integer::out(std::ostream& os, int level) const {
  return line(*this, os, level, " ", [this](std::ostream& o) { o << value; });
}
std::ostream& integer::out_html(std::ostream& os, int level) const {
  return view(*this, os, level, " ", "", " ", [this](std::ostream& o) { o << value; });
}

std::ostream& boolean::out(std::ostream& os, int level) const {
  return line(*this, os, level, "", [this](std::ostream& o) { o << (value ? "true" : "false"); });
}
std::ostream& boolean::out_html(std::ostream& os, int level) const {
  return view(*this, os, level, "", "", "",
              [this](std::ostream& o) { o << (value ? "true" : "false"); });
}

std::ostream& pointer::out(std::ostream& os, int level) const {
  return line(*this, os, level, "", [this](std::ostream& o) { form::write_object_id(o, value); });
}
std::ostream& pointer::out_html(std::ostream& os, int level) const {
  return view(*this, os, level, " ", " ", "",
              [this](std::ostream& o) { form::write_object_id(o, value); });
}

std::ostream& text::out(std::ostream& os, int level) const {
  return line(*this, os, level, "", [this](std::ostream& o) { o << qbn::xml_escape(value); });
}
std::ostream& text::out_html(std::ostream& os, int level) const {
  return view(*this, os, level, " ", " ", "",
              [this](std::ostream& o) { o << qbn::xml_escape(value); });
}

// The name is looked up after the indentation (and the view's opening div) is written, so a
// value without a name leaves that much on the stream when the lookup throws.
std::ostream& enumeration::out(std::ostream& os, int level) const {
  indent(os, level);
  const std::string& name = (*tags())[value];
  return os << '<' << tag() << '>' << name << "</" << tag() << '>' << std::endl;
}
std::ostream& enumeration::out_html(std::ostream& os, int level) const {
  indent(os << "<div class='pre'>", level);
  const std::string& name = (*tags())[value];
  return os << "&lt;" << tag() << "&gt;<span class='val'> " << name << " </span>&lt;/" << tag()
            << "&gt;</div>" << std::endl;
}

}  // namespace kivxml
