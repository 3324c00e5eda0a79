/* output: FORMAT.COM
 * FORMAT drive: [/V[:label]] [/Q] [/U] [/F:size] [/S]: gives a disk an
 * empty FAT12 or FAT16 file system. Floppies (360 KB to 2.88 MB) go
 * through the BIOS (INT 13h): an unconditional format writes every track,
 * a quick one only the boot sector, the FATs and the root folder. A hard
 * disk partition keeps the layout its boot sector gives and is rewritten
 * through DOS's absolute writes (INT 26h), read back sector by sector
 * unless /Q. /S then puts the system on it as SYS does. The drive DOS
 * started from (the game's folder disk, or the disk of this system) is
 * refused. Exit codes: 0 done, 3 stopped at a prompt, 4 an error, 5 the
 * answer N to "Proceed with Format". */
#include "rt/disk.h"

const char usage[] =
    "Formats a disk for use with DOS.\r\n\r\n"
    "FORMAT drive: [/V[:label]] [/Q] [/U] [/F:size] [/S]\r\n\r\n"
    "  /V[:label]  Specifies the volume label.\r\n"
    "  /Q          Performs a quick format.\r\n"
    "  /U          Performs an unconditional format.\r\n"
    "  /F:size     Specifies the size of the floppy disk to format (such\r\n"
    "              as 360, 720, 1.2, 1.44, 2.88).\r\n"
    "  /S          Copies system files to the formatted disk.\r\n";

static int drive, quick, unconditional, system, label_given;
static char label[12];
static u8 sector[512];
static u16 track_seg; /* a track's worth of sectors, clear of a 64 KB line */

/* A Y/N question answered with a line (the first letter counts), as
 * FORMAT's questions always were; the index of the answer in `keys`, -1 at
 * the end of the input. Redirected answers are echoed. */
static int ask(const char* question, const char* keys) {
    char answer[32];
    for (;;) {
        out_str(question);
        out_flush();
        if (rt_read_line(answer, sizeof answer) < 0) {
            out_nl();
            return -1;
        }
        const char* p = answer;
        while (*p == ' ') ++p;
        if (!dos_is_device(0)) out_str(p);
        out_nl();
        for (int i = 0; keys[i]; ++i)
            if (rt_toupper((u8)*p) == keys[i]) return i;
    }
}

static int set_label(const char* text) {
    static const char bad[] = "*?/\\|.,;:+=[]<>\"";
    unsigned n = 0;
    for (const char* p = text; *p; ++p) {
        if ((u8)*p < ' ' || n == 11) return 0;
        for (const char* b = bad; *b; ++b)
            if (*p == *b) return 0;
        label[n++] = (char)rt_toupper((u8)*p);
    }
    label[n] = 0;
    return 1;
}

static int size_of(const char* v) {
    static const struct {
        const char* text;
        int kb;
    } names[] = {{"360", 360},    {"360K", 360},    {"360KB", 360}, {"720", 720},    {"720K", 720},   {"720KB", 720},
                 {"1200", 1200},  {"1.2", 1200},    {"1.2M", 1200}, {"1.2MB", 1200}, {"1440", 1440},  {"1.44", 1440},
                 {"1.44M", 1440}, {"1.44MB", 1440}, {"2880", 2880}, {"2.88", 2880},  {"2.88M", 2880}, {"2.88MB", 2880}};
    for (unsigned i = 0; i < sizeof names / sizeof names[0]; ++i)
        if (!rt_stricmp(v, names[i].text)) return names[i].kb;
    return -1;
}

/* Today's date and time as a directory entry has them, and a serial
 * number made of them. */
static void now(u16* date, u16* time, u32* serial) {
    struct rt_regs d = {0}, t = {0};
    d.ax = 0x2A00;
    rt_intr(0x21, &d);
    t.ax = 0x2C00;
    rt_intr(0x21, &t);
    *date = (u16)(((d.cx - 1980) << 9) | ((d.dx >> 8) << 5) | (d.dx & 0xFF));
    *time = (u16)(((t.cx >> 8) << 11) | ((t.cx & 0xFF) << 5) | ((t.dx >> 8) / 2));
    *serial = ((u32)(d.dx + t.dx) << 16) | (u16)(d.cx + t.cx);
}

/* The boot sector of a new volume: our loader, the given parameter block,
 * the serial number and label. */
static void new_boot(u8* boot, const struct bpb* b, u32 serial, int hard_disk) {
    u8 old[512];
    struct fat_volume v;
    memset(old, 0, sizeof old);
    memcpy(old + 0x0B, b, sizeof *b);
    old[0x26] = 0x29;
    memcpy(old + 0x27, &serial, 4);
    for (int i = 0; i < 11; ++i) old[0x2B + i] = label[0] ? (label[i] ? (u8)label[i] : ' ') : (u8) "NO NAME    "[i];
    if (!label[0]) memcpy(old + 0x2B, "NO NAME    ", 11);
    fat_volume_from_boot(old, &v);
    make_boot_sector(boot, old, &v, hard_disk);
}

/* The sectors of a new file system after the boot sector, one at a time:
 * FATs with their media entries, then the root folder with the label. */
static void system_sector(const struct fat_volume* v, u32 s, u16 date, u16 time) {
    memset(sector, 0, 512);
    if (s >= v->fat_start && s < v->root_start && (s - v->fat_start) % v->b.fat_sectors == 0) {
        sector[0] = v->b.media;
        sector[1] = sector[2] = 0xFF;
        if (!v->fat12) sector[3] = 0xFF;
    }
    if (s == v->root_start && label[0]) {
        memset(sector, ' ', 11);
        memcpy(sector, label, rt_strlen(label));
        sector[11] = 0x08;
        sector[22] = (u8)time;
        sector[23] = (u8)(time >> 8);
        sector[24] = (u8)date;
        sector[25] = (u8)(date >> 8);
    }
}

/* ---- Floppies through the BIOS ---- */
static int chs_write(const struct layout* l, u32 s, u16 seg, u16 off) {
    const u8 sec = (u8)(s % l->sectors + 1);
    const u32 track = s / l->sectors;
    return bios_disk_retry(0x03, (u8)drive, (u16)(track / 2), (u8)(track % 2), sec, 1, seg, off);
}

static void layout_bpb(const struct layout* l, struct bpb* b) {
    memset(b, 0, sizeof *b);
    b->bytes_per_sector = 512;
    b->sectors_per_cluster = l->cluster;
    b->reserved = 1;
    b->fats = 2;
    b->root_entries = l->root;
    b->total16 = (u16)(l->kb * 2);
    b->media = l->media;
    b->fat_sectors = l->fat;
    b->sectors_per_track = l->sectors;
    b->heads = 2;
}

/* Does the disk already carry this layout (so a quick format may keep its
 * tracks)? */
static int has_layout(const struct layout* l) {
    struct fat_volume v;
    return !bios_disk_retry(0x02, (u8)drive, 0, 0, 1, 1, rt_ds(), (u16)(unsigned)sector) &&
           fat_volume_from_boot(sector, &v) && v.total == l->kb * 2u && v.b.sectors_per_track == l->sectors;
}

static int format_floppy(const struct layout* l, u32 serial, u16 date, u16 time) {
    struct bpb b;
    struct fat_volume v;
    u8 boot[512];
    layout_bpb(l, &b);
    new_boot(boot, &b, serial, 0);
    fat_volume_from_boot(boot, &v);
    if (!quick) {
        out_str("Formatting ");
        out_str(l->name);
        out_nl();
        out_flush();
        for (u16 i = 0; i < l->sectors * 512u; i += 2) rt_pokew(track_seg, i, 0xF6F6);
        for (u16 c = 0; c < l->cylinders; ++c)
            for (u8 h = 0; h < 2; ++h)
                if (bios_disk_retry(0x03, (u8)drive, c, h, 1, l->sectors, track_seg, 0)) {
                    if (c == 0) return 0;
                    out_str("Unable to write track ");
                    out_u(c);
                    out_str(", side ");
                    out_u(h);
                    out_nl();
                    return 0;
                }
    } else {
        out_str("QuickFormatting ");
        out_str(l->name);
        out_nl();
    }
    if (chs_write(l, 0, rt_ds(), (u16)(unsigned)boot)) return 0;
    for (u32 s = 1; s < v.data_start; ++s) {
        system_sector(&v, s, date, time);
        if (chs_write(l, s, rt_ds(), (u16)(unsigned)sector)) return 0;
    }
    return 1;
}

/* ---- Hard disk partitions through DOS ---- */
/* DOS's parameters of a block device (INT 21h AX=440Dh CX=0860h): its
 * parameter block says how large the partition is and where it starts. */
struct device_params {
    u8 special, type;
    u16 attributes, cylinders;
    u8 media;
    u8 bpb[25]; /* bytes per sector up to the 32-bit sector count */
    u8 rest[40];
} __attribute__((packed));

static int device_params(struct device_params* p, u16 cx) {
    struct rt_regs r = {0};
    r.ax = 0x440D;
    r.bx = (u16)(drive + 1);
    r.cx = cx;
    r.dx = (u16)(unsigned)p;
    return !rt_intr(0x21, &r);
}

/* A new layout for a partition that holds no file system yet (as FDISK
 * leaves it), from the size and place DOS gives: FAT12 below 32,680
 * sectors (where FDISK makes the partition type FAT12 too), FAT16 above,
 * with the smallest allocation unit that keeps the unit count clear of
 * the FAT12/FAT16 border, which not every system draws at the same place. */
static int new_layout(struct fat_volume* v) {
    struct device_params p;
    memset(&p, 0, sizeof p);
    if (!device_params(&p, 0x0860)) return 0;
    struct bpb* b = &v->b;
    memset(b, 0, sizeof *b);
    memcpy(b, p.bpb, sizeof p.bpb);
    const u32 total = b->total16 ? b->total16 : b->total32;
    if (b->bytes_per_sector != 512 || total < 4096 || !b->sectors_per_track || !b->heads) return 0;
    const int fat12 = total < 32680;
    b->reserved = 1;
    b->fats = 2;
    b->root_entries = 512;
    b->media = 0xF8;
    for (u8 spc = fat12 ? 1 : 4; spc && spc <= 64; spc = (u8)(spc * 2)) {
        const u32 data = total - 1 - 32;
        /* FAT sectors for every unit that could follow them. */
        const u32 units = data / spc;
        const u32 bytes = fat12 ? ((units + 2) * 3 + 1) / 2 : (units + 2) * 2;
        const u16 fs = (u16)((bytes + 511) / 512);
        const u32 clusters = (data - 2u * fs) / spc;
        if (fat12 ? clusters > 4084 - 16 : clusters > 65524 - 16) continue;
        if (!fat12 && clusters < 4085 + 16) return 0;
        b->sectors_per_cluster = spc;
        b->fat_sectors = fs;
        u8 boot[512];
        memset(boot, 0, sizeof boot);
        memcpy(boot + 0x0B, b, sizeof *b);
        return fat_volume_from_boot(boot, v);
    }
    return 0;
}

/* A critical error (the unreadable file system of a partition not yet
 * formatted) fails the call instead of asking the user. */
__asm__(
    "    .text\n"
    "fail_critical:\n"
    "    movb $3, %al\n"
    "    iret\n");
extern const char fail_critical[];

static void fail_critical_errors(void) {
    struct rt_regs r = {0};
    r.ax = 0x2524;
    r.dx = (u16)(unsigned)fail_critical;
    rt_intr(0x21, &r);
}

static int fresh_partition;  /* it had no file system */
static struct bpb fresh_bpb; /* the one FORMAT gave it */

/* DOS will not read or write a partition whose boot sector describes no
 * file system, so a fresh one is written through the BIOS: the hard disk
 * and partition whose start and size DOS gives are found in the partition
 * tables (and the extended boot records' chain). */
static u8 part_unit;  /* BIOS drive of a fresh partition, else 0 */
static u32 part_base; /* its first sector */

static int bios_lba(int write, u8 unit, u32 lba, u8* buffer) {
    struct rt_regs r = {0};
    r.ax = 0x4100;
    r.bx = 0x55AA;
    r.dx = unit;
    if (!rt_intr(0x13, &r) && r.bx == 0xAA55 && (r.cx & 1)) {
        struct {
            u8 size, zero;
            u16 count, off, seg;
            u32 lo, hi;
        } __attribute__((packed)) p = {16, 0, 1, (u16)(unsigned)buffer, rt_ds(), lba, 0};
        memset(&r, 0, sizeof r);
        r.ax = write ? 0x4300 : 0x4200;
        r.dx = unit;
        r.si = (u16)(unsigned)&p;
        return rt_intr(0x13, &r);
    }
    memset(&r, 0, sizeof r);
    r.ax = 0x0800;
    r.dx = unit;
    if (rt_intr(0x13, &r) || !(r.cx & 0x3F)) return 1;
    const u32 spt = r.cx & 0x3F, heads = (r.dx >> 8) + 1u;
    const u32 cylinder = lba / (spt * heads);
    if (cylinder > (((r.cx & 0xC0u) << 2) | (r.cx >> 8))) return 1;
    return bios_disk_retry(write ? 3 : 2, unit, (u16)cylinder, (u8)(lba / spt % heads), (u8)(lba % spt + 1), 1, rt_ds(),
                           (u16)(unsigned)buffer);
}

static int find_partition(u32 start, u32 count) {
    int found = 0;
    struct rt_regs r = {0};
    r.ax = 0x0800;
    r.dx = 0x80;
    const int disks = rt_intr(0x13, &r) ? 0 : r.dx & 0xFF;
    for (u8 unit = 0x80; unit < 0x80 + disks; ++unit) {
        u32 table = 0, extended = 0;
        for (int guard = 0; guard < 24; ++guard) {
            if (bios_lba(0, unit, table, sector) || sector[510] != 0x55 || sector[511] != 0xAA) break;
            u32 next = 0;
            for (int i = 0; i < 4; ++i) {
                const u8* e = sector + 0x1BE + 16 * i;
                u32 at;
                memcpy(&at, e + 8, 4);
                if (!e[4]) continue;
                if (e[4] == 0x05 || e[4] == 0x0F) {
                    next = extended + at;
                    if (!extended) next = at;
                } else {
                    u32 n;
                    memcpy(&n, e + 12, 4);
                    /* DOS counts a logical drive's first sector from its
                     * extended boot record. */
                    if (n == count && (table + at == start || (table && at == start))) {
                        part_unit = unit;
                        part_base = table + at;
                        ++found;
                    }
                }
            }
            if (!next || next <= table) break;
            if (!extended) extended = next;
            table = next;
        }
    }
    /* One partition only, and one that holds no file system: never a
     * volume DOS reads (another disk's partition at the same place). */
    struct fat_volume v;
    if (found != 1 || bios_lba(0, part_unit, part_base, sector) || fat_volume_from_boot(sector, &v)) {
        part_unit = 0;
        return 0;
    }
    return 1;
}

/* Sectors of the volume being formatted: through DOS, or through the BIOS
 * for a fresh partition. */
static int vol_rw(int write, u32 s, u16 count, u8* buffer) {
    if (!part_unit) return abs_rw(write, drive, s, count, rt_ds(), (u16)(unsigned)buffer);
    for (u16 i = 0; i < count; ++i)
        if (bios_lba(write, part_unit, part_base + s + i, buffer + 512u * i)) return 1;
    return 0;
}

static int format_partition(u32 serial, u16 date, u16 time) {
    u8 old[512], boot[512];
    struct fat_volume v;
    fresh_partition = 0;
    if (abs_read(drive, 0, 1, old) || !fat_volume_from_boot(old, &v)) {
        if (!new_layout(&v)) {
            out_str("Drive ");
            out_char('A' + drive);
            out_str(": holds no FAT12 or FAT16 partition FORMAT can lay out\r\n");
            return 0;
        }
        fresh_partition = 1;
        fresh_bpb = v.b;
        if (!find_partition(v.b.hidden, v.total)) {
            out_str("FORMAT cannot find the partition of drive ");
            out_char('A' + drive);
            out_str(": (");
            out_u(v.total);
            out_str(" sectors from sector ");
            out_u(v.b.hidden);
            out_str(") in the partition tables\r\n");
            return 0;
        }
    }
    out_str("\r\nWARNING, ALL DATA ON NON-REMOVABLE DISK\r\nDRIVE ");
    out_char('A' + drive);
    out_str(": WILL BE LOST!\r\n");
    const int a = ask("Proceed with Format (Y/N)?", "YN");
    if (a != 0) rt_exit(a < 0 ? 3 : 5);
    out_nl();
    out_str(quick ? "QuickFormatting " : "Formatting ");
    out_u((v.total + 1024) / 2048);
    out_str("M\r\n");
    out_flush();
    new_boot(boot, &v.b, serial, 1);
    if (vol_rw(1, 0, 1, boot)) return 0;
    for (u32 s = 1; s < v.data_start; ++s) {
        system_sector(&v, s, date, time);
        if (vol_rw(1, s, 1, sector)) return 0;
    }
    if (!quick) {
        /* Every data sector must read; a unit that does not is marked bad
         * in both FATs. */
        for (u32 c = 2; c < v.clusters + 2; ++c) {
            const u32 s = cluster_sector(&v, c);
            int bad = 0;
            for (u8 i = 0; i < v.b.sectors_per_cluster && !bad; ++i) bad = vol_rw(0, s + i, 1, sector) != 0;
            if (!bad) continue;
            for (u8 copy = 0; copy < v.b.fats; ++copy) {
                const u32 at = v.fat12 ? c * 3 / 2 : c * 2;
                const u32 fs = v.fat_start + (u32)copy * v.b.fat_sectors + at / 512;
                u8 two[1024];
                vol_rw(0, fs, 2, two);
                const u16 o = (u16)(at % 512);
                if (v.fat12) {
                    u16 w = (u16)(two[o] | two[o + 1] << 8);
                    w = (c & 1) ? (u16)((w & 0x000F) | 0xFF70) : (u16)((w & 0xF000) | 0x0FF7);
                    two[o] = (u8)w;
                    two[o + 1] = (u8)(w >> 8);
                } else {
                    two[o] = 0xF7;
                    two[o + 1] = 0xFF;
                }
                vol_rw(1, fs, 2, two);
            }
        }
    }
    return 1;
}

/* Free units by the FAT itself (DOS may still hold the old figure of a
 * disk it cannot see change). -1 when the FAT does not read. */
static long free_units(const struct fat_volume* v) {
    static u8 fat[12 * 512];
    u32 free = 0;
    if (v->fat12) {
        if (v->b.fat_sectors > 12 || abs_read(drive, v->fat_start, v->b.fat_sectors, fat)) return -1;
        for (u32 c = 2; c < v->clusters + 2; ++c) {
            const u16 w = (u16)(fat[c * 3 / 2] | fat[c * 3 / 2 + 1] << 8);
            free += ((c & 1) ? w >> 4 : w & 0xFFF) == 0;
        }
        return (long)free;
    }
    for (u32 c = 2, s = ~0ul; c < v->clusters + 2; ++c) {
        if (c / 256 != s) {
            s = c / 256;
            if (abs_read(drive, v->fat_start + s, 1, fat)) return -1;
        }
        free += (fat[(c % 256) * 2] | fat[(c % 256) * 2 + 1]) == 0;
    }
    return (long)free;
}

static void totals(u32 total, u32 system_bytes, u32 available, u32 unit, u32 serial) {
    out_nl();
    out_num(total, 12, 1);
    out_str(" bytes total disk space\r\n");
    if (system_bytes) {
        out_num(system_bytes, 12, 1);
        out_str(" bytes used by system\r\n");
    }
    out_num(available, 12, 1);
    out_str(" bytes available on disk\r\n\r\n");
    out_num(unit, 12, 1);
    out_str(" bytes in each allocation unit.\r\n");
    out_num(available / unit, 12, 1);
    out_str(" allocation units available on disk.\r\n\r\n Volume Serial Number is ");
    out_hex(serial >> 16, 4);
    out_char('-');
    out_hex(serial & 0xFFFF, 4);
    out_nl();
}

int main(int argc, char** argv) {
    int kb = 0;
    drive = -1;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        if (rt_switch(w, "Q")) {
            quick = 1;
        } else if (rt_switch(w, "U")) {
            unconditional = 1;
        } else if (rt_switch(w, "S")) {
            system = 1;
        } else if ((v = rt_switch_value(w, "V")) != 0) {
            label_given = 1;
            if (!set_label(rt_unquote((char*)v))) {
                out_str("Invalid characters in volume label\r\n");
                return 4;
            }
        } else if ((v = rt_switch_value(w, "F")) != 0) {
            if ((kb = size_of(v)) < 0) {
                out_line2("Invalid media size - ", v);
                return 4;
            }
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (drive < 0 && parse_drive(w) >= 0) {
            drive = parse_drive(w);
        } else {
            out_line2("Invalid parameter - ", w);
            return 4;
        }
    }
    if (drive < 0) {
        out_str("Required parameter missing\r\n");
        return 4;
    }
    if (quick && unconditional) unconditional = 0; /* /U with /Q: the quick one, never saved for UNFORMAT */
    const int removable = dos_removable(drive);
    if (removable < 0) {
        out_str("Invalid drive specification\r\n");
        return 4;
    }
    if (dos_is_boot_drive(drive)) {
        out_str("FORMAT will not format the drive DOS started from\r\n");
        return 4;
    }
    if (removable && drive > 1) {
        out_str("FORMAT formats floppy disks in drives A: and B: only\r\n");
        return 4;
    }
    if (!removable && kb) {
        out_str("Parameters not compatible with fixed disk\r\n");
        return 4;
    }
    fail_critical_errors();
    const u16 block = dos_alloc(0x1200); /* 72 KB: 36 sectors below a 64 KB line */
    if (!block) {
        out_str("Insufficient memory\r\n");
        return 4;
    }
    track_seg = block;
    if ((((u32)block << 4) & 0xFFFF) > 0x10000 - 36u * 512) track_seg = (u16)((block + 0x1000) & 0xF000);
    char line[64];
    for (;;) {
        u16 date, time;
        u32 serial;
        now(&date, &time, &serial);
        const struct layout* l = 0;
        if (removable) {
            out_str("Insert new diskette for drive ");
            out_char('A' + drive);
            out_str(":\r\nand press ENTER when ready...");
            out_flush();
            if (rt_read_line(line, sizeof line) < 0) {
                out_nl();
                return 3;
            }
            out_nl();
            if (kb) {
                for (unsigned i = 0; i < LAYOUTS; ++i)
                    if (layouts[i].kb == kb) l = &layouts[i];
            } else {
                l = floppy_probe((u8)drive, sector);
            }
            if (!l) {
                out_str("Invalid media or Track 0 bad - disk unusable\r\nFormat terminated.\r\n");
                return 4;
            }
            if (quick && !has_layout(l)) {
                out_str("Invalid existing format.\r\nThis disk cannot be QuickFormatted.\r\n");
                const int a = ask("Proceed with Unconditional Format (Y/N)?", "YN");
                if (a != 0) return a < 0 ? 3 : 5;
                quick = 0;
            }
            if (!format_floppy(l, serial, date, time)) {
                out_str("Invalid media or Track 0 bad - disk unusable\r\nFormat terminated.\r\n");
                return 4;
            }
        } else {
            if (!format_partition(serial, date, time)) {
                out_str("Format terminated.\r\n");
                return 4;
            }
        }
        /* DOS forgets what it knew of the old file system. */
        dos_disk_reset();
        out_str("Format complete.\r\n");
        if (fresh_partition) {
            /* DOS takes the new parameter block as the drive's own. */
            struct device_params p;
            memset(&p, 0, sizeof p);
            device_params(&p, 0x0860);
            p.special = 0x04;
            memcpy(p.bpb, &fresh_bpb, sizeof p.bpb);
            device_params(&p, 0x0840);
            dos_disk_reset();
            u32 free_bytes, total;
            if (dos_disk_space(drive + 1, &free_bytes, &total) < 0) {
                out_str("DOS reads drive ");
                out_char('A' + drive);
                out_str(": once the computer restarts\r\n");
                return 0;
            }
        }
        u32 free_bytes = 0, total = 0;
        if (system) {
            char source[4] = "?:\\";
            struct rt_regs r = {0};
            r.ax = 0x3305;
            rt_intr(0x21, &r);
            source[0] = (char)('@' + (r.dx & 0xFF));
            if (!transfer_system(source, drive)) return 4;
            out_str("System transferred\r\n");
        }
        if (!label_given) {
            out_str("\r\nVolume label (11 characters, ENTER for none)? ");
            out_flush();
            const int n = rt_read_line(line, sizeof line);
            if (n > 0 && !dos_is_device(0)) out_str(line);
            out_nl();
            if (n > 0 && set_label(line)) {
                /* The label goes in through DOS, as LABEL writes it. */
                struct {
                    u8 flag, reserved[5], attributes, drive;
                    char name[11];
                    u8 rest[25];
                } __attribute__((packed)) f;
                memset(&f, 0, sizeof f);
                f.flag = 0xFF;
                f.attributes = 0x08;
                f.drive = (u8)(drive + 1);
                for (int i = 0, k = 0; i < 11; ++i) f.name[i] = label[k] ? label[k++] : ' ';
                struct rt_regs r = {0};
                r.ax = 0x1600;
                r.dx = (u16)(unsigned)&f;
                rt_intr(0x21, &r);
                r.ax = 0x1000;
                r.dx = (u16)(unsigned)&f;
                rt_intr(0x21, &r);
                /* and into the boot sector's copy */
                u8 boot[512];
                dos_disk_reset();
                if (!abs_read(drive, 0, 1, boot)) {
                    for (int i = 0; i < 11; ++i) boot[0x2B + i] = (u8)f.name[i];
                    abs_write(drive, 0, 1, boot);
                }
                dos_disk_reset();
            } else if (n > 0) {
                out_str("Invalid characters in volume label\r\n");
            }
            label[0] = 0;
        }
        struct fat_volume v;
        u8 boot[512];
        if (dos_disk_space(drive + 1, &free_bytes, &total) < 0 || abs_read(drive, 0, 1, boot) ||
            !fat_volume_from_boot(boot, &v)) {
            out_str("DOS cannot read the formatted disk\r\n");
            return 4;
        }
        const u32 unit = (u32)v.b.sectors_per_cluster * 512;
        const u32 all = v.clusters * unit;
        const long units = free_units(&v);
        if (units >= 0) free_bytes = (u32)units * unit;
        totals(all, system ? all - free_bytes : 0, free_bytes, unit, v.b.serial);
        if (!removable) return 0;
        out_nl();
        if (ask("Format another (Y/N)?", "YN") != 0) return 0;
        out_nl();
    }
}
