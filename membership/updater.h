// The chief's UDP updater: the process that a LUA2 request turns into. It receives the UAC2
// datagrams of the job services on the node's port number and keeps the user-host table
// (lock byte 7), raising news_transmission (lock byte 4) after each stored report. It is
// valid while updater_pid names it and the node's parent process is its parent; it notices
// within one receive time-out. A datagram counts only when its sender is the host it reports
// or this machine itself.
//
// UAC2 datagram, 20 bytes, little-endian: "SVAR", "UAC2", id_user u32, id_host u32,
// num_threads_comm i16, num_threads_priv i16.
#ifndef MRV_MEMBERSHIP_UPDATER_H
#define MRV_MEMBERSHIP_UPDATER_H

#include <cstdint>
#include <map>
#include <vector>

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
  std::map<std::uint32_t, double> warned;      // sender -> time of its last warning line
};

enum class uac2_outcome { stored, unreadable, wrong_sender };

// One received datagram (`b` after received()), from IPv4 `sender` at time `now`: checked,
// logged as the loop logs it, and stored.
uac2_outcome take_uac2(ph::padj::server& s, udp_buffer<256>& b, std::uint32_t sender,
                       uac2_senders& senders, double now);

}  // namespace qbn

#endif
