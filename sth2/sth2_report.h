// How the thread library reports a failing POSIX call: a fixed prefix naming the wrapper and
// the call and the system's text of the error number, through the libraries' reporting point
// (util/kiv_report.h) at LOG_ERR. The caller then goes on as if the call had succeeded.
#ifndef MRV_STH2_STH2_REPORT_H
#define MRV_STH2_STH2_REPORT_H

namespace sth {

// Reports err when it is not 0; returns err.
int report(const char* prefix, int err);
// The same with ", file: <file>, line: <line>" before the line end (failing unlocks).
int report_at(const char* prefix, int err, const char* file, int line);

}  // namespace sth

#endif
