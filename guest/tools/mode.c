/* output: MODE.COM
 * MODE: the console's text mode (CON COLS= LINES=, CO80 BW80 CO40 BW40
 * MONO) and typematic rate (CON RATE= DELAY=), the serial ports' line
 * settings (COMn[:] baud[,parity[,data[,stop]]], or BAUD= PARITY= DATA=
 * STOP=), the printer's width and spacing (LPTn[:] [cols][,lines]), and
 * the status of them all (/STATUS, or no parameter). Serial settings go
 * straight to the port's UART, so any baud rate up to 115200 is taken and
 * the status reads back what the port really holds. Code pages are not
 * switched (no display or printer here keeps code page fonts): such a
 * request says so and fails. */
#include "rt/dosrt.h"

/* Reads and sets the console, the serial ports and the printers through the BIOS, the BIOS data
   area at segment 40h and, for serial ports, the UART's registers. main sorts the words: switches
   first, then settings glued to a device name are split off, then the device name picks the
   branch. Serial and console words are checked in full before a setting is applied, and a wrong
   one ends the program through bad. The status functions read the hardware or BIOS data afresh,
   and set_com ends with the same readback. */
const char usage[] =
    "Configures system devices.\r\n\r\n"
    "Serial port:       MODE COMm[:] [BAUD=b] [PARITY=p] [DATA=d] [STOP=s]\r\n"
    "                   MODE COMm[:] b[,p[,d[,s]]]\r\n"
    "Device status:     MODE [device] [/STATUS]\r\n"
    "Printer:           MODE LPTn[:] [COLS=c] [LINES=l]\r\n"
    "                   MODE LPTn[:] [c][,l]\r\n"
    "Display mode:      MODE CON[:] [COLS=c] [LINES=n]\r\n"
    "                   MODE CO80 | BW80 | CO40 | BW40 | MONO\r\n"
    "Typematic rate:    MODE CON[:] [RATE=r DELAY=d]\r\n";

/* Must not return: callers go straight on to use the value they have just found wrong. */
static void bad(const char* word) {
    out_line2("Invalid parameter - ", word);
    rt_exit(1);
}

static void video(u16 ax, u16 bx) {
    struct rt_regs r = {0};
    r.ax = ax;
    r.bx = bx;
    rt_intr(0x10, &r);
}

static int columns(void) { return rt_peekw(0x40, 0x4A); }
/* The BIOS keeps the number of the last row, so 24 means 25 lines. A zero there is taken as 25
   lines. */
static int rows(void) {
    const u8 last = rt_peekb(0x40, 0x84);
    return last ? last + 1 : 25;
}

/* Text mode by columns and lines: 43 lines use the 8x8 font over 350
 * scan lines, 50 lines over 400. */
static void set_text(int cols, int lines) {
    /* The scan-line choice takes effect at the next mode set, so it has to come before it. */
    if (lines == 43) video(0x1201, 0x0030); /* 350 scan lines at the next mode set */
    if (lines == 50 || lines == 25) video(0x1202, 0x0030); /* 400 */
    /* Mode 1 is 40-column and mode 3 is 80-column colour text. */
    video(cols == 40 ? 0x0001 : 0x0003, 0);
    /* The mode set loads the mode's default font, so the 8x8 font must come after it. 350 scan
       lines / 8 give 43 full rows and 400 / 8 give 50. */
    if (lines == 43 || lines == 50) video(0x1112, 0x0000);
}

/* The BIOS data area starts with four words of port addresses, COM1 at offset 0 to COM4 at 6. Zero
   means that there is no such port. */
static u16 com_base(int n) { return rt_peekw(0x40, (u16)((n - 1) * 2)); }

static u8 inb(u16 port) {
    u8 v;
    __asm__ volatile("inb %w1, %0" : "=a"(v) : "Nd"(port));
    return v;
}
static void outb(u16 port, u8 v) { __asm__ volatile("outb %0, %w1" : : "a"(v), "Nd"(port)); }

static void com_status(int n) {
    const u16 base = com_base(n);
    out_str("COM");
    out_char('0' + n);
    out_str(": ");
    const u8 lcr = inb((u16)(base + 3));
    /* Bit 7 of the line control register puts the baud divisor in place of the first two
       registers. It must be switched back right after the reads, or the port's data and interrupt
       registers stay out of reach. */
    outb((u16)(base + 3), (u8)(lcr | 0x80));
    const u16 divisor = (u16)(inb(base) | (inb((u16)(base + 1)) << 8));
    outb((u16)(base + 3), lcr);
    /* The UART divides 115200, so a divisor of 12 shows as 9600. Zero is caught before the
       division. */
    out_u(divisor ? 115200ul / divisor : 0);
    out_char(',');
    /* Bit 3 turns parity on and bits 4 and 5 pick its kind. A register value of 1Ah prints e,7,1:
       parity on and even, 5 + 2 data bits, stop bit flag clear. */
    out_char(!(lcr & 0x08) ? 'n' : (lcr & 0x30) == 0x00 ? 'o' : (lcr & 0x30) == 0x10 ? 'e' : (lcr & 0x30) == 0x20 ? 'm' : 's');
    out_char(',');
    out_char('5' + (lcr & 3));
    out_char(',');
    /* With the stop bit flag set, the UART sends 1.5 stop bits for 5 data bits and 2 for the
       longer sizes. */
    out_str(lcr & 4 ? ((lcr & 3) ? "2" : "1.5") : "1");
    out_nl();
}

/* COMn settings: the words after the port name. */
static int set_com(int n, int argc, char** argv, int first) {
    /* MS-DOS's defaults: even parity, 7 data bits, 1 stop bit. */
    long baud = -1, data = 7;
    int parity = 'E', stop = 1;
    /* The words are joined with commas, so "9600 N 8" and "9600,N,8" are read the same way. */
    char list[80];
    list[0] = 0;
    for (int i = first; i < argc; ++i) {
        /* The 2 extra bytes are for the comma and the closing zero. */
        if (rt_strlen(list) + rt_strlen(argv[i]) + 2 > sizeof list) bad(argv[i]);
        if (list[0]) rt_strcat(list, ",");
        rt_strcat(list, argv[i]);
    }
    const char* p = list;
    int field = 0;
    while (*p) {
        const char* v = p;
        /* A plain value takes its meaning from its position: 0 baud, 1 parity, 2 data bits, 3 stop
           bits. A keyword overrides the position. */
        int key = field;
        if (!rt_strnicmp(p, "BAUD=", 5)) key = 0, v = p + 5;
        else if (!rt_strnicmp(p, "PARITY=", 7)) key = 1, v = p + 7;
        else if (!rt_strnicmp(p, "DATA=", 5)) key = 2, v = p + 5;
        else if (!rt_strnicmp(p, "STOP=", 5)) key = 3, v = p + 5;
        const char* end = v;
        while (*end && *end != ',') ++end;
        /* An empty field keeps its default: "9600,,8" leaves the parity even. */
        if (end > v) {
            const char* q = v;
            if (key == 0) {
                baud = rt_parse_u(&q);
                /* The number has to end exactly at the comma or the end of the list, so "96x" is
                   refused. */
                if (q != end) bad(v);
                /* The first two digits name the common rates. */
                static const long two[][2] = {{11, 110}, {15, 150}, {30, 300}, {60, 600}, {12, 1200}, {24, 2400},
                                              {48, 4800}, {96, 9600}, {19, 19200}, {38, 38400}, {57, 57600},
                                              {11, 115200}};
                /* Short forms are widened before the range check: 96 becomes 9600 and 19 becomes
                   19200. A number that is not in the table stays as it is, so 75 passes as 75 baud
                   and 20 is refused. */
                if (baud < 100)
                    for (unsigned k = 0; k < sizeof two / sizeof two[0]; ++k)
                        if (two[k][0] == baud) {
                            baud = two[k][1];
                            break;
                        }
                if (baud < 50 || baud > 115200) bad(v);
            } else if (key == 1) {
                parity = rt_toupper((u8)*v);
                if (end - v != 1 || (parity != 'N' && parity != 'E' && parity != 'O' && parity != 'M' && parity != 'S'))
                    bad(v);
            } else if (key == 2) {
                data = rt_parse_u(&q);
                if (q != end || data < 5 || data > 8) bad(v);
            } else if (key == 3) {
                stop = (int)rt_parse_u(&q);
                if (q != end || stop < 1 || stop > 2) bad(v);
            }
        }
        /* Counting goes on from the field just read, so in "PARITY=N,8,1" the 8 is data bits and
           the 1 is stop bits. */
        field = key + 1;
        p = *end ? end + 1 : end;
    }
    /* -1 is left when no baud rate was given. The port has not been touched yet. */
    if (baud < 0) {
        out_str("Required parameter missing - baud rate\r\n");
        return 1;
    }
    const u16 base = com_base(n);
    /* The division drops the remainder, so the port may run at another rate than asked: 50000
       gives divisor 2, which is 57600, and com_status then shows that rate. */
    const u16 divisor = (u16)(115200 / baud);
    /* 7 data bits, 1 stop bit and even parity build up as 02h, then 02h | 18h = 1Ah. */
    u8 lcr = (u8)((data - 5) | (stop == 2 ? 4 : 0));
    if (parity != 'N') lcr |= (u8)(0x08 | (parity == 'E' ? 0x10 : parity == 'M' ? 0x20 : parity == 'S' ? 0x30 : 0));
    /* Bit 7 opens the divisor registers for the next two writes. The final write of lcr closes
       them again and sets the line format, so it has to be last. */
    outb((u16)(base + 3), 0x80);
    outb(base, (u8)divisor);
    outb((u16)(base + 1), (u8)(divisor >> 8));
    outb((u16)(base + 3), lcr);
    com_status(n);
    return 0;
}

static void con_status(void) {
    out_str("\r\nStatus for device CON:\r\n----------------------\r\n");
    out_str("Columns=");
    out_u(columns());
    out_str("\r\nLines=");
    out_u(rows());
    out_str("\r\n\r\nCode page operation not supported on this device\r\n");
}

/* "COM2", "COM2:" or "COM2:9600,N" (settings after the colon) give 2. */
static int device_number(const char* w, const char* name) {
    /* The digit must be the last character or be followed by a colon, so "COM12" is no match. The
       result 0 means that the word names no such device. */
    const unsigned n = rt_strlen(name);
    if (rt_strnicmp(w, name, n) || w[n] < '1' || w[n] > '4') return 0;
    if (w[n + 1] && w[n + 1] != ':') return 0;
    return w[n] - '0';
}

/* The settings glued to a device name after its colon, split off into a
 * word of their own in front of the rest. */
static char glued[80];
/* Static, because main goes on using this array as its argv after split_glued has returned. */
static char* words_with_glued[50];
static int split_glued(int* argc, char*** argv) {
    char* colon = 0;
    for (char* p = (*argv)[1]; *p; ++p)
        if (*p == ':') colon = p;
    /* Returns 0 and leaves the arguments alone when nothing follows the colon or there is no room.
       The array has 50 slots, and one is kept for the closing null pointer. */
    if (!colon || !colon[1] || rt_strlen(colon + 1) >= sizeof glued || *argc + 1 > 49) return 0;
    /* The copy must come first, since the next line cuts the original word after its colon.
       "COM1:9600,N" becomes "COM1:" and "9600,N". */
    rt_strcpy(glued, colon + 1);
    colon[1] = 0;
    words_with_glued[0] = (*argv)[0];
    words_with_glued[1] = (*argv)[1];
    words_with_glued[2] = glued;
    for (int i = 2; i < *argc; ++i) words_with_glued[i + 1] = (*argv)[i];
    ++*argc;
    words_with_glued[*argc] = 0;
    *argv = words_with_glued;
    return 1;
}

/* A null only reports on all devices. device_number returns 0 for a name of another kind, which
   matches no n, so the loops skip it. */
static int status(const char* only) {
    if (!only || !rt_strnicmp(only, "CON", 3)) con_status();
    for (int n = 1; n <= 3; ++n) {
        if (only && device_number(only, "LPT") != n) continue;
        /* The printer ports' addresses follow the four serial ones, from offset 8 on. */
        if (!rt_peekw(0x40, (u16)(8 + (n - 1) * 2))) continue;
        out_str("\r\nStatus for device LPT");
        out_char('0' + n);
        out_str(":\r\n-----------------------\r\nRetry=NONE\r\n");
    }
    for (int n = 1; n <= 4; ++n) {
        if (only && device_number(only, "COM") != n) continue;
        if (!com_base(n)) continue;
        out_str("\r\nStatus for device COM");
        out_char('0' + n);
        out_str(":\r\n-----------------------\r\n");
        com_status(n);
    }
    return 0;
}

int main(int argc, char** argv) {
    int want_status = 0, words = 0;
    for (int i = 1; i < argc; ++i) {
        if (rt_switch(argv[i], "STATUS") || rt_switch(argv[i], "STA"))
            want_status = 1;
        else if (argv[i][0] == '/')
            rt_bad_switch(argv[i]);
        else
            ++words;
    }
    /* No words covers both an empty command line and /STATUS alone. */
    if (!words) return status(0);
    if (argv[1][0] != '/') split_glued(&argc, &argv);
    /* In "MODE /STATUS COM1" the device is the second word. */
    const char* device = argv[1][0] == '/' ? argv[2] : argv[1];
    if (want_status) return status(device);
    static const struct {
        const char* name;
        u16 mode;
    } modes[] = {{"CO80", 3}, {"BW80", 2}, {"CO40", 1}, {"BW40", 0}, {"MONO", 7}};
    for (unsigned k = 0; k < sizeof modes / sizeof modes[0]; ++k)
        if (!rt_stricmp(device, modes[k].name)) {
            if (argc > 2) bad(argv[2]);
            video(modes[k].mode, 0);
            return 0;
        }
    if (!rt_stricmp(device, "CON") || !rt_stricmp(device, "CON:")) {
        /* -1 marks a setting that was not given. Values are collected first and applied after the
           loop, so a wrong word leaves the console as it was. */
        int cols = -1, lines = -1;
        long rate = -1, delay = -1;
        for (int i = 2; i < argc; ++i) {
            const char* w = argv[i];
            const char* q;
            if (!rt_strnicmp(w, "COLS=", 5)) {
                q = w + 5;
                cols = (int)rt_parse_u(&q);
                if (*q || (cols != 40 && cols != 80)) bad(w);
            } else if (!rt_strnicmp(w, "LINES=", 6)) {
                q = w + 6;
                lines = (int)rt_parse_u(&q);
                if (*q || (lines != 25 && lines != 43 && lines != 50)) bad(w);
            } else if (!rt_strnicmp(w, "RATE=", 5)) {
                q = w + 5;
                rate = rt_parse_u(&q);
                if (*q || rate < 1 || rate > 32) bad(w);
            } else if (!rt_strnicmp(w, "DELAY=", 6)) {
                q = w + 6;
                delay = rt_parse_u(&q);
                if (*q || delay < 1 || delay > 4) bad(w);
            } else if (!rt_strnicmp(w, "CP", 2) || !rt_strnicmp(w, "CODEPAGE", 8)) {
                out_str("Code page operation not supported on this device\r\n");
                return 1;
            } else {
                bad(w);
            }
        }
        /* The BIOS call below sets both at once, so one alone has no value for the other. */
        if ((rate < 0) != (delay < 0)) {
            out_str("Rate and delay must be specified together\r\n");
            return 1;
        }
        if (rate > 0) {
            struct rt_regs r = {0};
            r.ax = 0x0305;
            /* The BIOS counts rates backwards, 0 being the fastest, and delays from 0. RATE=32
               DELAY=1 gives BX=0000h, and RATE=20 DELAY=2 gives 010Ch. */
            r.bx = (u16)(((delay - 1) << 8) | (32 - rate));
            rt_intr(0x16, &r);
        }
        /* The half that was not given is taken from the current screen, so LINES=50 alone keeps a
           40-column screen at 40 columns. */
        if (cols > 0 || lines > 0) set_text(cols > 0 ? cols : columns() <= 40 ? 40 : 80, lines > 0 ? lines : rows());
        if (cols < 0 && lines < 0 && rate < 0) con_status();
        return 0;
    }
    int n;
    if ((n = device_number(device, "COM")) != 0) {
        /* Also keeps set_com from writing to I/O port 0 when the port does not exist. */
        if (!com_base(n)) {
            out_line2("Illegal device name - ", device);
            return 1;
        }
        if (argc == 2) return status(device);
        return set_com(n, argc, argv, 2);
    }
    if ((n = device_number(device, "LPT")) != 0) {
        if (!rt_peekw(0x40, (u16)(8 + (n - 1) * 2))) {
            out_line2("Illegal device name - ", device);
            return 1;
        }
        long cols = 80, lines = 6;
        for (int i = 2; i < argc; ++i) {
            const char* w = argv[i];
            const char* q = !rt_strnicmp(w, "COLS=", 5) ? w + 5 : !rt_strnicmp(w, "LINES=", 6) ? w + 6 : w;
            /* A plain second word after the device means lines. q == w tells that no keyword was
               skipped, so this must be worked out before rt_parse_u moves q. */
            const int is_lines = !rt_strnicmp(w, "LINES=", 6) || (q == w && i == 3);
            const long v = rt_parse_u(&q);
            /* One word can hold both values: "132,8" sets cols to 132 and lines to 8. */
            if (*q == ',' && !is_lines) {
                cols = v;
                ++q;
                lines = rt_parse_u(&q);
            } else if (is_lines) {
                lines = v;
            } else {
                cols = v;
            }
            if (*q || (cols != 80 && cols != 132) || (lines != 6 && lines != 8)) bad(w);
        }
        /* The usual printer codes: condensed print for 132 columns, 1/8 or
         * 1/6 inch line spacing. */
        const u8 codes[] = {cols == 132 ? 0x0F : 0x12, 0x1B, lines == 8 ? '0' : '2'};
        for (unsigned k = 0; k < sizeof codes; ++k) {
            struct rt_regs r = {0};
            /* AH stays 0, which is the BIOS's print-character function. DX counts printers from 0. */
            r.ax = codes[k];
            r.dx = (u16)(n - 1);
            rt_intr(0x17, &r);
            /* AH returns the printer status; the mask picks time-out (bit 0), I/O error (bit 3)
               and out of paper (bit 5). */
            if (r.ax & 0x2900) {
                out_str("Printer error\r\n");
                return 1;
            }
        }
        out_str("LPT");
        out_char('0' + n);
        out_str(": set for ");
        out_u((u32)cols);
        out_nl();
        return 0;
    }
    /* Reached when the first word is neither a display mode nor a known device. */
    bad(device);
    return 1;
}
