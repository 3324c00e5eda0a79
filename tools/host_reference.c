/* The host core's clock beside a benchmark's figure: the same program on
 * the same build runs slower while the host runs its cores at a lower clock
 * (the host's boost falls with the work of the whole physical machine,
 * which no figure of the program's shows). Passes of 20 dependent register
 * adds take 20 cycles each on any x86-64 core, so passes per second of the
 * thread's own processor time (time spent waiting for a CPU left out)
 * times 20 is the clock while it ran. Prints the clock in GHz. x86-64 only
 * (the benchmarks' hosts). */
#define _POSIX_C_SOURCE 199309L
#include <stdint.h>
#include <stdio.h>
#include <time.h>

static double thread_seconds(void) {
    struct timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
    const uint64_t passes = 5000000;
    uint64_t n = passes, x = 0;
    const double t0 = thread_seconds();
    __asm__ volatile("1:\n.rept 20\nadd %%rcx, %%rax\n.endr\ndec %%rcx\njnz 1b\n" : "+a"(x), "+c"(n) : : "cc");
    const double seconds = thread_seconds() - t0;
    if (seconds <= 0) return 1;
    printf("%.2f\n", 20.0 * (double)passes / seconds / 1e9);
    return 0;
}
