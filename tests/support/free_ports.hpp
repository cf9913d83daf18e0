#pragma once
// Runs of loopback ports for tests that need fixed port numbers (a port list, a taken port, a
// restart on the same port). Test programs run in parallel, several test runs may share one
// machine, and a port found free can be taken by another program before it is bound: each run
// is therefore also reserved, for the life of the process, with a lock file in the temporary
// folder that every test program of this tree honours.

#include <cstddef>
#include <cstdint>

namespace orvane::test {

// The longest run free_port_run hands out.
inline constexpr std::size_t max_port_run = 8;

// The first of `count` (at most max_port_run) consecutive ports that no other test program
// holds and that are free for both TCP and UDP on 127.0.0.1, from a random block below the
// ephemeral port ranges (no client socket takes them). Each call gets a run of its own, never
// one handed out before in this process. 0 when none was found.
std::uint16_t free_port_run(std::size_t count);

}  // namespace orvane::test
