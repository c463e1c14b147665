// The one way intermediate replies (prints, XML chunks, prompts' text, pager and shell
// instructions) reach a client of the request server.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes one or more whole replies to a client descriptor. A client that does not read
// never holds up the global lock: while the calling thread holds it, the connection's own
// serving thread keeps the output until it lets go (up to a limit, then the rest of the
// request's output is dropped), and any other thread gives the client up after a short
// wait. The count taken, -1 when it was dropped.
ssize_t DM_ClientWrite(int fd, const void *data, size_t len);
