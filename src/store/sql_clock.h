#pragma once
// SQLite's own 'now' (datetime('now'), used by the ledger triggers) read
// from the program clock, so triggers and C++ code agree on the time and
// tests can set it.
namespace tw {

// Registers, once per process, a default VFS that forwards everything to the
// platform's VFS except the current time. Connections opened afterwards use it.
void install_sql_clock();

}  // namespace tw
