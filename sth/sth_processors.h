// The number of available processors, asked of the system once and kept for the process.
#ifndef MRV_STH_STH_PROCESSORS_H
#define MRV_STH_STH_PROCESSORS_H

// Asks the system each time: n becomes the count, or -1 on failure; returns 0 or -1.
int sth_query_processors(int& n);
// The kept count; 1 when the query failed.
int sth_num_processors();

#endif
