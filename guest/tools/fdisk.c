/* output: FDISK.COM
 * FDISK [/STATUS] | FDISK [disk] [/PRI[:size]] [/EXT[:size]] [/LOG[:size]]
 * [/ACTIVATE:n] [/DELETE:n] [/MBR]: the partition tables of the BIOS hard
 * disks. Without switches it is the menu (create primary and extended
 * partitions and logical drives, set the active partition, delete, show,
 * change disk); with them it does what they say in order. Either way the
 * changes stay in memory until the user answers Y to writing them; they
 * go out through the BIOS (INT 13h): the master boot record (our boot
 * code in front of the table on a disk that had none) and the chain of
 * extended boot records. Partitions take whole cylinders of the BIOS's
 * geometry, as DOS expects. The disk DOS started from is only shown, never
 * changed. Exit codes: 0 done (or nothing to do), 1 an error or a refusal,
 * 2 the changes were not written at the user's word. */
#include "rt/disk.h"

const char usage[] =
    "Sets up the partitions of a hard disk for DOS.\r\n\r\n"
    "FDISK [/STATUS]\r\n"
    "FDISK [disk] [/PRI[:size]] [/EXT[:size]] [/LOG[:size]] [/ACTIVATE:n]\r\n"
    "      [/DELETE:n] [/MBR]\r\n\r\n"
    "  disk         The hard disk, 1 for the first (default 1).\r\n"
    "  /STATUS      Shows the partitions of every hard disk.\r\n"
    "  /PRI[:size]  Creates a primary DOS partition of size Mbytes (default the\r\n"
    "               largest free space).\r\n"
    "  /EXT[:size]  Creates the extended DOS partition.\r\n"
    "  /LOG[:size]  Creates a logical DOS drive in the extended partition.\r\n"
    "  /ACTIVATE:n  Makes partition n the one the disk starts from.\r\n"
    "  /DELETE:n    Deletes partition n (1-4) or logical drive n (5 up).\r\n"
    "  /MBR         Writes new master boot code, keeping the table.\r\n\r\n"
    "Nothing is written before you answer Y. Without switches FDISK shows its\r\n"
    "menu.\r\n";

extern const u8 mbr_code[512];
__asm__(
    "    .section .rodata.mbr_code, \"a\"\n"
    "mbr_code:\n"
    "    .incbin \"MBRBOOT.BIN\"\n"
    "    .previous\n");

#define MAX_LOGICAL 23
/* A FAT16 volume holds at most 65,524 units of 64 sectors. */
#define MAX_PARTITION 4193280ul

struct part {
    u8 status, type;
    u32 start, count; /* absolute sectors */
};

static u8 unit;                /* BIOS drive, 80h up */
static int disks, disk_number; /* 1 = the first */
static u16 cylinders;          /* of the BIOS geometry */
static u8 heads, spt;          /* its heads and sectors per track */
static u32 cyl_size;           /* sectors of a cylinder */
static int ext_calls;          /* the BIOS has the packet reads */
static struct part pri[4];
static struct part logical[MAX_LOGICAL];
static int logicals;
static int dirty, new_mbr, had_signature, boot_disk;
static u8 mbr[512], sector[512];

static int is_extended(u8 t) { return t == 0x05 || t == 0x0F || t == 0x85; }
static int extended_slot(void) {
    for (int i = 0; i < 4; ++i)
        if (pri[i].type && is_extended(pri[i].type)) return i;
    return -1;
}

static void lba_to_chs(u32 lba, u8* out) {
    u32 c = lba / cyl_size;
    u8 h = (u8)((lba % cyl_size) / spt), s = (u8)(lba % spt + 1);
    if (c > 1023) {
        c = 1023;
        h = (u8)(heads - 1);
        s = spt;
    }
    out[0] = h;
    out[1] = (u8)(s | ((c >> 2) & 0xC0));
    out[2] = (u8)c;
}

/* One sector of the current disk at `lba`; 0 when done. */
static int sector_io(int write, u32 lba, u8* buffer) {
    if (ext_calls) {
        struct {
            u8 size, zero;
            u16 count, off, seg;
            u32 lo, hi;
        } __attribute__((packed)) p = {16, 0, 1, (u16)(unsigned)buffer, rt_ds(), lba, 0};
        struct rt_regs r = {0};
        r.ax = write ? 0x4300 : 0x4200;
        r.dx = unit;
        r.si = (u16)(unsigned)&p;
        return rt_intr(0x13, &r) ? 1 : 0;
    }
    if (lba >= (u32)cylinders * cyl_size) return 1;
    return bios_disk_retry(write ? 3 : 2, unit, (u16)(lba / cyl_size), (u8)((lba % cyl_size) / spt),
                           (u8)(lba % spt + 1), 1, rt_ds(), (u16)(unsigned)buffer);
}

static void get_entry(const u8* e, u32 base, struct part* p) {
    p->status = e[0];
    p->type = e[4];
    memcpy(&p->start, e + 8, 4);
    memcpy(&p->count, e + 12, 4);
    if (!p->type || !p->count)
        memset(p, 0, sizeof *p);
    else
        p->start += base;
}

static void put_entry(u8* e, const struct part* p, u32 base) {
    memset(e, 0, 16);
    if (!p->type) return;
    e[0] = p->status;
    lba_to_chs(p->start, e + 1);
    e[4] = p->type;
    lba_to_chs(p->start + p->count - 1, e + 5);
    const u32 rel = p->start - base;
    memcpy(e + 8, &rel, 4);
    memcpy(e + 12, &p->count, 4);
}

/* Number of BIOS hard disks (INT 13h AH=08h on the first answers it). */
static int count_disks(void) {
    struct rt_regs r = {0};
    r.ax = 0x0800;
    r.dx = 0x80;
    if (rt_intr(0x13, &r)) return 0;
    return r.dx & 0xFF;
}

/* Reads disk n's geometry and tables; 0 with a message when it cannot. */
static int open_disk(int n) {
    struct rt_regs r = {0};
    unit = (u8)(0x7F + n);
    disk_number = n;
    r.ax = 0x0800;
    r.dx = unit;
    if (rt_intr(0x13, &r) || !(r.cx & 0x3F)) {
        out_str("Cannot read the geometry of fixed disk ");
        out_u((u32)n);
        out_nl();
        return 0;
    }
    cylinders = (u16)((((r.cx & 0xC0) << 2) | (r.cx >> 8)) + 1);
    spt = (u8)(r.cx & 0x3F);
    heads = (u8)((r.dx >> 8) + 1);
    cyl_size = (u32)heads * spt;
    memset(&r, 0, sizeof r);
    r.ax = 0x4100;
    r.bx = 0x55AA;
    r.dx = unit;
    ext_calls = !rt_intr(0x13, &r) && r.bx == 0xAA55 && (r.cx & 1);
    memset(pri, 0, sizeof pri);
    logicals = dirty = new_mbr = 0;
    boot_disk = n == 1 && dos_is_boot_drive(2);
    if (sector_io(0, 0, mbr)) {
        out_str("Error reading fixed disk\r\n");
        return 0;
    }
    had_signature = mbr[510] == 0x55 && mbr[511] == 0xAA;
    if (!had_signature) return 1;
    for (int i = 0; i < 4; ++i) get_entry(mbr + 0x1BE + 16 * i, 0, &pri[i]);
    const int x = extended_slot();
    if (x < 0) return 1;
    /* The chain of extended boot records, each a logical drive and a link
     * (relative to the extended partition's start) to the next. */
    u32 ebr = pri[x].start;
    for (int guard = 0; guard < MAX_LOGICAL; ++guard) {
        if (sector_io(0, ebr, sector) || sector[510] != 0x55 || sector[511] != 0xAA) break;
        struct part l, next;
        get_entry(sector + 0x1BE, ebr, &l);
        get_entry(sector + 0x1CE, pri[x].start, &next);
        if (l.type) logical[logicals++] = l;
        if (!next.type || next.start <= ebr || next.start >= pri[x].start + pri[x].count) break;
        ebr = next.start;
    }
    return 1;
}

static u32 megabytes(u32 sectors) { return (sectors + 1024) / 2048; }

static const char* system_name(u8 t) {
    switch (t) {
        case 0x01: return "FAT12";
        case 0x04:
        case 0x06:
        case 0x0E: return "FAT16";
        case 0x0B:
        case 0x0C: return "FAT32";
        default: return is_extended(t) ? "" : "Non-DOS";
    }
}

/* The space the partitions leave, in whole cylinders: free cylinders of
 * the disk outside every primary entry (inside = 0) or of the extended
 * partition outside its logical drives (inside = 1). The largest run's
 * first cylinder and length. */
static u32 largest_free(int inside, u32* first) {
    u32 lo = 0, hi = cylinders;
    const int x = extended_slot();
    if (inside) {
        if (x < 0) return 0;
        lo = pri[x].start / cyl_size;
        hi = (pri[x].start + pri[x].count) / cyl_size;
    }
    u32 best = 0, at = lo;
    *first = lo;
    while (at < hi) {
        /* The first partition that covers cylinder `at`, if any. */
        u32 end = at;
        const int n = inside ? logicals : 4;
        for (int i = 0; i < n; ++i) {
            const struct part* p = inside ? &logical[i] : &pri[i];
            if (!p->type) continue;
            const u32 c0 = p->start / cyl_size, c1 = (p->start + p->count + cyl_size - 1) / cyl_size;
            if (c0 <= at && at < c1 && c1 > end) end = c1;
        }
        if (end > at) {
            at = end;
            continue;
        }
        u32 run_end = hi;
        for (int i = 0; i < n; ++i) {
            const struct part* p = inside ? &logical[i] : &pri[i];
            if (!p->type) continue;
            const u32 c0 = p->start / cyl_size;
            if (c0 > at && c0 < run_end) run_end = c0;
        }
        if (run_end - at > best) {
            best = run_end - at;
            *first = at;
        }
        at = run_end;
    }
    return best;
}

static void show_disk(void) {
    out_str("Fixed disk ");
    out_u((u32)disk_number);
    out_str(": ");
    out_u(megabytes((u32)cylinders * cyl_size));
    out_str(" Mbytes (");
    out_u(cylinders);
    out_str(" cylinders, ");
    out_u(heads);
    out_str(" heads, ");
    out_u(spt);
    out_str(" sectors per track)\r\n");
    int shown = 0;
    for (int i = 0; i < 4; ++i) {
        const struct part* p = &pri[i];
        if (!p->type) continue;
        if (!shown++) out_str("Partition  Status  Type      System    Mbytes   Usage\r\n");
        out_num((u32)i + 1, 5, 0);
        out_str(p->status & 0x80 ? "          A     " : "                ");
        out_str(is_extended(p->type)                                                ? "EXT DOS   "
                : (p->type == 1 || p->type == 4 || p->type == 6 || p->type == 0x0E) ? "PRI DOS   "
                                                                                    : "Non-DOS   ");
        out_str(system_name(p->type));
        out_n("          ", 8 - rt_strlen(system_name(p->type)));
        out_num(megabytes(p->count), 8, 0);
        const u32 total = (u32)cylinders * cyl_size;
        out_num((p->count * 100 + total / 2) / total, 7, 0);
        out_str("%\r\n");
    }
    for (int i = 0; i < logicals; ++i) {
        out_num((u32)i + 5, 5, 0);
        out_str("                LOG DOS   ");
        out_str(system_name(logical[i].type));
        out_n("          ", 8 - rt_strlen(system_name(logical[i].type)));
        out_num(megabytes(logical[i].count), 8, 0);
        out_nl();
    }
    if (!shown) out_str("No partitions defined\r\n");
    u32 first;
    out_str("Free space: ");
    out_u(megabytes(largest_free(0, &first) * cyl_size));
    out_str(" Mbytes");
    if (extended_slot() >= 0) {
        out_str(", in the extended partition ");
        out_u(megabytes(largest_free(1, &first) * cyl_size));
        out_str(" Mbytes");
    }
    out_str("\r\n");
}

/* The DOS type of a partition of `count` sectors ending at `end`. */
static u8 dos_type(u32 count, u32 end) {
    if (end / cyl_size >= 1024) return 0x0E;
    return count < 32680 ? 0x01 : count < 65536 ? 0x04 : 0x06;
}

/* Refusals that end the command line; the menu goes on after them. */
static int refuse(const char* text) {
    out_str(text);
    out_nl();
    return 0;
}

static int can_change(void) {
    if (boot_disk) return refuse("FDISK will not change the disk DOS started from");
    return 1;
}

/* Creates a primary (kind 0), the extended partition (1) or a logical
 * drive (2) of `mb` Mbytes (0: the largest that fits). 1 when made. */
static int create(int kind, u32 mb) {
    if (!can_change()) return 0;
    const int x = extended_slot();
    int slot = -1;
    if (kind < 2) {
        if (kind == 1 && x >= 0) return refuse("Extended DOS Partition already exists");
        for (int i = 0; i < 4 && slot < 0; ++i)
            if (!pri[i].type) slot = i;
        if (slot < 0) return refuse("No partition entry is free");
    } else {
        if (x < 0) return refuse("Cannot create Logical DOS Drive without an Extended DOS Partition");
        if (logicals == MAX_LOGICAL) return refuse("No more logical drives can be made");
    }
    u32 first;
    u32 free = largest_free(kind == 2, &first);
    /* The first cylinder's first track holds the table (or the extended
     * boot record): a partition needs more than that. */
    if (!free || (free == 1 && heads == 1)) {
        return refuse(kind == 2 ? "No free space in the Extended DOS Partition" : "No space to create a DOS partition");
    }
    u32 want = mb ? (mb * 2048 + cyl_size - 1) / cyl_size : free;
    if (kind != 1) {
        const u32 cap = (MAX_PARTITION + cyl_size) / cyl_size;
        if (!mb && want > cap) want = cap;
    }
    if (want > free) {
        out_str("Maximum space available for partition is ");
        out_u(megabytes(free * cyl_size));
        out_str(" Mbytes\r\n");
        return 0;
    }
    if (kind != 1 && want * cyl_size - spt > MAX_PARTITION) {
        out_str("A DOS partition holds at most ");
        out_u(megabytes(MAX_PARTITION));
        out_str(" Mbytes\r\n");
        return 0;
    }
    struct part p;
    p.status = 0;
    p.start = first * cyl_size;
    p.count = want * cyl_size;
    /* A primary partition or a logical drive leaves its first track to
     * the table in front of it. */
    if (kind == 2 || first == 0) {
        p.start += spt;
        p.count -= spt;
    }
    if (kind == 1) {
        p.type = (u8)((first + want) > 1024 ? 0x0F : 0x05);
        pri[slot] = p;
    } else {
        p.type = dos_type(p.count, p.start + p.count - 1);
        if (kind == 0) {
            /* The first primary partition of a disk is the one it starts from. */
            int active = 0;
            for (int i = 0; i < 4; ++i) active |= pri[i].status & 0x80;
            if (!active) p.status = 0x80;
            pri[slot] = p;
        } else {
            int at = logicals;
            while (at > 0 && logical[at - 1].start > p.start) {
                logical[at] = logical[at - 1];
                --at;
            }
            logical[at] = p;
            ++logicals;
        }
    }
    dirty = 1;
    out_str(kind == 0   ? "Primary DOS Partition created, "
            : kind == 1 ? "Extended DOS Partition created, "
                        : "Logical DOS Drive created, ");
    out_u(megabytes(p.count));
    out_str(" Mbytes\r\n");
    return 1;
}

static int delete_partition(int n) {
    if (!can_change()) return 0;
    if (n >= 5 && n - 5 < logicals) {
        for (int i = n - 5; i + 1 < logicals; ++i) logical[i] = logical[i + 1];
        --logicals;
        out_str("Logical DOS Drive deleted\r\n");
    } else if (n >= 1 && n <= 4 && pri[n - 1].type) {
        if (is_extended(pri[n - 1].type) && logicals)
            return refuse("Delete the Logical DOS Drives in the Extended DOS Partition first");
        out_str(is_extended(pri[n - 1].type) ? "Extended DOS Partition deleted\r\n" : "Partition deleted\r\n");
        memset(&pri[n - 1], 0, sizeof pri[n - 1]);
    } else {
        return refuse("No such partition");
    }
    dirty = 1;
    return 1;
}

static int activate(int n) {
    if (!can_change()) return 0;
    if (n < 1 || n > 4 || !pri[n - 1].type) return refuse("No such partition");
    if (is_extended(pri[n - 1].type) ||
        !(pri[n - 1].type == 1 || pri[n - 1].type == 4 || pri[n - 1].type == 6 || pri[n - 1].type == 0x0E))
        return refuse("Only a primary DOS partition can be made active");
    for (int i = 0; i < 4; ++i) pri[i].status = 0;
    pri[n - 1].status = 0x80;
    dirty = 1;
    out_str("Partition ");
    out_u((u32)n);
    out_str(" made active\r\n");
    return 1;
}

/* Writes the extended boot records, then the master boot record; 0 with a
 * message on a write error. */
static int write_tables(void) {
    const int x = extended_slot();
    if (x >= 0) {
        /* The first record sits at the extended partition's start, each
         * other in the track in front of its logical drive; a record
         * without a drive of its own (the first drive deleted, or none)
         * only links to the next. */
        u32 ebr = pri[x].start;
        for (int i = 0;;) {
            memset(sector, 0, 512);
            if (i < logicals && logical[i].start - spt == ebr) put_entry(sector + 0x1BE, &logical[i++], ebr);
            if (i < logicals) {
                struct part link = {0, 0x05, logical[i].start - spt, 0};
                link.count = logical[i].start + logical[i].count - link.start;
                put_entry(sector + 0x1CE, &link, pri[x].start);
            }
            sector[510] = 0x55;
            sector[511] = 0xAA;
            if (sector_io(1, ebr, sector)) return refuse("Error writing fixed disk");
            if (i >= logicals) break;
            ebr = logical[i].start - spt;
        }
    }
    if (!had_signature || new_mbr) {
        memcpy(mbr, mbr_code, 0x1B8);
        if (!had_signature) memset(mbr + 0x1B8, 0, 6);
    }
    for (int i = 0; i < 4; ++i) put_entry(mbr + 0x1BE + 16 * i, &pri[i], 0);
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    if (sector_io(1, 0, mbr)) return refuse("Error writing fixed disk");
    had_signature = 1;
    dirty = new_mbr = 0;
    return 1;
}

/* A line from the user: the console's keys (Esc gives -2) or the next line
 * of redirected input (-1 at its end; a line holding Esc gives -2). */
static int get_line(char* out, unsigned size) {
    out_flush();
    if (!dos_is_device(0)) {
        const int n = rt_read_line(out, size);
        if (n < 0) return -1;
        out_str(out);
        out_nl();
        for (int i = 0; i < n; ++i)
            if (out[i] == 27) return -2;
        return n;
    }
    unsigned n = 0;
    for (;;) {
        struct rt_regs r = {0};
        r.ax = 0x0800;
        rt_intr(0x21, &r);
        const char c = (char)r.ax;
        if (c == 27) {
            out_nl();
            return -2;
        }
        if (c == '\r') break;
        if (c == 8) {
            if (n) {
                --n;
                out_str("\b \b");
            }
        } else if ((u8)c >= ' ' && n + 1 < size) {
            out[n++] = c;
            out_char(c);
        }
        out_flush();
    }
    out[n] = 0;
    out_nl();
    return (int)n;
}

/* A number typed at a prompt; `fallback` for an empty line, -2 for Esc, -1
 * for the end of input, -3 for text that is no number. */
static long ask_number(const char* prompt, long fallback) {
    char line[16];
    out_str(prompt);
    if (fallback >= 0) {
        out_str(" [");
        out_u((u32)fallback);
        out_str("]");
    }
    out_str(": ");
    const int n = get_line(line, sizeof line);
    if (n < 0) return n;
    const char* p = line;
    while (*p == ' ') ++p;
    if (!*p) return fallback >= 0 ? fallback : -3;
    const long v = rt_parse_u(&p);
    while (*p == ' ') ++p;
    return v < 0 || *p ? -3 : v;
}

/* The user's word on writing; 1 written, 0 not, -1 a write error. */
static int confirm_and_write(void) {
    if (!dirty && !new_mbr) return 1;
    out_str("\r\nWrite the new partition table to fixed disk ");
    out_u((u32)disk_number);
    const int a = rt_ask(" (Y/N)? ", "YN");
    if (a != 0) {
        out_str("Nothing was written\r\n");
        dirty = new_mbr = 0;
        return 0;
    }
    if (!write_tables()) return -1;
    out_str("The partition table is written.\r\nDOS sees the new partitions when the computer restarts.\r\n");
    return 1;
}

static void pause(void) {
    char line[4];
    out_str("Press ENTER to continue");
    get_line(line, sizeof line);
}

static void menu_create(void) {
    out_str(
        "\r\nCreate DOS Partition or Logical DOS Drive\r\n\r\n"
        "1. Create Primary DOS Partition\r\n"
        "2. Create Extended DOS Partition\r\n"
        "3. Create Logical DOS Drive(s) in the Extended DOS Partition\r\n\r\n");
    const long k = ask_number("Enter choice", 1);
    if (k < 1 || k > 3) return;
    u32 first;
    const u32 most = largest_free(k == 3, &first) * cyl_size;
    if (k == 3 && extended_slot() < 0) {
        refuse("Cannot create Logical DOS Drive without an Extended DOS Partition");
        return;
    }
    out_str("Free space: ");
    out_u(megabytes(most));
    out_str(" Mbytes\r\n");
    const long offered = (long)megabytes(most > MAX_PARTITION && k != 2 ? MAX_PARTITION : most);
    const long mb = ask_number("Enter partition size in Mbytes", offered);
    if (mb == -3) out_str("Not a number\r\n");
    /* The offered size is the whole space, whatever its rounding. */
    if (mb > 0) create((int)k - 1, mb == offered ? 0 : (u32)mb);
}

static int menu(void) {
    for (;;) {
        out_str("\r\nFDISK Options\r\n\r\nCurrent fixed disk drive: ");
        out_u((u32)disk_number);
        out_str(
            "\r\n\r\n1. Create DOS partition or Logical DOS Drive\r\n"
            "2. Set active partition\r\n"
            "3. Delete partition or Logical DOS Drive\r\n"
            "4. Display partition information\r\n");
        if (disks > 1) out_str("5. Change current fixed disk drive\r\n");
        out_str("\r\nPress Esc to exit FDISK\r\n");
        const long k = ask_number("Enter choice", 1);
        if (k == -1 || k == -2) break;
        if (k == 1) {
            menu_create();
        } else if (k == 2 || k == 3) {
            out_nl();
            show_disk();
            const long n = ask_number(k == 2 ? "Enter the number of the partition to make active"
                                             : "Enter the number of the partition or drive to delete",
                                      -1);
            if (n > 0) {
                if (k == 2)
                    activate((int)n);
                else
                    delete_partition((int)n);
            }
        } else if (k == 4) {
            out_nl();
            show_disk();
            pause();
        } else if (k == 5 && disks > 1) {
            const int c = confirm_and_write();
            if (c < 0) return 1;
            const long n = ask_number("Enter fixed disk drive number", disk_number);
            if (n >= 1 && n <= disks) {
                if (!open_disk((int)n)) return 1;
            } else if (n != -2) {
                out_str("Invalid fixed disk number\r\n");
            }
        } else {
            out_str("Invalid choice\r\n");
        }
    }
    const int c = confirm_and_write();
    return c < 0 ? 1 : c == 0 ? 2 : 0;
}

static int parse_size(const char* v, u32* mb) {
    *mb = 0;
    if (!*v) return 1;
    const long n = rt_parse_u(&v);
    if (n <= 0 || *v) return 0;
    *mb = (u32)n;
    return 1;
}

/* The value of "/NAME" (empty) or "/NAME:value"; 0 for another word. */
static const char* switch_arg(const char* w, const char* name) {
    const unsigned n = rt_strlen(name);
    if (w[0] != '/' || rt_strnicmp(w + 1, name, n) || (w[1 + n] && w[1 + n] != ':')) return 0;
    return w[1 + n] ? w + 2 + n : w + 1 + n;
}

int main(int argc, char** argv) {
    int status = 0, actions = 0, disk = 0;
    /* The switches are checked before anything is read. */
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        u32 mb;
        if (rt_switch(w, "STATUS")) {
            status = 1;
        } else if ((v = switch_arg(w, "PRI")) || (v = switch_arg(w, "EXT")) || (v = switch_arg(w, "LOG"))) {
            if (!parse_size(v, &mb)) {
                out_line2("Invalid size - ", w);
                return 1;
            }
            ++actions;
        } else if ((v = switch_arg(w, "ACTIVATE")) || (v = switch_arg(w, "DELETE"))) {
            if (!parse_size(v, &mb) || !mb) {
                out_line2("Invalid partition number - ", w);
                return 1;
            }
            ++actions;
        } else if (rt_switch(w, "MBR")) {
            ++actions;
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (!disk && w[0] >= '1' && w[0] <= '9' && !w[1]) {
            disk = w[0] - '0';
        } else {
            out_line2("Invalid parameter - ", w);
            return 1;
        }
    }
    disks = count_disks();
    if (!disks) {
        out_str("No fixed disks present\r\n");
        return 1;
    }
    if (disk > disks) {
        out_str("Fixed disk ");
        out_u((u32)disk);
        out_str(" does not exist\r\n");
        return 1;
    }
    if (status && (actions || disk)) {
        out_str("/STATUS takes no other parameters\r\n");
        return 1;
    }
    if (status) {
        for (int n = 1; n <= disks; ++n) {
            if (!open_disk(n)) return 1;
            if (n > 1) out_nl();
            show_disk();
        }
        return 0;
    }
    if (!open_disk(disk ? disk : 1)) return 1;
    if (!actions) {
        out_str("Fixed Disk Setup Program\r\n");
        return menu();
    }
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        u32 n;
        int ok = 1;
        if ((v = switch_arg(w, "PRI")) != 0 && parse_size(v, &n))
            ok = create(0, n);
        else if ((v = switch_arg(w, "EXT")) != 0 && parse_size(v, &n))
            ok = create(1, n);
        else if ((v = switch_arg(w, "LOG")) != 0 && parse_size(v, &n))
            ok = create(2, n);
        else if ((v = switch_arg(w, "ACTIVATE")) != 0 && parse_size(v, &n))
            ok = activate((int)n);
        else if ((v = switch_arg(w, "DELETE")) != 0 && parse_size(v, &n))
            ok = delete_partition((int)n);
        else if (rt_switch(w, "MBR")) {
            ok = can_change();
            new_mbr = ok;
        }
        if (!ok) {
            out_str("Nothing was written\r\n");
            return 1;
        }
    }
    const int c = confirm_and_write();
    return c < 0 ? 1 : c == 0 ? 2 : 0;
}
