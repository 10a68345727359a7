/*
 * Supplies the write and read steps that a many-host run calls for each peer. A write step and its
 * read step work on the peer's own descriptor, while the request, counter or result map is handed
 * in by the caller and shared by all peers of the run.
 */
#include "membership/peer_steps.h"

#include <utility>

#include "protocol/property_access.h"

namespace qbn {

namespace p = prop;

bool cswsr_write_rlnk(sockapi::cswsr_host_entry& e, c2s_svar_rlnk& request) {
  return request.write(e.fd);
}

bool cswsr_read_ret(sockapi::cswsr_host_entry& e, s2c_svar_rval& reply) {
  return reply.read(e.fd);
}

bool cswsr_write_gvar_chief(sockapi::cswsr_host_entry& e, chief_reference_count&) {
  return c2s_c_gvar<msg::gvar_chief>().write(e.fd);
}

bool cswsr_read_count_chief_refs(sockapi::cswsr_host_entry& e, chief_reference_count& refs) {
  s2c_c_gvar<msg::gvar_chief> reply;
  // A failed read leaves the count as it was.
  if (!reply.read(e.fd)) return false;
  if (field<p::chief_host>(reply) == refs.host && field<p::chief_port>(reply) == refs.port)
    ++refs.count;
  return true;
}

bool cswsr_write_gvar_processes(sockapi::cswsr_host_entry& e,
                                c2s_c_gvar<msg::gvar_processes>& query) {
  return query.write(e.fd);
}

bool cswsr_read_processes(sockapi::cswsr_host_entry& e, process_info_network_list& lists) {
  s2c_c_gvar<msg::gvar_processes> reply;
  const bool ok = reply.read(e.fd);
  process_info_list& l = field<p::process_info_list>(reply);
  // std::move is only a cast; the key is built from l before emplace takes the list over.
  lists.emplace(key_host_port_type{l.host, l.port}, std::move(l));
  return ok;
}

}  // namespace qbn
