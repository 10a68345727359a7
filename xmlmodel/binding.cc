/*
 * Defines the binding templates' non-template functions: a destructor and a throw helper.
 */
#include "xmlmodel/binding.h"

namespace kivxml {

deref_base::~deref_base() = default;

void throw_null_pointer(const char* classname) { throw error::null_pointer() << " " << classname; }

}  // namespace kivxml
