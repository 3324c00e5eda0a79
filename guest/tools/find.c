/* output: FIND.COM
 * FIND [/V] [/C] [/N] [/I] "string" [file ...]: the lines of the files (or
 * of standard input) that hold the string. Exit code 0 when a line was
 * shown or counted, 1 when none matched, 2 on an error (a missing file, a
 * missing string), as batch files test it; a bad switch is 1 like every
 * command's. A file name may hold wildcards. */
#include "rt/dosrt.h"

/* Prints or counts the lines of text that hold a quoted string. main reads the switches and the
   string into the file's statics, then has search run on standard input, or search_name run it on
   each file a name matches. search cuts the input into lines and passes them to take, which asks
   holds for a verdict and prints or counts. The counters restart with each search, while
   matched_any lasts the whole run and decides between exit codes 0 and 1. */
const char usage[] =
    "Searches for a text string in a file or files.\r\n\r\n"
    "FIND [/V] [/C] [/N] [/I] \"string\" [[drive:][path]filename[ ...]]\r\n\r\n"
    "  /V        Displays all lines NOT containing the specified string.\r\n"
    "  /C        Displays only the count of lines containing the string.\r\n"
    "  /N        Displays line numbers with the displayed lines.\r\n"
    "  /I        Ignores the case of characters when searching for the string.\r\n"
    "  \"string\"  Specifies the text string to find.\r\n"
    "  [drive:][path]filename\r\n"
    "            Specifies a file or files to search.\r\n\r\n"
    "If a pathname is not specified, FIND searches the text typed at the prompt\r\n"
    "or piped from another command.\r\n";

static int invert, count_only, numbers, ignore_case;
static const char* needle;
static unsigned needle_length;
static char buffer[2048];
static char line[1024];
static int matched_any;

/* The result must be exactly 0 or 1, since take compares it with invert. An empty string is held
   by every line, so /V then shows none. */
static int holds(const char* text, unsigned n) {
    if (!needle_length) return 1;
    /* Adding on the left keeps the unsigned test right for short lines: with n = 3 and a length of
       5, 0 + 5 <= 3 fails at once, where n - 5 would wrap round. */
    for (unsigned i = 0; i + needle_length <= n; ++i) {
        unsigned k = 0;
        if (ignore_case)
            while (k < needle_length && rt_toupper((u8)text[i + k]) == rt_toupper((u8)needle[k])) ++k;
        else
            while (k < needle_length && text[i + k] == needle[k]) ++k;
        if (k == needle_length) return 1;
    }
    return 0;
}

static u32 count, number;

static void take(unsigned n) {
    /* Counted before the test, so /N gives a line's place in the input, not its place among the
       matches. */
    ++number;
    if (holds(line, n) == invert) return;
    matched_any = 1;
    ++count;
    if (count_only) return;
    if (numbers) {
        out_char('[');
        out_u(number);
        out_char(']');
    }
    /* The line buffer has no terminator, so the length must go along. */
    out_n(line, n);
    out_nl();
}

/* Lines end at LF (a CR before it dropped) or at ^Z; a line longer than
 * the line buffer is taken in pieces. */
static void search(int handle) {
    /* These outlive each read, so a line split between two blocks is joined again. */
    unsigned used = 0;
    int pending = 0;
    count = number = 0;
    for (;;) {
        const int n = dos_read(handle, buffer, sizeof buffer);
        if (n <= 0) break;
        int stop = 0;
        for (int i = 0; i < n; ++i) {
            const char c = buffer[i];
            if (c == 0x1A) {
                /* Text before the ^Z on the same line is still taken after the loop. */
                stop = 1;
                break;
            }
            if (c == '\n') {
                if (used && line[used - 1] == '\r') --used;
                take(used);
                used = 0;
                pending = 0;
                continue;
            }
            /* Tested after LF: 1024 characters and then a bare LF make one line, with no empty
               piece behind it. */
            if (used == sizeof line) {
                take(used);
                used = 0;
            }
            line[used++] = c;
            pending = 1;
        }
        if (stop) break;
    }
    /* A last line without LF still counts; input ending in LF adds no empty one. */
    if (pending) {
        if (used && line[used - 1] == '\r') --used;
        take(used);
    }
}

static int search_name(const char* name) {
    char path[128], shown[128];
    struct dos_find f;
    int found = 0;
    if (dos_find_first(name, 0x07, &f) < 0) {
        out_line2("File not found - ", name);
        return 0;
    }
    do {
        /* Rebuilt for each match, because the join below overwrites path. */
        rt_strcpy(path, name);
        *rt_leaf(path) = 0;
        if (!rt_join(path, sizeof path, path, f.name)) continue;
        const int h = dos_open(path, 0);
        if (h < 0) {
            out_line2("File not found - ", path);
            continue;
        }
        unsigned i;
        for (i = 0; path[i] && i + 1 < sizeof shown; ++i) shown[i] = (char)rt_toupper((u8)path[i]);
        shown[i] = 0;
        out_nl();
        out_str("---------- ");
        out_str(shown);
        /* With /C the heading stays open, so the count lands behind the name, as in "----------
           A.TXT: 3". */
        if (!count_only) out_nl();
        search(h);
        dos_close(h);
        if (count_only) {
            out_str(": ");
            out_u(count);
            out_nl();
        }
        found = 1;
    } while (dos_find_next(&f) == 0);
    return found;
}

int main(int argc, char** argv) {
    int first_file = 0;
    for (int i = 1; i < argc; ++i) {
        char* w = argv[i];
        if (w[0] == '/') {
            if (rt_switch(w, "V"))
                invert = 1;
            else if (rt_switch(w, "C"))
                count_only = 1;
            else if (rt_switch(w, "N"))
                numbers = 1;
            else if (rt_switch(w, "I"))
                ignore_case = 1;
            else
                rt_bad_switch(w);
        } else if (!needle) {
            if (w[0] != '"') {
                out_str("FIND: Parameter format not correct\r\n");
                return 2;
            }
            needle = rt_unquote(w);
            needle_length = rt_strlen(needle);
        } else if (!first_file) {
            first_file = i;
        }
    }
    if (!needle) {
        out_str("FIND: Required parameter missing\r\n");
        return 2;
    }
    if (!first_file) {
        search(0);
        if (count_only) {
            out_u(count);
            out_nl();
        }
        return matched_any ? 0 : 1;
    }
    int error = 0;
    /* Switches may also stand among the file names, so they are skipped here. A failed name does
       not stop the rest, but its exit code 2 outranks a match. */
    for (int i = first_file; i < argc; ++i)
        if (argv[i][0] != '/' && !search_name(rt_unquote(argv[i]))) error = 1;
    if (error) return 2;
    return matched_any ? 0 : 1;
}
