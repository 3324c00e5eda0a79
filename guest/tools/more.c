/* output: MORE.COM
 * MORE [file ...]: shows text a screen page at a time. Without a file it
 * reads standard input (command | MORE, MORE < file). Each page holds the
 * current text mode's rows less one, counting the lines a long line wraps
 * into; "-- More --" then waits for a key from the keyboard, which stays
 * the console even when standard input is a pipe. */
#include "rt/dosrt.h"

const char usage[] =
    "Displays output one screen at a time.\r\n\r\n"
    "MORE [drive:][path]filename ...\r\n"
    "command-name | MORE\r\n"
    "MORE < [drive:][path]filename\r\n";

static char buffer[4096];
static int rows, columns, line, column;

static void pause_page(void) {
    out_str("-- More --");
    out_flush();
    rt_getkey();
    out_str("\r          \r");
    line = 0;
}

static void show(int handle) {
    for (;;) {
        const int n = dos_read(handle, buffer, sizeof buffer);
        if (n <= 0) return;
        for (int i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == 0x1A) return; /* end of a text file */
            if (c == '\n') {
                out_char(c);
                column = 0;
                if (++line >= rows - 1) pause_page();
                continue;
            }
            if (c == '\r') {
                out_char(c);
                column = 0;
                continue;
            }
            if (column >= columns) {
                column = 0;
                if (++line >= rows - 1) pause_page();
            }
            out_char(c);
            column = c == '\t' ? (column + 8) & ~7 : column + 1;
        }
    }
}

int main(int argc, char** argv) {
    int files = 0;
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '/') rt_bad_switch(argv[i]);
    const u8 last_row = rt_peekb(0x40, 0x84);
    rows = last_row >= 10 ? last_row + 1 : 25;
    columns = rt_peekw(0x40, 0x4A);
    if (columns < 20) columns = 80;
    for (int i = 1; i < argc; ++i) {
        const int h = dos_open(rt_unquote(argv[i]), 0);
        if (h < 0) {
            out_line2("File not found - ", argv[i]);
            return 1;
        }
        show(h);
        dos_close(h);
        ++files;
    }
    if (!files) show(0);
    return 0;
}
