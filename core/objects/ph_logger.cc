#include "core/objects/ph_logger.h"

namespace ph {

logger_base::~logger_base() = default;

}  // namespace ph
