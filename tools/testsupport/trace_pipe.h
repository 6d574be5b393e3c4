// A thread that writes trace lines to a pipe nobody reads (as to a terminal
// stopped with Ctrl-S) until it waits inside its write, holding the trace
// lock: when it is there, read from the pipe and the thread's own count.
#pragma once

#include <sys/ioctl.h>

#include <atomic>
#include <cstdio>

#include "cl/hdr/tr.h"

namespace tracepipe {

// The writer's line n, numbered from 0.
inline constexpr char kLine[] = "a trace line that nobody reads, number %d of many\n";

inline int length(int n) { return std::snprintf(nullptr, 0, kLine, n); }

// The writer's loop, until `stop`: inside its call for line n it has
// counted n lines; it counts a line once the line is written.
inline void write_lines(const std::atomic<bool>& stop, std::atomic<int>& counted, std::atomic<bool>& inside) {
    while (!stop.load()) {
        inside = true;
        TRdisplay(kLine, counted.load());
        inside = false;
        ++counted;
    }
}

// The writer waits inside its write: the pipe holds its lines 0 to n - 1
// whole (a line is one write of less than PIPE_BUF bytes, which goes in
// whole or not at all), line n does not fit in the room left, and the
// writer has counted n lines and is inside its call for line n (as
// write_lines keeps them). A pipe merely nearly full can still take a
// line, which the writer then writes.
inline bool waits(int queued, int room, int counted, bool inside) {
    int n = 0, whole = 0;
    while (whole + length(n) <= queued) whole += length(n++);
    return whole == queued && room - queued < length(n) && counted == n && inside;
}

// The same, of the pipe whose read end is `read_fd` and whose size is `room`.
inline bool waits(int read_fd, int room, const std::atomic<int>& counted, const std::atomic<bool>& inside) {
    int queued = 0;
    return ioctl(read_fd, FIONREAD, &queued) == 0 && waits(queued, room, counted.load(), inside.load());
}

}  // namespace tracepipe
