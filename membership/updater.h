// The chief's UDP updater: the process that a LUA2 request turns into. It receives the UAC2
// datagrams of the job services on the node's port number and keeps the user-host table
// (lock byte 7), raising news_transmission (lock byte 4) after each stored report. It is
// valid while updater_pid names it and the node's parent process is its parent; it notices
// within one receive time-out. A datagram counts only when it comes from this machine itself
// or from the host it reports, inside the node's subnets.
//
// UAC2 datagram, 20 bytes, little-endian: "SVAR", "UAC2", id_user u32, id_host u32,
// num_threads_comm i16, num_threads_priv i16.
#ifndef MRV_MEMBERSHIP_UPDATER_H
#define MRV_MEMBERSHIP_UPDATER_H

#include <array>
#include <cstdint>
#include <vector>

#include "node/sender_warnings.h"
#include "protocol/shared_tables.h"
#include "protocol/wire.h"

namespace ph::padj {
class server;
}

namespace qbn {

inline constexpr int updater_receive_timeout_seconds = 10;

// LUA2: ends the node's previous updater, then becomes the updater. Does not return.
void serve_lua2(ph::padj::server& s, int fd);
[[noreturn]] void loop_updater(ph::padj::server& s);
bool updater_is_valid(ph::padj::server& s);
// The hand-over's first half: the updater that updater_pid names gets SIGTERM, but only when
// the process list shows it as the updater (a stale pid may name any process by now); waits
// until it has ended (5 s, then SIGKILL and 2 s more), then sets updater_pid to -1.
void end_previous_updater(ph::padj::server& s);

// What the updater knows of its senders.
struct uac2_senders {
  std::vector<std::uint32_t> own;              // this machine's addresses
  node_sender_warnings warned;                 // when each dropped sender was last named
  std::array<subnet_type, 3> subnets{};        // the node's network: other senders inside
};

// Takes the facts a datagram's sender is judged by as they stand now: the subnets change with
// SATT and the interfaces with the machine while the updater runs, for as long as its chief.
void update_uac2_senders(ph::padj::server& s, uac2_senders& senders);

enum class uac2_outcome { stored, unreadable, wrong_sender, nothing };

// One report of a datagram that passed its checks.
struct uac2_report {
  std::uint32_t id_user = 0, id_host = 0;
  std::int16_t num_threads_comm = 0, num_threads_priv = 0;
};

// Checks one received datagram (`b` after received()) from IPv4 `sender` at time `now`,
// logging what the loop logs for it from "received UDP message." on; fills `r` when it is
// stored. A datagram from outside the network logs its lines only when its sender is named.
uac2_outcome read_uac2(udp_buffer<256>& b, std::uint32_t sender, uac2_senders& senders,
                       double now, uac2_report& r);
// Stores reports in order (lock byte 7) and raises news_transmission once for each (lock
// byte 4). A full table drops a new pair.
void store_uac2(ph::padj::server& s, const uac2_report* reports, int n);
// Both for one datagram.
uac2_outcome take_uac2(ph::padj::server& s, udp_buffer<256>& b, std::uint32_t sender,
                       uac2_senders& senders, double now);

// One pass of the updater's loop: one receive on `sock` that waits up to its time-out, then
// the datagrams that have already arrived behind it (at most updater_batch in all), each
// logged and checked as it comes by the sender facts taken when the first arrived, and stored
// together under one lock of each byte. Returns how many were stored.
inline constexpr int updater_batch = 64;
int updater_step(ph::padj::server& s, int sock, udp_buffer<256>& b, uac2_senders& senders);

}  // namespace qbn

#endif
