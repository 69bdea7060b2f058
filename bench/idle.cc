// An idle process for the benchmarks: it waits, doing nothing, until a signal ends it.
// Linked statically so that thousands of them cost little memory. Whatever descriptors it
// was started with (sockets) stay open for as long as it lives.
#include <unistd.h>

int main() {
  for (;;) ::pause();
}
