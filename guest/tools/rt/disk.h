/* Disk access shared by the disk commands (CHKDSK, SYS, FORMAT, DISKCOPY):
 * DOS's absolute sector reads and writes (INT 25h and 26h, in their packet
 * form, which takes any sector number and a far buffer), the BIOS disk
 * calls, the FAT12/FAT16 parameter block and the far memory the commands
 * keep FATs and tracks in. Each program includes this header once. */
#ifndef DISK_H
#define DISK_H

#include "rt/dosrt.h"

#define DISK_UNUSED __attribute__((unused))

/* The FAT parameter block as it lies at offset 0Bh of a boot sector, with
 * the extended block after it. */
struct bpb {
    u16 bytes_per_sector;
    u8 sectors_per_cluster;
    u16 reserved;
    u8 fats;
    u16 root_entries;
    u16 total16;
    u8 media;
    u16 fat_sectors;
    u16 sectors_per_track;
    u16 heads;
    u32 hidden;
    u32 total32;
    u8 drive;
    u8 reserved1;
    u8 signature; /* 29h: serial, label and type follow */
    u32 serial;
    char label[11];
    char type[8];
} __attribute__((packed));

/* What the commands work out from a parameter block. */
struct fat_volume {
    struct bpb b;
    u32 total;        /* sectors of the volume */
    u32 fat_start;    /* first FAT sector (from the volume's start) */
    u32 root_start;   /* first root folder sector */
    u16 root_sectors; /* sectors of the root folder */
    u32 data_start;   /* sector of cluster 2 */
    u32 clusters;     /* data clusters (the last is clusters + 1) */
    int fat12;
};

/* Checks a boot sector's parameter block and fills `v`; 0 when it does not
 * describe a FAT12 or FAT16 volume of 512-byte sectors. */
static DISK_UNUSED int fat_volume_from_boot(const u8* sector, struct fat_volume* v) {
    memcpy(&v->b, sector + 0x0B, sizeof v->b);
    const struct bpb* b = &v->b;
    const u8 spc = b->sectors_per_cluster;
    if (b->bytes_per_sector != 512 || !spc || (spc & (spc - 1)) || !b->fats || b->fats > 2 || !b->reserved ||
        !b->fat_sectors || !b->root_entries || (b->root_entries & 15))
        return 0;
    v->total = b->total16 ? b->total16 : b->total32;
    v->fat_start = b->reserved;
    v->root_start = v->fat_start + (u32)b->fats * b->fat_sectors;
    v->root_sectors = (u16)(b->root_entries / 16);
    v->data_start = v->root_start + v->root_sectors;
    if (v->total <= v->data_start) return 0;
    v->clusters = (v->total - v->data_start) / spc;
    v->fat12 = v->clusters < 4085;
    if (v->clusters >= 65525) return 0;
    /* The FAT must hold an entry for every cluster. */
    const u32 need = v->fat12 ? ((v->clusters + 2) * 3 + 1) / 2 : (v->clusters + 2) * 2;
    if ((u32)b->fat_sectors * 512 < need) return 0;
    return 1;
}

/* Sector of cluster c (c >= 2). */
static DISK_UNUSED u32 cluster_sector(const struct fat_volume* v, u32 c) {
    return v->data_start + (c - 2) * v->b.sectors_per_cluster;
}

struct abs_packet {
    u32 sector;
    u16 count;
    u16 offset, segment;
} __attribute__((packed));

/* int abs_disk_call(int vector, int drive, struct abs_packet* p, int old):
 * INT 25h or 26h (which leave the caller's flags on the stack) for DOS
 * drive `drive` (0 = A:): the packet form (CX = FFFFh), which volumes over
 * 32 MB need, or with `old` the first form (CX sectors from sector DX to
 * DS:BX), which DOS wants for smaller ones. 0, or AX + 1 on an error.
 * Its arguments are on the stack, as for rt_intr. */
__asm__(
    "    .text\n"
    "abs_disk_call:\n"
    "    pushl %ebp\n"
    "    movl %esp, %ebp\n"
    "    pushl %ebx\n"
    "    pushl %esi\n"
    "    pushl %edi\n"
    "    movl 12(%ebp), %eax\n"
    "    movl 16(%ebp), %ebx\n"
    "    pushw %ds\n"
    "    movw $0xFFFF, %cx\n"
    "    cmpl $0, 20(%ebp)\n"
    "    je 5f\n"
    "    movw 4(%ebx), %cx\n"
    "    movw (%ebx), %dx\n"
    "    movw 8(%ebx), %si\n"
    "    movw 6(%ebx), %bx\n"
    "    movw %si, %ds\n"
    "5:  cmpl $0x26, 8(%ebp)\n"
    "    je 1f\n"
    "    int $0x25\n"
    "    jmp 2f\n"
    "1:  int $0x26\n"
    "2:  popw %dx\n"
    "    popw %ds\n"
    "    jc 3f\n"
    "    xorl %eax, %eax\n"
    "    jmp 4f\n"
    "3:  movzwl %ax, %eax\n"
    "    incl %eax\n"
    "4:  popl %edi\n"
    "    popl %esi\n"
    "    popl %ebx\n"
    "    popl %ebp\n"
    "    retl\n");
__attribute__((regparm(0))) int abs_disk_call(int vector, int drive, struct abs_packet* p, int old);

/* Reads or writes `count` sectors of DOS drive `drive` (0 = A:) at
 * seg:off; 0 on success. The packet form first; a small volume that
 * refuses it (error 0207h) in the first form. */
static DISK_UNUSED int abs_rw(int write, int drive, u32 sector, u16 count, u16 seg, u16 off) {
    struct abs_packet p = {sector, count, off, seg};
    const int vector = write ? 0x26 : 0x25;
    const int v = abs_disk_call(vector, drive, &p, 0);
    if (v != 0x0208 || sector + count > 0xFFFF) return v;
    return abs_disk_call(vector, drive, &p, 1);
}

static DISK_UNUSED int abs_read(int drive, u32 sector, u16 count, void* buffer) {
    return abs_rw(0, drive, sector, count, rt_ds(), (u16)(unsigned)buffer);
}

static DISK_UNUSED int abs_write(int drive, u32 sector, u16 count, const void* buffer) {
    return abs_rw(1, drive, sector, count, rt_ds(), (u16)(unsigned)buffer);
}

/* DOS flushes and forgets its sector buffers (INT 21h AH=0Dh). */
static DISK_UNUSED void dos_disk_reset(void) {
    struct rt_regs r = {0};
    r.ax = 0x0D00;
    rt_intr(0x21, &r);
}

/* A DOS memory block of `paragraphs`; its segment, or 0. */
static DISK_UNUSED u16 dos_alloc(u16 paragraphs) {
    struct rt_regs r = {0};
    r.ax = 0x4800;
    r.bx = paragraphs;
    return rt_intr(0x21, &r) ? 0 : r.ax;
}

/* The largest block DOS could give, in paragraphs. */
static DISK_UNUSED u16 dos_largest_block(void) {
    struct rt_regs r = {0};
    r.ax = 0x4800;
    r.bx = 0xFFFF;
    rt_intr(0x21, &r);
    return r.bx;
}

/* Is `drive` (0 = A:) the drive DOS started from (INT 21h AX=3305h)? */
static DISK_UNUSED int dos_is_boot_drive(int drive) {
    struct rt_regs r = {0};
    r.ax = 0x3305;
    rt_intr(0x21, &r);
    return (r.dx & 0xFF) == drive + 1;
}

/* Is `drive` (0 = A:) a drive whose medium can be removed? 1 yes, 0 no,
 * -1 no such drive (INT 21h AX=4408h). */
static DISK_UNUSED int dos_removable(int drive) {
    struct rt_regs r = {0};
    r.ax = 0x4408;
    r.bx = (u16)(drive + 1);
    if (rt_intr(0x21, &r)) return r.ax == 0x0F ? -1 : 1;
    return r.ax == 0;
}

/* Makes DOS look at the disk in `drive` (0 = A:), as its absolute reads
 * need first (a floppy it has not read yet is unknown media to them):
 * INT 21h AH=32h, which checks the medium and builds its drive parameters
 * without counting the free space as AH=36h would. 0 when DOS has no such
 * disk. */
static DISK_UNUSED int dos_log_drive(int drive) {
    struct rt_regs r = {0};
    r.ax = 0x3200;
    r.dx = (u16)(drive + 1);
    rt_intr(0x21, &r);
    return (r.ax & 0xFF) == 0;
}

/* Parses a drive word ("A:"); the drive (0 = A:) or -1. */
static DISK_UNUSED int parse_drive(const char* w) {
    const int c = rt_toupper((u8)w[0]);
    if (c < 'A' || c > 'Z' || w[1] != ':' || w[2]) return -1;
    return c - 'A';
}

/* ---- BIOS disk calls (INT 13h) ---- */
/* AH = function, AL = count; sectors at CHS (c, h, s) of BIOS drive `unit`
 * to or from seg:off. The BIOS status (0 = done). */
static DISK_UNUSED int bios_disk(u8 function, u8 unit, u16 c, u8 h, u8 s, u8 count, u16 seg, u16 off) {
    struct rt_regs r = {0};
    r.ax = (u16)(function << 8 | count);
    r.cx = (u16)((c & 0xFF) << 8 | ((c >> 2) & 0xC0) | s);
    r.dx = (u16)(h << 8 | unit);
    r.bx = off;
    r.es = seg;
    if (!rt_intr(0x13, &r)) return 0;
    const int status = r.ax >> 8;
    return status ? status : 0xFF;
}

/* The same, tried three times with a drive reset between (floppy drives
 * want that after a change of disk or a spin-up). */
static DISK_UNUSED int bios_disk_retry(u8 function, u8 unit, u16 c, u8 h, u8 s, u8 count, u16 seg, u16 off) {
    int status = 0;
    for (int i = 0; i < 3; ++i) {
        status = bios_disk(function, unit, c, h, s, count, seg, off);
        if (!status) return 0;
        struct rt_regs r = {0};
        r.dx = unit;
        rt_intr(0x13, &r);
    }
    return status;
}

/* ---- Floppy layouts ---- */
struct layout {
    u16 kb;
    u8 cylinders, sectors, media, cluster, fat;
    u16 root;
    const char* name;
};

static const struct layout layouts[] DISK_UNUSED = {
    {360, 40, 9, 0xFD, 2, 2, 112, "360K"},    {720, 80, 9, 0xF9, 2, 3, 112, "720K"},
    {1200, 80, 15, 0xF9, 1, 7, 224, "1.2M"},  {1440, 80, 18, 0xF0, 1, 9, 224, "1.44M"},
    {2880, 80, 36, 0xF0, 2, 9, 240, "2.88M"},
};
#define LAYOUTS (sizeof layouts / sizeof layouts[0])

/* The layout of the floppy in BIOS drive `unit`: the one its boot sector
 * names, else the largest whose last sector of the first and of the last
 * track reads (`sector` is a 512-byte buffer). */
static DISK_UNUSED const struct layout* floppy_probe(u8 unit, u8* sector) {
    if (!bios_disk_retry(0x02, unit, 0, 0, 1, 1, rt_ds(), (u16)(unsigned)sector)) {
        struct fat_volume v;
        if (fat_volume_from_boot(sector, &v))
            for (unsigned i = 0; i < LAYOUTS; ++i)
                if (v.total == layouts[i].kb * 2u && v.b.sectors_per_track == layouts[i].sectors) return &layouts[i];
    }
    for (int i = LAYOUTS - 1; i >= 0; --i) {
        const struct layout* l = &layouts[i];
        if (!bios_disk_retry(0x02, unit, 0, 0, l->sectors, 1, rt_ds(), (u16)(unsigned)sector) &&
            !bios_disk_retry(0x02, unit, (u16)(l->cylinders - 1), 1, l->sectors, 1, rt_ds(), (u16)(unsigned)sector))
            return l;
    }
    return 0;
}

/* Copies n bytes between far places (n <= 65535, no overlap). */
static DISK_UNUSED void far_copy(u16 dseg, u16 doff, u16 sseg, u16 soff, u16 n) {
    /* The string instruction runs with 32-bit addresses, as the rest of the
     * code: the registers' upper halves must be 0. */
    u32 d = doff, s = soff, c = n, ds_ = dseg, ss_ = sseg;
    __asm__ volatile(
        "pushw %%ds\n\tpushw %%es\n\tmovw %w0, %%es\n\tmovw %w1, %%ds\n\trep movsb\n\tpopw %%es\n\tpopw %%ds"
        : "+r"(ds_), "+r"(ss_), "+D"(d), "+S"(s), "+c"(c)
        :
        : "memory");
}

/* ---- The system files and the boot sector ---- */
/* SYSBOOT.BIN, assembled from sysboot.asm in the build folder. */
extern const u8 boot_code[512];
__asm__(
    "    .section .rodata.boot_code, \"a\"\n"
    "boot_code:\n"
    "    .incbin \"SYSBOOT.BIN\"\n"
    "    .previous\n");

/* The boot sector SYS and FORMAT /S write: our loader around the disk's
 * own parameter block (`old`), whose extended part names the file system
 * the loader reads (FAT12 or FAT16, as the volume's size makes it). */
static DISK_UNUSED void make_boot_sector(u8* out, const u8* old, const struct fat_volume* v, int hard_disk) {
    memcpy(out, boot_code, 512);
    memcpy(out + 0x0B, old + 0x0B, 0x3E - 0x0B);
    out[0x24] = hard_disk ? 0x80 : 0x00;
    if (out[0x26] != 0x29) {
        out[0x26] = 0x29;
        memset(out + 0x27, 0, 4);
        memcpy(out + 0x2B, "NO NAME    ", 11);
    }
    memcpy(out + 0x36, v->fat12 ? "FAT12   " : "FAT16   ", 8);
}

/* The value of an environment variable ("COMSPEC") into out; 0 when it is
 * not set. */
static DISK_UNUSED int env_value(const char* name, char* out, unsigned size) {
    const u16 env = rt_peekw(rt_ds(), 0x2C);
    const unsigned n = rt_strlen(name);
    for (u16 at = 0; env && at < 0x8000 && rt_peekb(env, at);) {
        unsigned i = 0;
        while (i < n && rt_toupper(rt_peekb(env, (u16)(at + i))) == name[i]) ++i;
        if (i == n && rt_peekb(env, (u16)(at + n)) == '=') {
            unsigned k = 0;
            for (u16 p = (u16)(at + n + 1); rt_peekb(env, p) && k + 1 < size; ++p) out[k++] = (char)rt_peekb(env, p);
            out[k] = 0;
            return 1;
        }
        while (rt_peekb(env, at)) ++at;
        ++at;
    }
    return 0;
}

/* Puts the system on DOS drive `target` (0 = A:): KERNEL.SYS and
 * COMMAND.COM from the folder `source` ("C:\"; COMMAND.COM else where
 * COMSPEC names it), each copied whole before it replaces the old one,
 * then the boot sector. Prints what failed; 0 then. */
static DISK_UNUSED int transfer_system(const char* source, int target) {
    char from[140], to[16] = "?:\\KERNEL.SYS";
    to[0] = (char)('A' + target);
    if (!rt_join(from, sizeof from, source, "KERNEL.SYS") || dos_get_attributes(from) < 0) {
        out_str("No system on default drive\r\n");
        return 0;
    }
    int e = dos_copy_file(from, to, dos_get_attributes(to), 0);
    if (e >= 0) {
        rt_join(from, sizeof from, source, "COMMAND.COM");
        if (dos_get_attributes(from) < 0 && !env_value("COMSPEC", from, sizeof from)) from[0] = 0;
        rt_strcpy(to + 3, "COMMAND.COM");
        e = from[0] ? dos_copy_file(from, to, dos_get_attributes(to), 0) : -2;
    }
    if (e < 0) {
        if (e == -112)
            out_str("No room for system on destination disk\r\n");
        else
            out_line2("Cannot copy the system files - ", dos_error_text(e));
        return 0;
    }
    u8 old[512], boot[512];
    struct fat_volume v;
    if (abs_read(target, 0, 1, old) || !fat_volume_from_boot(old, &v)) {
        out_str("Cannot read the boot sector of the target disk\r\n");
        return 0;
    }
    make_boot_sector(boot, old, &v, !dos_removable(target));
    if (abs_write(target, 0, 1, boot)) {
        out_str("Cannot write the boot sector of the target disk\r\n");
        return 0;
    }
    dos_disk_reset();
    return 1;
}

#endif
