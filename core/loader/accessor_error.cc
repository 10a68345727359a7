/*
 * Defines each error class's virtual destructor out of line, which anchors its vtable here under
 * the Itanium ABI.
 */
#include "core/loader/accessor_error.h"

namespace mrv4xml::error {

base::~base() = default;
object_not_found::~object_not_found() = default;
null_pointer::~null_pointer() = default;
array_node_expected::~array_node_expected() = default;
bad_modifier::~bad_modifier() = default;
implementation::~implementation() = default;

}  // namespace mrv4xml::error
