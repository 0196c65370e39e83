/* An idle process for the benchmark: sleeps without waking until it is ended, and gives up by
   itself after the given number of seconds (default 900) so a crashed run leaves nothing behind. */
#include <stdlib.h>
#include <unistd.h>

int main(int argc, char** argv) {
    unsigned seconds = argc > 1 ? (unsigned)strtoul(argv[1], NULL, 10) : 900u;
    while (seconds > 0) seconds = sleep(seconds);
    return 0;
}
