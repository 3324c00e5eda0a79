/* output: DISKCOPY.COM
 * DISKCOPY [drive1: [drive2:]] [/1] [/V] [/M]: copies a floppy track by
 * track to another of the same format through the BIOS (INT 13h), in one
 * drive (with prompts to swap the disks) or from one drive to the other.
 * The tracks go through conventional memory, as many as it holds at a
 * time; each track lies clear of a 64 KB line, where a floppy transfer
 * cannot go. The copy gets a serial number of its own. Exit codes: 0 done,
 * 1 a track could not be read or written, 3 stopped at a prompt, 4 wrong
 * drives, disks or memory. */
#include "rt/disk.h"

const char usage[] =
    "Copies the contents of one floppy disk to another.\r\n\r\n"
    "DISKCOPY [drive1: [drive2:]] [/1] [/V] [/M]\r\n\r\n"
    "  /1   Copies only the first side of the disk.\r\n"
    "  /V   Verifies that the information is copied correctly.\r\n"
    "  /M   Force multi-pass copy using memory only.\r\n";

static int source, target, one_side, verify;
static u8 sector[512];
static u16 check_seg; /* one track read back for /V */

/* Waits for a key (a character of redirected input); 0 at the end of it. */
static int any_key(void) {
    out_str("Press any key to continue . . .");
    out_flush();
    int ok = 1;
    if (dos_is_device(0)) {
        struct rt_regs r = {0};
        r.ax = 0x0800;
        rt_intr(0x21, &r);
        if ((r.ax & 0xFF) == 0) {
            r.ax = 0x0800;
            rt_intr(0x21, &r);
        }
    } else {
        char c;
        ok = dos_read(0, &c, 1) == 1;
    }
    out_str("\r\n\r\n");
    return ok;
}

static void insert(const char* which, int drive) {
    out_str("Insert ");
    out_str(which);
    out_str(" diskette in drive ");
    out_char('A' + drive);
    out_str(":\r\n");
}

struct place {
    u16 seg, off;
};

int main(int argc, char** argv) {
    source = target = -1;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (rt_switch(w, "1")) {
            one_side = 1;
        } else if (rt_switch(w, "V")) {
            verify = 1;
        } else if (rt_switch(w, "M")) {
            /* memory is all this copy ever uses */
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (parse_drive(w) >= 0 && (source < 0 || target < 0)) {
            if (source < 0)
                source = parse_drive(w);
            else
                target = parse_drive(w);
        } else {
            out_line2("Invalid parameter - ", w);
            return 4;
        }
    }
    if (source < 0) source = dos_current_drive();
    if (target < 0) target = source;
    for (int d = 0; d < 2; ++d) {
        const int drive = d ? target : source;
        if (drive > 1 || dos_removable(drive) != 1) {
            out_str("Invalid drive specification\r\nSpecified drive does not exist\r\nor is non-removable\r\n");
            return 4;
        }
    }
    /* The memory DOS can give, less room for the shell it returns to. */
    check_seg = dos_alloc(0x0900 * 2); /* 36 sectors twice: one half is clear of a line */
    u16 paragraphs = dos_largest_block();
    if (paragraphs > 0x0400) paragraphs = (u16)(paragraphs - 0x0200);
    const u16 block = dos_alloc(paragraphs);
    if (!block || !check_seg || paragraphs < 0x0600) {
        out_str("Insufficient memory\r\n");
        return 4;
    }
    if (((((u32)check_seg << 4) & 0xFFFF) + 36u * 512) > 0x10000) check_seg = (u16)((check_seg + 0x1000) & 0xF000);
    const int one_drive = source == target;
    int code = 0;
    for (;;) {
        out_nl();
        insert("SOURCE", source);
        if (!one_drive) insert("TARGET", target);
        if (!any_key()) return 3;
        const struct layout* l = floppy_probe((u8)source, sector);
        if (!l) {
            out_str("Unrecoverable read error on source\r\nDisk unusable\r\n");
            return 4;
        }
        const u8 heads = one_side ? 1 : 2;
        const u16 track_bytes = (u16)(l->sectors * 512);
        out_str("Copying ");
        out_u(l->cylinders);
        out_str(" tracks\r\n");
        out_u(l->sectors);
        out_str(" sectors per track, ");
        out_u(heads);
        out_str(" side(s)\r\n\r\n");
        out_flush();
        /* Where the tracks of one pass go. */
        static struct place places[160];
        unsigned capacity = 0;
        {
            u32 at = (u32)block << 4;
            const u32 end = at + ((u32)paragraphs << 4);
            while (capacity < 160) {
                if ((at & 0xFFFF) + track_bytes > 0x10000) at = (at | 0xFFFF) + 1;
                if (at + track_bytes > end) break;
                places[capacity].seg = (u16)(at >> 4);
                places[capacity].off = (u16)(at & 15);
                ++capacity;
                at += track_bytes;
            }
        }
        const unsigned tracks = (unsigned)l->cylinders * heads;
        u32 serial = 0;
        int target_checked = 0;
        for (unsigned first = 0; first < tracks; first += capacity) {
            const unsigned count = tracks - first < capacity ? tracks - first : capacity;
            if (first && one_drive) {
                insert("SOURCE", source);
                if (!any_key()) return 3;
            }
            if (one_drive) out_str("Reading from source diskette . . .\r\n");
            out_flush();
            for (unsigned t = 0; t < count; ++t) {
                const unsigned track = first + t;
                if (bios_disk_retry(0x02, (u8)source, (u16)(track / heads), (u8)(track % heads), 1, l->sectors,
                                    places[t].seg, places[t].off)) {
                    out_str("Unrecoverable read error on drive ");
                    out_char('A' + source);
                    out_str("\r\nSide ");
                    out_u(track % heads);
                    out_str(", track ");
                    out_u(track / heads);
                    out_nl();
                    code = 1;
                }
            }
            if (first == 0) {
                /* A disk with a serial number gets a new one. */
                for (unsigned i = 0; i < 512; ++i) sector[i] = rt_peekb(places[0].seg, (u16)(places[0].off + i));
                if (sector[0x26] == 0x29 && sector[0x1FE] == 0x55) {
                    struct rt_regs d = {0}, c = {0};
                    d.ax = 0x2A00;
                    rt_intr(0x21, &d);
                    c.ax = 0x2C00;
                    rt_intr(0x21, &c);
                    serial = ((u32)(d.dx + c.dx) << 16) | (u16)(d.cx + c.cx);
                    for (int i = 0; i < 4; ++i)
                        rt_pokeb(places[0].seg, (u16)(places[0].off + 0x27 + i), (u8)(serial >> (8 * i)));
                }
            }
            if (one_drive) {
                insert("TARGET", target);
                if (!any_key()) return 3;
            }
            if (!target_checked) {
                /* The target must take the source's last sector. */
                if (bios_disk_retry(0x02, (u8)target, (u16)(l->cylinders - 1), (u8)(heads - 1), l->sectors, 1,
                                    rt_ds(), (u16)(unsigned)sector)) {
                    out_str("Drive types or diskette types\r\nnot compatible\r\n");
                    return 4;
                }
                target_checked = 1;
            }
            if (one_drive) out_str("Writing to target diskette . . .\r\n");
            out_flush();
            for (unsigned t = 0; t < count; ++t) {
                const unsigned track = first + t;
                const u16 c = (u16)(track / heads);
                const u8 h = (u8)(track % heads);
                int bad = bios_disk_retry(0x03, (u8)target, c, h, 1, l->sectors, places[t].seg, places[t].off) != 0;
                if (!bad && verify) {
                    bad = bios_disk_retry(0x02, (u8)target, c, h, 1, l->sectors, check_seg, 0) != 0;
                    for (u16 i = 0; !bad && i < track_bytes; i += 2)
                        bad = rt_peekw(check_seg, i) != rt_peekw(places[t].seg, (u16)(places[t].off + i));
                }
                if (bad) {
                    out_str("Unrecoverable write error on target\r\nSide ");
                    out_u(h);
                    out_str(", track ");
                    out_u(c);
                    out_str("\r\nTarget diskette may be unusable\r\n");
                    return 1;
                }
            }
        }
        if (serial) {
            out_str("Volume Serial Number is ");
            out_hex(serial >> 16, 4);
            out_char('-');
            out_hex(serial & 0xFFFF, 4);
            out_str("\r\n\r\n");
        }
        dos_disk_reset();
        if (rt_ask("Copy another diskette (Y/N)? ", "YN") != 0) return code;
    }
}
