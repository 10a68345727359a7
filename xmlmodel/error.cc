/*
 * Implements the exception classes: base keeps the message text, each derived class starts it with
 * its own prefix, and what() returns the result.
 */
#include "xmlmodel/error.h"

namespace kivxml::error {

// A null text becomes an empty message, since a std::string must not be built from null.
base::base(const char* text) : message_(text != nullptr ? text : "") {}
base::base(const base& other) : std::exception(other), message_(other.message_) {}
base::~base() = default;
// The pointer refers to this object's own string and is valid only while that lives unchanged.
const char* base::what() const noexcept { return message_.c_str(); }

#define MRV_KIVXML_ERROR_DEFINE(name, prefix) \
  name::name() : base(prefix) {}              \
  name::~name() = default;

MRV_KIVXML_ERROR_DEFINE(null_pointer, "null pointer:")
MRV_KIVXML_ERROR_DEFINE(bad_index_value, "bad index value:")
MRV_KIVXML_ERROR_DEFINE(bad_string_value, "bad string value:")
MRV_KIVXML_ERROR_DEFINE(bad_enum_value, "bad enum value:")
MRV_KIVXML_ERROR_DEFINE(bad_parent_pointer, "bad parent pointer:")
MRV_KIVXML_ERROR_DEFINE(inconsistency, "inconsistency:")
MRV_KIVXML_ERROR_DEFINE(expected_character, "expected character:")
MRV_KIVXML_ERROR_DEFINE(end_of_string, "")
MRV_KIVXML_ERROR_DEFINE(parsing_open_tag, "parsing open tag:")
MRV_KIVXML_ERROR_DEFINE(parsing_attribute, "parsing attribute:")
MRV_KIVXML_ERROR_DEFINE(parsing_close_tag, "parsing close tag:")

#undef MRV_KIVXML_ERROR_DEFINE

}  // namespace kivxml::error
