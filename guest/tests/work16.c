/* output: WORK16.COM
 * A CPU-heavy real-mode workload in C: each pass runs a sieve of
 * Eratosthenes, builds a CRC-32 table and runs it over a buffer, quicksorts
 * pseudo-random numbers and copies strings and blocks back and forth. Every
 * result is folded into one 32-bit sum. It writes "WORK16 START", then
 * "WORK16 SUM xxxxxxxx" and "WORK16 END" to port 0xE9 (and the sum to DOS
 * standard output). An optional decimal pass count on the command line
 * (1-29999) replaces the default; the sum depends on it. */

#define PASSES 30
#define SIEVE_SIZE 8190
#define CRC_BYTES 3000
#define SORT_COUNT 1200
#define TEXT_BYTES 1500

static char flags[SIEVE_SIZE + 1];
static unsigned long crc_table[256];
static unsigned char crc_data[CRC_BYTES];
static int numbers[SORT_COUNT];
static char text_a[TEXT_BYTES + 1];
static char text_b[TEXT_BYTES + 1];
static unsigned seed;
static unsigned long total;

/* One character to port 0xE9. */
void put_port(c) int c;
{
#asm
    push bp
    mov bp, sp
    mov al, [bp+4]
    out 0xE9, al
    pop bp
#endasm
}

/* One character to DOS standard output, a line feed as CR LF. */
void put_dos(c) int c;
{
#asm
    push bp
    mov bp, sp
    mov dl, [bp+4]
    cmp dl, #10
    jne dos_plain
    mov dl, #13
    mov ah, #2
    int 0x21
    mov dl, #10
dos_plain:
    mov ah, #2
    int 0x21
    pop bp
#endasm
}

void put_text(s, dos) char *s; int dos;
{
    while (*s) {
        put_port(*s);
        if (dos) put_dos(*s);
        ++s;
    }
}

void put_hex(v, dos) unsigned long v; int dos;
{
    static char digits[] = "0123456789ABCDEF";
    char out[9];
    int i;
    for (i = 7; i >= 0; --i) {
        out[i] = digits[(int)(v & 15)];
        v >>= 4;
    }
    out[8] = 0;
    put_text(out, dos);
}

/* The pass count a command-line word gives, or the default. */
int pass_count(word) char *word;
{
    int n = 0;
    while (*word >= '0' && *word <= '9') {
        /* Up to 29999 passes: the next digit must not overflow an int. */
        if (n > 2999) return PASSES;
        n = n * 10 + (*word++ - '0');
    }
    return *word == 0 && n > 0 ? n : PASSES;
}

unsigned next_random()
{
    seed = seed * 25173 + 13849;
    return seed;
}

void fold(v) unsigned long v;
{
    total = (total << 5) + (total >> 27) + v;
}

unsigned sieve()
{
    unsigned i, k, prime, count = 0;
    for (i = 0; i <= SIEVE_SIZE; ++i) flags[i] = 1;
    for (i = 0; i <= SIEVE_SIZE; ++i) {
        if (flags[i]) {
            prime = i + i + 3;
            for (k = i + prime; k <= SIEVE_SIZE; k += prime) flags[k] = 0;
            ++count;
        }
    }
    return count;
}

void make_crc_table()
{
    unsigned long c;
    int n, k;
    for (n = 0; n < 256; ++n) {
        c = n;
        for (k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320L ^ (c >> 1) : c >> 1;
        crc_table[n] = c;
    }
}

unsigned long crc32(data, count) unsigned char *data; unsigned count;
{
    unsigned long c = 0xFFFFFFFFL;
    while (count--) c = crc_table[(int)((c ^ *data++) & 0xFF)] ^ (c >> 8);
    return c ^ 0xFFFFFFFFL;
}

void quicksort(a, low, high) int *a; int low; int high;
{
    int i, j, pivot, t;
    while (low < high) {
        pivot = a[low + (high - low) / 2];
        i = low;
        j = high;
        while (i <= j) {
            while (a[i] < pivot) ++i;
            while (a[j] > pivot) --j;
            if (i <= j) {
                t = a[i];
                a[i] = a[j];
                a[j] = t;
                ++i;
                --j;
            }
        }
        /* The smaller side by recursion, the larger by the loop. */
        if (j - low < high - i) {
            quicksort(a, low, j);
            low = i;
        } else {
            quicksort(a, i, high);
            high = j;
        }
    }
}

char *copy_string(to, from) char *to; char *from;
{
    char *start = to;
    while ((*to++ = *from++) != 0) {
    }
    return start;
}

int string_length(s) char *s;
{
    char *p = s;
    while (*p) ++p;
    return p - s;
}

/* A block copy by words with REP MOVSW, as library copies are made. */
void copy_words(to, from, words) char *to; char *from; unsigned words;
{
#asm
    push bp
    mov bp, sp
    push si
    push di
    mov di, [bp+4]
    mov si, [bp+6]
    mov cx, [bp+8]
    push ds
    pop es
    cld
    rep
    movsw
    pop di
    pop si
    pop bp
#endasm
}

unsigned strings(pass) int pass;
{
    unsigned i, sum = 0;
    int round;
    for (i = 0; i < TEXT_BYTES; ++i) text_a[i] = 'A' + (next_random() >> 8) % 26;
    text_a[TEXT_BYTES] = 0;
    for (round = 0; round < 8; ++round) {
        text_a[(round * 97 + pass) % TEXT_BYTES] = 0;
        copy_string(text_b, text_a);
        sum += string_length(text_b);
        text_a[(round * 97 + pass) % TEXT_BYTES] = 'a' + round;
        copy_words(text_a, text_b, TEXT_BYTES / 4);
        for (i = 0; i < TEXT_BYTES; i += 7) sum = (sum << 1) + (sum >> 15) + (unsigned char)text_a[i];
    }
    return sum;
}

int main(argc, argv) int argc; char **argv;
{
    int passes = argc > 1 ? pass_count(argv[1]) : PASSES;
    int pass;
    unsigned i;
    put_text("WORK16 START\n", 0);
    seed = 1;
    total = 0;
    for (pass = 0; pass < passes; ++pass) {
        fold((unsigned long)sieve());

        make_crc_table();
        for (i = 0; i < CRC_BYTES; ++i) crc_data[i] = next_random() >> 7;
        fold(crc32(crc_data, CRC_BYTES));

        for (i = 0; i < SORT_COUNT; ++i) numbers[i] = next_random();
        quicksort(numbers, 0, SORT_COUNT - 1);
        for (i = 1; i < SORT_COUNT; ++i)
            if (numbers[i - 1] > numbers[i]) fold(0xBAD0000L + i);
        fold((unsigned long)(unsigned)numbers[0] + numbers[SORT_COUNT / 2] + numbers[SORT_COUNT - 1]);

        fold((unsigned long)strings(pass));
    }
    put_text("WORK16 SUM ", 1);
    put_hex(total, 1);
    put_text("\n", 1);
    put_text("WORK16 END\n", 0);
    return 0;
}
