// Steps of the many-host communicator (protocol/sockapi.h) on one peer's connection, run by
// the membership commands and the web pages over the hosts of a network; each is true when
// it worked. They read only what they are handed.
#ifndef MRV_MEMBERSHIP_PEER_STEPS_H
#define MRV_MEMBERSHIP_PEER_STEPS_H

#include <cstdint>
#include <string>

#include "protocol/catalogue.h"
#include "protocol/info_lists.h"
#include "protocol/sockapi.h"

namespace qbn {

// The relink of a network: the RLNK request and its ret reply.
bool cswsr_write_rlnk(sockapi::cswsr_host_entry& e, c2s_svar_rlnk& request);
bool cswsr_read_ret(sockapi::cswsr_host_entry& e, s2c_svar_rval& reply);

// Counting the peers that name one node as their chief: a GVAR for chief host and port, and
// its reply, which adds 1 to `count` when it names `host` and `port` exactly.
struct chief_reference_count {
  std::string host;
  std::int32_t port = 0;
  std::int32_t count = 0;
};
bool cswsr_write_gvar_chief(sockapi::cswsr_host_entry& e, chief_reference_count& refs);
bool cswsr_read_count_chief_refs(sockapi::cswsr_host_entry& e, chief_reference_count& refs);

// The network's processes: the GVAR for process_info_list, and its reply, filed under the host
// and port the list names (also when it arrived only in part; the first list of a key stays).
bool cswsr_write_gvar_processes(sockapi::cswsr_host_entry& e,
                                c2s_c_gvar<msg::gvar_processes>& query);
bool cswsr_read_processes(sockapi::cswsr_host_entry& e, process_info_network_list& lists);

}  // namespace qbn

#endif
