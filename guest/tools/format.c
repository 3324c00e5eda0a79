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
    } names[] = {{"360", 360},   {"360K", 360},   {"360KB", 360}, {"720", 720},    {"720K", 720},
                 {"720KB", 720}, {"1200", 1200},  {"1.2", 1200},  {"1.2M", 1200},  {"1.2MB", 1200},
                 {"1440", 1440}, {"1.44", 1440},  {"1.44M", 1440}, {"1.44MB", 1440}, {"2880", 2880},
                 {"2.88", 2880}, {"2.88M", 2880}, {"2.88MB", 2880}};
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
    for (int i = 0; i < 11; ++i) old[0x2B + i] = label[0] ? (label[i] ? (u8)label[i] : ' ') : (u8)"NO NAME    "[i];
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
static int format_partition(u32 serial, u16 date, u16 time) {
    u8 old[512], boot[512];
    struct fat_volume v;
    if (abs_read(drive, 0, 1, old) || !fat_volume_from_boot(old, &v)) {
        out_str("Drive ");
        out_char('A' + drive);
        out_str(": holds no FAT12 or FAT16 partition FORMAT can keep the layout of\r\n");
        return 0;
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
    if (abs_write(drive, 0, 1, boot)) return 0;
    for (u32 s = 1; s < v.data_start; ++s) {
        system_sector(&v, s, date, time);
        if (abs_write(drive, s, 1, sector)) return 0;
    }
    if (!quick) {
        /* Every data sector must read; a unit that does not is marked bad
         * in both FATs. */
        for (u32 c = 2; c < v.clusters + 2; ++c) {
            const u32 s = cluster_sector(&v, c);
            int bad = 0;
            for (u8 i = 0; i < v.b.sectors_per_cluster && !bad; ++i) bad = abs_read(drive, s + i, 1, sector) != 0;
            if (!bad) continue;
            for (u8 copy = 0; copy < v.b.fats; ++copy) {
                const u32 at = v.fat12 ? c * 3 / 2 : c * 2;
                const u32 fs = v.fat_start + (u32)copy * v.b.fat_sectors + at / 512;
                u8 two[1024];
                abs_read(drive, fs, 2, two);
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
                abs_write(drive, fs, 2, two);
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
            u32 free_bytes, total;
            if (dos_disk_space(drive + 1, &free_bytes, &total) < 0 || !format_partition(serial, date, time)) {
                out_str("Format terminated.\r\n");
                return 4;
            }
        }
        /* DOS forgets what it knew of the old file system. */
        dos_disk_reset();
        out_str("Format complete.\r\n");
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
