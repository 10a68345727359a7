// Steps that several SVAR commands share: publishing the host totals after the host database
// changed, telling the news stream that hosts came or went, and recording a role's process
// state. Each takes the lock bytes it needs itself, one at a time; the caller holds none.
#ifndef MRV_MEMBERSHIP_SHARED_STEPS_H
#define MRV_MEMBERSHIP_SHARED_STEPS_H

namespace ph::padj {
class server;
}

namespace qbn {

// Sums the community threads and counts the entries of the host database (lock byte 5), then
// publishes both (lock byte 4), raising news_transmission once for each: by two in all.
void refresh_host_totals(ph::padj::server& s);

// Logs `text` at LOG_NOTICE, then raises the structure counter and news_transmission by one
// each (lock byte 4).
void mark_structure_modified(ph::padj::server& s, const char* text);

// Sets the process name and records this process with `state` in the process list (lock byte
// 3): updated when present, inserted in order when not; a full list leaves it unrecorded.
void record_process_state(ph::padj::server& s, int state, const char* process_name);

// Writes the one-value reply ret of a command.
void reply_ret(int fd, short ret);

}  // namespace qbn

#endif
