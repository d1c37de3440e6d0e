// The resident service as one unit, so that the compiler sees every call
// and keeps no copy of a function for callers outside: the controller layer
// (registers, packets, the interrupt hook, the three requests) and the int
// 13h functions above it. Its only entry is int13_dispatch.
//
// Three of -Os's transformations make this code longer here (more values
// kept across calls, in 32-bit registers and stack slots): without them the
// resident part is about 120 bytes shorter, measured.
#pragma GCC optimize("no-expensive-optimizations", "no-if-conversion", "no-code-hoisting", \
                     "no-inline-functions-called-once", "no-thread-jumps")
#include "cdext/res_registers.cpp"
#include "cdext/res_packets.cpp"
#include "cdext/res_irq.cpp"
#include "cdext/res_requests.cpp"
#include "cdext/res_service.cpp"
