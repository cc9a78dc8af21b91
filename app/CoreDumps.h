#pragma once

namespace platform {

// The window holds the gateway's and the store database's passwords in memory; a core dump
// would write them to disk for anyone who can read it. Called first thing in main: the
// process gets no core file size (RLIMIT_CORE 0) and is marked not dumpable, which also keeps
// other processes of the same user from reading its memory. Does nothing where neither exists.
void disableCoreDumps();

} // namespace platform
