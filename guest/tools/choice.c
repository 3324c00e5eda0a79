/* output: CHOICE.COM
 * CHOICE [/C[:]keys] [/N] [/S] [/T[:]c,nn] [text]: asks for one of the keys
 * (default YN) and returns its position as the exit code, which batch files
 * test with IF ERRORLEVEL. /T chooses c after nn seconds without a key.
 * Keys come from standard input, so a batch file may feed them with
 * "< FILE"; at the console the wait rests the processor (INT 2Fh AX=1680h).
 * Every error returns 255, never 1, which a batch file would take for the
 * first key. */
#include "rt/dosrt.h"

const char usage[] =
    "Waits for the user to choose one of a set of choices.\r\n\r\n"
    "CHOICE [/C[:]choices] [/N] [/S] [/T[:]c,nn] [text]\r\n\r\n"
    "  /C[:]choices Specifies allowable keys. Default is YN\r\n"
    "  /N           Do not display choices and ? at end of prompt string.\r\n"
    "  /S           Treat choice keys as case sensitive.\r\n"
    "  /T[:]c,nn    Default choice to c after nn seconds\r\n"
    "  text         Prompt string to display\r\n\r\n"
    "ERRORLEVEL is set to offset of key user presses in choices.\r\n";

static const char* keys = "YN";
static int case_sensitive;

static int position(int c) {
    for (int i = 0; keys[i]; ++i)
        if (case_sensitive ? keys[i] == c : rt_toupper((u8)keys[i]) == rt_toupper(c)) return i + 1;
    return 0;
}

static void rest(void) {
    struct rt_regs r = {0};
    r.ax = 0x1680;
    rt_intr(0x2F, &r);
}

/* The next key: -1 at the end of redirected input, -2 at the time-out. */
static int next_key(int console, long ticks) {
    if (!console) {
        char c;
        return dos_read(0, &c, 1) == 1 ? (u8)c : -1;
    }
    struct rt_regs r = {0};
    if (ticks >= 0) {
        const u32 begin = rt_ticks();
        for (;;) {
            r.ax = 0x0B00;
            rt_intr(0x21, &r);
            if ((r.ax & 0xFF) != 0) break;
            u32 now = rt_ticks();
            if (now < begin) now += 0x1800B0; /* past midnight */
            if ((long)(now - begin) >= ticks) return -2;
            rest();
        }
    }
    r.ax = 0x0800;
    rt_intr(0x21, &r);
    return r.ax & 0xFF;
}

int main(int argc, char** argv) {
    int no_list = 0, default_key = 0;
    long seconds = -1;
    char prompt[130];
    prompt[0] = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        if (w[0] != '/') {
            if (prompt[0]) rt_strcat(prompt, " ");
            if (rt_strlen(prompt) + rt_strlen(w) < sizeof prompt) rt_strcat(prompt, w);
        } else if (rt_switch(w, "N")) {
            no_list = 1;
        } else if (rt_switch(w, "S")) {
            case_sensitive = 1;
        } else if ((v = rt_switch_value(w, "C")) != 0) {
            if (!*v) {
                out_str("CHOICE: invalid choice switch syntax. Expected form: /C[:]choices\r\n");
                return 255;
            }
            keys = v;
        } else if ((v = rt_switch_value(w, "T")) != 0) {
            const char* p = v + 1;
            if (!v[0] || *p++ != ',' || (seconds = rt_parse_u(&p)) < 0 || seconds > 99 || *p) {
                out_str("CHOICE: Incorrect timeout syntax.  Expected form Tc,nn or T:c,nn\r\n");
                return 255;
            }
            default_key = (u8)v[0];
        } else {
            out_line2("Invalid switch - ", w);
            return 255;
        }
    }
    if (default_key && !position(default_key)) {
        out_str("CHOICE: Timeout default not in specified (or default) choices.\r\n");
        return 255;
    }
    out_str(prompt);
    if (!no_list) {
        if (prompt[0]) out_char(' ');
        out_char('[');
        for (int i = 0; keys[i]; ++i) {
            if (i) out_char(',');
            out_char(case_sensitive ? keys[i] : rt_toupper((u8)keys[i]));
        }
        out_str("]?");
    }
    out_flush();
    const int console = dos_is_device(0);
    const long ticks = seconds < 0 ? -1 : (seconds * 182 + 9) / 10;
    for (;;) {
        int c = next_key(console, ticks);
        if (c == -2) c = default_key;
        if (c == -1) {
            if (!default_key) {
                out_nl();
                return 255;
            }
            c = default_key;
        }
        const int n = position(c);
        if (n) {
            out_char(case_sensitive ? keys[n - 1] : rt_toupper((u8)keys[n - 1]));
            out_nl();
            return n;
        }
        if (console) out_char(7);
        out_flush();
    }
}
