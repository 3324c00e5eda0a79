/* output: LABEL.COM
 * LABEL [drive:][label]: sets, changes or deletes a disk's volume label.
 * The label is the volume entry in the root folder, written through DOS's
 * extended-FCB calls (delete AH=13h, create AH=16h and close AH=10h with
 * attribute 08h), and the boot sector's copy through the media ID call
 * (INT 21h AX=440Dh CX=0846h) where DOS has it. Without a label it shows
 * the current one and asks. */
#include "rt/dosrt.h"

const char usage[] =
    "Creates, changes, or deletes the volume label of a disk.\r\n\r\n"
    "LABEL [drive:][label]\r\n";

struct xfcb {
    u8 flag, reserved[5], attributes, drive;
    char name[11];
    u8 rest[25];
} __attribute__((packed));

struct media_id {
    u16 level;
    u32 serial;
    char label[11];
    char type[8];
} __attribute__((packed));

static int drive; /* 1 = A: */

static int fcb_call(u8 function, struct xfcb* f) {
    struct rt_regs r = {0};
    r.ax = (u16)(function << 8);
    r.dx = (u16)(unsigned)f;
    rt_intr(0x21, &r);
    return (r.ax & 0xFF) == 0;
}

static void fill(struct xfcb* f, const char* name) {
    memset(f, 0, sizeof *f);
    f->flag = 0xFF;
    f->attributes = 0x08;
    f->drive = (u8)drive;
    for (int i = 0; i < 11; ++i) f->name[i] = name ? (*name ? *name++ : ' ') : '?';
}

/* The current label (11 characters, blanks at the end dropped). */
static int current(char* out) {
    char spec[8] = "?:\\*.*";
    struct dos_find f;
    spec[0] = (char)('@' + drive);
    out[0] = 0;
    if (dos_find_first(spec, 0x08, &f) < 0) return 0;
    unsigned k = 0;
    for (unsigned j = 0; f.name[j] && k < 11; ++j)
        if (f.name[j] != '.') out[k++] = f.name[j];
    out[k] = 0;
    return 1;
}

static int media(struct media_id* m, u16 minor) {
    struct rt_regs r = {0};
    r.ax = 0x440D;
    r.bx = (u16)drive;
    r.cx = (u16)(0x0800 | minor);
    r.dx = (u16)(unsigned)m;
    return !rt_intr(0x21, &r);
}

static int valid(const char* label) {
    static const char bad[] = "*?/\\|.,;:+=[]<>\"";
    for (const char* p = label; *p; ++p) {
        if ((u8)*p < ' ') return 0;
        for (const char* b = bad; *b; ++b)
            if (*p == *b) return 0;
    }
    return 1;
}

static int set_label_here(const char* label, char* name, struct xfcb* fcb) {
    unsigned n = 0;
    for (; label[n] && n < 11; ++n) name[n] = (char)rt_toupper((u8)label[n]);
    name[n] = 0;
    fill(fcb, 0);
    fcb_call(0x13, fcb); /* no label to delete is no error */
    if (n) {
        fill(fcb, name);
        if (!fcb_call(0x16, fcb)) return 0;
        fcb_call(0x10, fcb);
    }
    struct media_id m;
    memset(&m, 0, sizeof m);
    if (media(&m, 0x66)) {
        for (unsigned i = 0; i < 11; ++i) m.label[i] = i < n ? name[i] : ' ';
        if (!n) memcpy(m.label, "NO NAME    ", 11);
        media(&m, 0x46);
    }
    return 1;
}

/* Replaces the label with `label` ("" deletes it). The FCB calls work in
 * the drive's current folder, so they run from its root. */
static int set_label(const char* label) {
    struct xfcb f;
    char name[12], here[68], root[4] = "?:\\";
    root[0] = here[0] = (char)('@' + drive);
    here[1] = ':';
    here[2] = '\\';
    struct rt_regs r = {0};
    r.ax = 0x4700;
    r.dx = (u16)drive;
    r.si = (u16)(unsigned)(here + 3);
    if (rt_intr(0x21, &r)) here[3] = 0;
    dos_chdir(root);
    const int done = set_label_here(label, name, &f);
    dos_chdir(here);
    return done;
}

int main(int argc, char** argv) {
    char wanted[40];
    wanted[0] = 0;
    drive = dos_current_drive() + 1;
    for (int i = 1; i < argc; ++i) {
        char* w = argv[i];
        if (w[0] == '/') rt_bad_switch(w);
        if (i == 1 && w[0] && w[1] == ':') {
            drive = rt_toupper((u8)w[0]) - '@';
            w += 2;
        }
        if (rt_strlen(wanted) + rt_strlen(w) + 2 > sizeof wanted) {
            out_str("Too many characters in volume label\r\n");
            return 1;
        }
        if (wanted[0] && *w) rt_strcat(wanted, " ");
        rt_strcat(wanted, w);
    }
    u32 free_bytes, total;
    if (drive < 1 || drive > 26 || dos_disk_space(drive, &free_bytes, &total) < 0) {
        out_str("Invalid drive specification\r\n");
        return 1;
    }
    if (!wanted[0]) {
        char old[12];
        struct media_id m;
        current(old);
        out_str(" Volume in drive ");
        out_char('@' + drive);
        if (old[0]) {
            out_str(" is ");
            out_str(old);
        } else {
            out_str(" has no label");
        }
        out_nl();
        memset(&m, 0, sizeof m);
        if (media(&m, 0x66)) {
            out_str(" Volume Serial Number is ");
            out_hex(m.serial >> 16, 4);
            out_char('-');
            out_hex(m.serial & 0xFFFF, 4);
            out_nl();
        }
        out_str("Volume label (11 characters, ENTER for none)? ");
        out_flush();
        const int n = rt_read_line(wanted, sizeof wanted);
        out_nl();
        if (n < 0) return 1;
        if (!wanted[0]) {
            if (!old[0]) return 0;
            const int a = rt_ask("\r\nDelete current volume label (Y/N)? ", "YN");
            if (a != 0) return a < 0 ? 1 : 0;
        }
    }
    if (rt_strlen(wanted) > 11) {
        out_str("Too many characters in volume label\r\n");
        return 1;
    }
    if (!valid(wanted)) {
        out_str("Invalid characters in volume label\r\n");
        return 1;
    }
    if (!set_label(wanted)) {
        out_str("Cannot make directory entry\r\n");
        return 1;
    }
    return 0;
}
