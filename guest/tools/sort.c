/* output: SORT.COM
 * SORT [/R] [/+n] [file]: the lines of standard input (or of the file) in
 * order on standard output, letter case ignored, compared from column n
 * (1 = the first); /R reverses the order. Lines that compare equal keep
 * their input order. The text must fit the program's segment (34,000
 * bytes in 2,500 lines); more ends with a message and exit
 * code 1 before anything is written. */
#include "rt/dosrt.h"

/* Reads the whole input into one buffer, records where each line starts and how long it is, and
   sorts line numbers instead of moving text. main sets the switches first, because compare and
   sort_lines take the direction and column from shared statics. It then fills the buffer, splits
   it into lines, sorts, and prints through the sorted index. Output starts only after the sort, so
   the size checks can still stop the run with nothing but a message. */
const char usage[] =
    "Sorts input and writes results to the screen, a file, or another device.\r\n\r\n"
    "SORT [/R] [/+n] [[drive1:][path1]filename1] [> [drive2:][path2]filename2]\r\n"
    "[command |] SORT [/R] [/+n] [> [drive2:][path2]filename2]\r\n\r\n"
    "  /R                         Reverses the sort order; that is, sorts Z to A,\r\n"
    "                             then 9 to 0.\r\n"
    "  /+n                        Sorts the file according to characters in\r\n"
    "                             column n.\r\n"
    "  [drive1:][path1]filename1  Specifies file(s) to be sorted.\r\n"
    "  [drive2:][path2]filename2  Specifies a file where the sorted input is to be\r\n"
    "                             stored.\r\n"
    "  command                    Specifies a command whose output is to be sorted.\r\n";

#define TEXT_BYTES 34000
#define MAX_LINES 2500
static char text[TEXT_BYTES];
/* Offsets into text; u16 is enough because TEXT_BYTES is below 65536. */
static u16 start[MAX_LINES], length[MAX_LINES];
static u16 order[MAX_LINES], scratch[MAX_LINES];
static int reverse;
/* Zero-based: /+3 stores 2, and the default 0 compares whole lines. */
static unsigned column;

static int compare(u16 a, u16 b) {
    const char* p = text + start[a];
    const char* q = text + start[b];
    unsigned n = length[a], m = length[b];
    p += column < n ? column : n;
    /* The skip is clamped to the line's length, so a line that ends before the column compares as
       empty and sorts ahead of longer ones. */
    q += column < m ? column : m;
    n = n > column ? n - column : 0;
    m = m > column ? m - column : 0;
    for (;; ++p, ++q, --n, --m) {
        /* When one key runs out first, the shorter is smaller: "AB" comes before "ABC". */
        if (!n || !m) return (int)(n != 0) - (int)(m != 0);
        const int x = rt_toupper((u8)*p), y = rt_toupper((u8)*q);
        if (x != y) return x - y;
    }
}

/* Bottom-up merge sort of order[0..count). */
static void sort_lines(unsigned count) {
    for (unsigned width = 1; width < count; width *= 2) {
        for (unsigned lo = 0; lo < count; lo += 2 * width) {
            /* Clamping handles a short last run: with count 5, width 2 and lo 4, mid and hi are
               both 5, so the lone entry is just copied. */
            unsigned mid = lo + width < count ? lo + width : count;
            unsigned hi = lo + 2 * width < count ? lo + 2 * width : count;
            unsigned i = lo, j = mid, k = lo;
            while (i < mid && j < hi) {
                int c = compare(order[i], order[j]);
                if (reverse) c = -c;
                /* Taking the left entry on a tie keeps input order, also under /R, since negating
                   0 changes nothing. */
                scratch[k++] = c <= 0 ? order[i++] : order[j++];
            }
            while (i < mid) scratch[k++] = order[i++];
            while (j < hi) scratch[k++] = order[j++];
        }
        memcpy(order, scratch, count * sizeof order[0]);
    }
}

int main(int argc, char** argv) {
    int input = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (rt_switch(w, "R")) {
            reverse = 1;
        } else if (w[0] == '/' && w[1] == '+') {
            const char* p = w + 2;
            const long n = rt_parse_u(&p);
            /* No digits gives -1, and *p catches trailing characters as in "/+3X". */
            if (n < 1 || *p) rt_bad_switch(w);
            column = (unsigned)(n - 1);
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (!input) {
            /* Handle 0 also means that no file has been named yet. */
            input = dos_open(rt_unquote(argv[i]), 0);
            if (input < 0) {
                out_line2("File not found - ", argv[i]);
                return 1;
            }
        } else {
            out_str("SORT: Too many parameters\r\n");
            return 1;
        }
    }
    unsigned used = 0;
    for (;;) {
        if (used == TEXT_BYTES) {
            out_str("SORT: Insufficient memory\r\n");
            return 1;
        }
        const int n = dos_read(input, text + used, (u16)(TEXT_BYTES - used));
        if (n <= 0) break;
        used += (unsigned)n;
    }
    unsigned count = 0, i = 0;
    /* A 0x1A byte ends the text even in mid-line; the part before it still counts as a line. */
    while (i < used && text[i] != 0x1A) {
        const unsigned s = i;
        while (i < used && text[i] != '\n' && text[i] != 0x1A) ++i;
        unsigned e = i;
        /* "AB\r\n" gives length 2; e > s keeps the test inside this line. */
        if (e > s && text[e - 1] == '\r') --e;
        if (count == MAX_LINES) {
            out_str("SORT: Insufficient memory\r\n");
            return 1;
        }
        start[count] = (u16)s;
        length[count] = (u16)(e - s);
        order[count] = (u16)count;
        ++count;
        if (i < used && text[i] == '\n') ++i;
    }
    sort_lines(count);
    for (unsigned k = 0; k < count; ++k) {
        out_n(text + start[order[k]], length[order[k]]);
        out_nl();
    }
    return 0;
}
