// The thread-use reporter of both job services: whenever the number of slots its workers hold
// changes (settled for 0.2 s), it sends the user's counts on this node, from the node-wide
// table, to the chief in one UAC2 datagram; zeros when the service ends or is cancelled. The
// chief is reached at the address the node keeps for its name (node/trusted_sender.h).
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "core/objects/ph_error.h"
#include "jobs/job_service_state.h"
#include "jobs/thread_slots.h"
#include "node/applog.h"
#include "node/locked_tables.h"
#include "node/server.h"
#include "node/trusted_sender.h"
#include "protocol/catalogue.h"
#include "protocol/property_access.h"

namespace qbn {
namespace {

using ph::padj::server;
namespace p = qbn::prop;

constexpr int max_reported = 128;
// The thread count before the first datagram: no count of threads in use equals it.
constexpr std::int32_t no_count_sent = -2;

struct chief_link {
  std::string host;
  int port = 0;
  int sock = -1;
  sockaddr_in address{};
};

void read_chief(server& s, std::string& host, int* port) {
  qbn::reading<shared_variables> vars(s);
  host.assign(vars->chief_host, strnlen(vars->chief_host, sizeof vars->chief_host));
  if (port != nullptr) *port = vars->chief_port;
}

// The chief's address as the node keeps it; while the node is still resolving the name, this
// thread waits for that answer (not for a resolver of its own) as long as `wanted` holds, so
// that the end of the service never waits for the resolver. Only a process without the
// node's record asks the resolver itself.
bool chief_address(server& s, chief_link& link, const std::function<bool()>& wanted) {
  for (;;) {
    read_chief(s, link.host, &link.port);
    std::uint32_t kept = 0;
    switch (qbn::kept_chief_address(s, kept)) {
      case qbn::kept_address::known:
        link.address.sin_family = AF_INET;
        link.address.sin_addr.s_addr = htonl(kept);
        return true;
      case qbn::kept_address::none: return false;
      case qbn::kept_address::no_record: break;
      case qbn::kept_address::pending:
        if (!wanted()) return false;
        usleep(100000);
        continue;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(link.host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr)
      return false;
    std::memcpy(&link.address, found->ai_addr, sizeof link.address);
    freeaddrinfo(found);
    return true;
  }
}

bool open_link(server& s, chief_link& link, const std::function<bool()>& wanted) {
  if (!chief_address(s, link, wanted)) return false;
  link.address.sin_port = htons(static_cast<std::uint16_t>(link.port));
  link.sock = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  return link.sock >= 0;
}

void send_counts(server& s, const chief_link& link, std::uint32_t id_user, int comm, int priv) {
  qbn::c2s_svar<qbn::msg::uac2> d(qbn::cmd::UAC2);
  field<p::id_user>(d) = id_user;
  field<p::id_host>(d) = s.own_ip;
  field<p::num_threads_comm>(d) = static_cast<short>(std::min(comm, max_reported));
  field<p::num_threads_priv>(d) = static_cast<short>(std::min(priv, max_reported));
  qbn::udp_buffer<256> b;
  b.start();
  d.write(b);
  // A lost datagram is not repeated: the next change reports again.
  sendto(link.sock, b.data, static_cast<std::size_t>(b.pos), 0,
         reinterpret_cast<const sockaddr*>(&link.address), sizeof link.address);
}

}  // namespace

void job_service_state::sprj_updater(std::uint32_t id, std::string user, std::string host) {
  using qbn::node_log;
  const char* u = user.c_str();
  const char* h = host.c_str();
  const auto is_cancelled = [this] {
    return skpr_plugin != nullptr ? skpr_plugin->is_cancelled() : ph::cancel_flag.load() != 0;
  };
  node_log.log(LOG_NOTICE, "SPRJ(%s@%s, updater): now running", u, h);
  const auto wanted = [this, &is_cancelled] {
    sth::scoped_lock l(mutex_update);
    return jobs_expected && !is_cancelled();
  };
  for (;;) {
    chief_link link;
    if (!open_link(node, link, wanted)) {
      node_log.log(LOG_ERR, "SPRJ(%s@%s, updater)(%s:%d): open failed", u, h, link.host.c_str(),
                   link.port);
      if (link.sock >= 0) close(link.sock);
      return;
    }
    std::int32_t last_count = no_count_sent;
    for (;;) {
      {
        sth::scoped_lock l(mutex_update);
        while (num_threads_used == last_count && jobs_expected && !is_cancelled())
          cond_update.wait(mutex_update);
      }
      usleep(200000);
      std::int32_t now;
      {
        sth::scoped_lock l(mutex_update);
        now = num_threads_used;
      }
      if (now != last_count) {
        last_count = now;
        node_log.log(LOG_DEBUG, "SPRJ(%s@%s, updater): sending number of reserved threads to chief: %d",
                     u, h, now);
        int comm, priv;
        {
          qbn::reading<qbn::resources> res(node);
          comm = qbn::community_count(*res, id);
          priv = qbn::privileged_count(*res, id);
        }
        send_counts(node, link, id, comm, priv);
        sth::scoped_lock l(mutex_update);
        last_count = num_threads_used;
      }
      if (is_cancelled()) {
        node_log.log(LOG_NOTICE, "SPRJ(%s@%s, updater)(%s:%d): cancelled.", u, h,
                     link.host.c_str(), link.port);
        send_counts(node, link, id, 0, 0);
        close(link.sock);
        return;
      }
      bool still_expected;
      {
        sth::scoped_lock l(mutex_update);
        still_expected = jobs_expected;
      }
      if (!still_expected) {
        node_log.log(LOG_NOTICE, "SPRJ(%s@%s, updater): no more jobs expected, sending 0,0", u, h);
        send_counts(node, link, id, 0, 0);
        close(link.sock);
        return;
      }
      std::string chief;
      read_chief(node, chief, nullptr);
      if (chief != link.host) {
        node_log.log(LOG_NOTICE, "SPRJ(%s@%s, updater)(%s:%d): new chief: %s.", u, h,
                     link.host.c_str(), link.port, chief.c_str());
        close(link.sock);
        break;
      }
    }
  }
}

}  // namespace qbn
