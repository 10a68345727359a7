// The process-wide log and configuration, in one unit so that the log is built first.
#include "node/applog.h"
#include "node/config.h"

namespace qbn {

applog node_log;
config node_config;

}  // namespace qbn
