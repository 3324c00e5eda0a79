/* output: CHKDSK.COM
 * CHKDSK [drive:] [/F] [/V]: checks a FAT12 or FAT16 disk and reports its
 * use. It reads the boot sector, the first FAT and every folder with DOS's
 * absolute reads (INT 25h), follows each file's chain of allocation units
 * and finds units claimed twice (cross-links), chains that end wrongly or
 * do not match the file's size, and chains no entry claims (lost chains).
 * With /F the corrections go to the disk with DOS's absolute writes (INT
 * 26h): sizes and chains are mended, and lost chains become FILEnnnn.CHK
 * files in the root folder or are freed. The FAT lives in far memory (a
 * FAT16 FAT may take 128 KB); one bit per unit marks what entries claim. */
#include "rt/disk.h"

const char usage[] =
    "Checks a disk and displays a status report.\r\n\r\n"
    "CHKDSK [drive:] [/F] [/V]\r\n\r\n"
    "  drive:  Specifies the drive to check.\r\n"
    "  /F      Fixes errors on the disk.\r\n"
    "  /V      Displays the full path and name of every file on the disk.\r\n";

static struct fat_volume vol;
static int drive; /* 0 = A: */
static int fix, verbose;
static u16 fat_seg;
static u8 used[8192];    /* a bit per unit: claimed by an entry */
static u8 pointed[8192]; /* lost units another lost unit points at */
static u8 sector[512];
static int fat_dirty, errors, said_errors;
static u32 dirs, files, hidden_files, dir_units, file_units, hidden_units;

#define END 0xFFF8u
#define BAD 0xFFF7u

static int bit(const u8* map, u16 c) { return map[c >> 3] & (1 << (c & 7)); }
static void set_bit(u8* map, u16 c) { map[c >> 3] |= (u8)(1 << (c & 7)); }

/* The FAT entry of unit c; FAT12 end and bad marks come out as FAT16's. */
static u16 fat_get(u16 c) {
    if (vol.fat12) {
        const u16 w = rt_peekw(fat_seg, (u16)(c + c / 2));
        const u16 v = (c & 1) ? w >> 4 : w & 0xFFF;
        return v >= 0xFF7 ? (u16)(v | 0xF000) : v;
    }
    const u32 off = (u32)c * 2;
    return rt_peekw((u16)(fat_seg + (u16)(off >> 16) * 0x1000), (u16)off);
}

static void fat_set(u16 c, u16 value) {
    fat_dirty = 1;
    if (vol.fat12) {
        const u16 off = (u16)(c + c / 2);
        u16 w = rt_peekw(fat_seg, off);
        value &= 0xFFF;
        w = (c & 1) ? (u16)((w & 0x000F) | value << 4) : (u16)((w & 0xF000) | value);
        rt_pokew(fat_seg, off, w);
        return;
    }
    const u32 off = (u32)c * 2;
    rt_pokew((u16)(fat_seg + (u16)(off >> 16) * 0x1000), (u16)off, value);
}

static int valid_unit(u16 c) { return c >= 2 && c <= vol.clusters + 1; }

/* The FAT's sectors, in pieces of at most 64 sectors, read or written
 * (each copy). */
static int fat_io(int write) {
    const u16 n = vol.b.fat_sectors;
    for (u8 copy = 0; copy < (write ? vol.b.fats : 1); ++copy)
        for (u16 done = 0; done < n;) {
            const u16 part = n - done > 64 ? 64 : (u16)(n - done);
            const u32 base = vol.fat_start + (u32)copy * n;
            if (abs_rw(write, drive, base + done, part, (u16)(fat_seg + done * 32u), 0)) return 0;
            done = (u16)(done + part);
        }
    return 1;
}

static void error_header(void) {
    if (said_errors || fix) return;
    said_errors = 1;
    out_str("Errors found, F parameter not specified\r\nCorrections will not be written to disk\r\n\r\n");
}

static void report(const char* path, const char* what) {
    error_header();
    ++errors;
    out_str(path);
    out_nl();
    out_str("   ");
    out_str(what);
    out_nl();
}

/* Claims the chain from `first`; returns its length in units. A chain
 * that leaves the disk or meets a free or bad unit ends at the unit before
 * (with /F the FAT says so); a unit already claimed is a cross-link, where
 * the walk stops. `*cut` is 1 when the chain had to end early, 2 at a
 * cross-link. */
static u32 claim(const char* path, u16 first, int* cut) {
    u32 n = 0;
    u16 c = first, prev = 0;
    *cut = 0;
    while (c) {
        if (!valid_unit(c) || fat_get(c) == 0 || fat_get(c) == BAD) {
            report(path, n ? "Has invalid allocation unit, file truncated" : "First allocation unit is invalid, entry truncated");
            if (fix && prev) fat_set(prev, 0xFFFF);
            *cut = 1;
            return n;
        }
        if (bit(used, c)) {
            char text[48] = "Is cross linked on allocation unit ";
            char* p = text + rt_strlen(text);
            char digits[6];
            int k = 0;
            for (u16 v = c; v || !k; v /= 10) digits[k++] = (char)('0' + v % 10);
            while (k) *p++ = digits[--k];
            *p = 0;
            report(path, text);
            *cut = 2;
            return n;
        }
        set_bit(used, c);
        ++n;
        const u16 next = fat_get(c);
        if (next >= END) break;
        prev = c;
        c = next;
    }
    return n;
}

/* Cuts a chain after `keep` units (at least one), freeing the rest. */
static void cut_chain(u16 first, u32 keep) {
    u16 c = first;
    for (u32 i = 1; i < keep; ++i) c = fat_get(c);
    u16 rest = fat_get(c);
    fat_set(c, 0xFFFF);
    while (valid_unit(rest) && bit(used, rest)) {
        const u16 next = fat_get(rest);
        fat_set(rest, 0);
        used[rest >> 3] &= (u8)~(1 << (rest & 7));
        if (next >= END) break;
        rest = next;
    }
}

static u32 unit_bytes(void) { return (u32)vol.b.sectors_per_cluster * 512; }

static int check_folder(u16 first, char* path, int depth);

/* One entry of a folder; returns 1 when the sector changed. */
static int check_entry(u8* e, char* path, int depth) {
    const u8 attributes = e[11];
    if (attributes == 0x0F || (attributes & 0x08)) return 0;
    if (e[0] == '.') return 0;
    const unsigned base = rt_strlen(path);
    char* p = path + base;
    if (base && p[-1] != '\\') *p++ = '\\';
    for (int i = 0; i < 8 && e[i] != ' '; ++i) *p++ = (char)(i == 0 && e[0] == 0x05 ? 0xE5 : e[i]);
    if (e[8] != ' ') {
        *p++ = '.';
        for (int i = 8; i < 11 && e[i] != ' '; ++i) *p++ = (char)e[i];
    }
    *p = 0;
    const u16 first = (u16)(e[26] | e[27] << 8);
    u32 size = (u32)e[28] | (u32)e[29] << 8 | (u32)e[30] << 16 | (u32)e[31] << 24;
    int changed = 0, cut = 0;
    if (attributes & 0x10) {
        ++dirs;
        if (verbose) out_line2("Directory ", path);
        const u32 n = claim(path, first, &cut);
        dir_units += n;
        if (first && !cut && n && depth < 24) check_folder(first, path, depth + 1);
    } else {
        if (verbose) out_line2("", path);
        u32 n = first ? claim(path, first, &cut) : 0;
        const u32 need = (size + unit_bytes() - 1) / unit_bytes();
        if (!cut && n != need) report(path, "Allocation error, size adjusted");
        if (fix && cut != 2 && n != need) {
            if (n > need && need) {
                cut_chain(first, need);
                n = need;
            } else if (n > need) {
                cut_chain(first, 1);
                fat_set(first, 0);
                used[first >> 3] &= (u8)~(1 << (first & 7));
                n = 0;
            } else {
                size = n * unit_bytes();
            }
            if (!n) size = 0;
            e[28] = (u8)size;
            e[29] = (u8)(size >> 8);
            e[30] = (u8)(size >> 16);
            e[31] = (u8)(size >> 24);
            if (!n) e[26] = e[27] = 0;
            changed = 1;
        }
        const u32 kept = n;
        if (attributes & 0x06) {
            ++hidden_files;
            hidden_units += kept;
        } else {
            ++files;
            file_units += kept;
        }
    }
    path[base] = 0;
    return changed;
}

/* The entries of one sector; 0 at the folder's end mark. */
static int check_sector(u32 s, char* path, int depth) {
    u8 buffer[512];
    if (abs_read(drive, s, 1, buffer)) {
        report(path, "Cannot read the folder");
        return 0;
    }
    int changed = 0;
    for (int i = 0; i < 512; i += 32) {
        if (buffer[i] == 0) {
            if (changed && fix) abs_write(drive, s, 1, buffer);
            return 0;
        }
        if (buffer[i] == 0xE5) continue;
        changed |= check_entry(buffer + i, path, depth);
    }
    if (changed && fix) abs_write(drive, s, 1, buffer);
    return 1;
}

/* A folder's sectors: the root's fixed run, or the units of a chain (the
 * caller has claimed them). */
static int check_folder(u16 first, char* path, int depth) {
    if (!first) {
        for (u16 i = 0; i < vol.root_sectors; ++i)
            if (!check_sector(vol.root_start + i, path, depth)) break;
        return 1;
    }
    for (u16 c = first; valid_unit(c);) {
        for (u8 i = 0; i < vol.b.sectors_per_cluster; ++i)
            if (!check_sector(cluster_sector(&vol, c) + i, path, depth)) return 1;
        c = fat_get(c);
        if (c >= END) break;
    }
    return 1;
}

/* Gives the lost chain at `head` a root entry FILEnnnn.CHK through DOS,
 * then points the entry at the chain; 0 when the root has no room. */
static int recover(u16 head, u32 units, int* number) {
    char name[16] = "?:\\FILE0000.CHK";
    name[0] = (char)('A' + drive);
    struct dos_find f;
    for (;; ++*number) {
        if (*number > 9999) return 0;
        int v = *number;
        for (int i = 10; i >= 7; --i, v /= 10) name[i] = (char)('0' + v % 10);
        if (dos_find_first(name, 0x07, &f) < 0) break;
    }
    const int h = dos_create(name, 0);
    if (h < 0) return 0;
    dos_close(h);
    dos_disk_reset();
    const u32 size = units * unit_bytes();
    for (u16 i = 0; i < vol.root_sectors; ++i) {
        if (abs_read(drive, vol.root_start + i, 1, sector)) return 0;
        for (int k = 0; k < 512; k += 32) {
            u8* e = sector + k;
            if (memcmp(e, name + 3, 4) || memcmp(e + 4, name + 7, 4) || memcmp(e + 8, "CHK", 3)) continue;
            e[26] = (u8)head;
            e[27] = (u8)(head >> 8);
            e[28] = (u8)size;
            e[29] = (u8)(size >> 8);
            e[30] = (u8)(size >> 16);
            e[31] = (u8)(size >> 24);
            ++*number;
            return !abs_write(drive, vol.root_start + i, 1, sector);
        }
    }
    return 0;
}

/* Units the FAT gives out that no entry claimed, gathered into chains. */
static void lost_chains(void) {
    const u16 last = (u16)(vol.clusters + 1);
    u32 units = 0, chains = 0;
    for (u16 c = 2; c && c <= last; ++c) {
        const u16 v = fat_get(c);
        if (!v || v == BAD || bit(used, c)) continue;
        ++units;
        if (v < END && valid_unit(v)) set_bit(pointed, v);
    }
    if (!units) return;
    /* Heads are lost units no other lost unit points at; what is left
     * after following them (a ring) starts chains of its own. */
    static u16 heads[512];
    u32 lengths[512];
    unsigned count = 0;
    for (int pass = 0; pass < 2; ++pass)
        for (u16 c = 2; c && c <= last; ++c) {
            const u16 v = fat_get(c);
            if (!v || v == BAD || bit(used, c) || (pass == 0 && bit(pointed, c))) continue;
            u32 n = 0;
            u16 prev = 0;
            for (u16 k = c; valid_unit(k) && !bit(used, k) && fat_get(k) && fat_get(k) != BAD;) {
                set_bit(used, k);
                ++n;
                prev = k;
                const u16 next = fat_get(k);
                if (next >= END) break;
                k = next;
            }
            /* A chain that runs into a claimed, free or bad unit ends here. */
            if (prev && fat_get(prev) < END) {
                if (fix) fat_set(prev, 0xFFFF);
            }
            if (count < 512) {
                heads[count] = c;
                lengths[count] = n;
                ++count;
            }
            ++chains;
        }
    error_header();
    ++errors;
    out_num(units, 4, 1);
    out_str(" lost allocation units found in ");
    out_u(chains);
    out_str(" chains.\r\n");
    int answer = 1;
    if (fix) answer = rt_ask("Convert lost chains to files (Y/N)? ", "YN");
    if (!fix || answer != 0) {
        out_num(units * unit_bytes(), 11, 1);
        out_str(fix ? " bytes disk space freed\r\n" : " bytes disk space would be freed\r\n");
        if (fix) {
            for (unsigned i = 0; i < count; ++i) {
                u16 c = heads[i];
                for (u32 k = 0; k < lengths[i]; ++k) {
                    const u16 next = fat_get(c);
                    fat_set(c, 0);
                    c = next;
                }
            }
        }
        return;
    }
    int number = 0;
    u32 recovered = 0;
    /* The FAT must be on the disk before DOS makes the entries. */
    fat_io(1);
    fat_dirty = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (!recover(heads[i], lengths[i], &number)) {
            out_str("Insufficient room in root directory\r\n   Move files from root directory and repeat CHKDSK\r\n");
            break;
        }
        recovered += lengths[i];
        ++files;
        file_units += lengths[i];
    }
    out_num(recovered * unit_bytes(), 11, 1);
    out_str(" bytes disk space in ");
    out_u((u32)number);
    out_str(" recovered files\r\n");
}

static void line(u32 value, const char* text) {
    out_num(value, 12, 1);
    out_str(text);
    out_nl();
}

static void count_line(u32 value, u32 count, const char* what) {
    out_num(value, 12, 1);
    out_str(" bytes in ");
    out_u(count);
    out_str(what);
    out_nl();
}

/* " Volume NAME        created 04-05-2025 12:00p" from the root's label
 * entry, and the serial number of the boot sector. */
static void volume_lines(const u8* boot) {
    for (u16 i = 0; i < vol.root_sectors; ++i) {
        if (abs_read(drive, vol.root_start + i, 1, sector)) break;
        int end = 0;
        for (int k = 0; k < 512; k += 32) {
            const u8* e = sector + k;
            if (!e[0]) {
                end = 1;
                break;
            }
            if (e[0] == 0xE5 || e[11] == 0x0F || !(e[11] & 0x08)) continue;
            out_str(" Volume ");
            out_n((const char*)e, 11);
            const u16 date = (u16)(e[24] | e[25] << 8), time = (u16)(e[22] | e[23] << 8);
            const unsigned hour = time >> 11;
            out_str(" created ");
            out_char('0' + ((date >> 5) & 15) / 10);
            out_char('0' + ((date >> 5) & 15) % 10);
            out_char('-');
            out_char('0' + ((date & 31) / 10));
            out_char('0' + ((date & 31) % 10));
            out_char('-');
            out_u(1980 + (date >> 9));
            out_char(' ');
            out_num(hour % 12 ? hour % 12 : 12, 2, 0);
            out_char(':');
            out_char('0' + ((time >> 5) & 63) / 10);
            out_char('0' + ((time >> 5) & 63) % 10);
            out_char(hour < 12 ? 'a' : 'p');
            out_nl();
            end = 1;
            break;
        }
        if (end) break;
    }
    if (boot[0x26] == 0x29) {
        const u32 serial = vol.b.serial;
        out_str(" Volume Serial Number is ");
        out_hex(serial >> 16, 4);
        out_char('-');
        out_hex(serial & 0xFFFF, 4);
        out_nl();
    }
}

int main(int argc, char** argv) {
    drive = dos_current_drive();
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        if (rt_switch(w, "F")) {
            fix = 1;
        } else if (rt_switch(w, "V")) {
            verbose = 1;
        } else if (w[0] == '/') {
            rt_bad_switch(w);
        } else if (parse_drive(w) >= 0) {
            drive = parse_drive(w);
        } else {
            out_line2("Invalid parameter - ", w);
            return 1;
        }
    }
    u8 boot[512];
    dos_disk_reset();
    if (dos_removable(drive) < 0 || !dos_log_drive(drive)) {
        out_str("Invalid drive specification\r\n");
        return 1;
    }
    if (abs_read(drive, 0, 1, boot) || !fat_volume_from_boot(boot, &vol)) {
        out_str("CHKDSK cannot check this drive: it is not a FAT12 or FAT16 disk DOS can read\r\n");
        return 1;
    }
    /* Memory as DOS would have it without CHKDSK's FAT. */
    struct rt_regs r = {0};
    rt_intr(0x12, &r);
    const u32 memory = (u32)r.ax * 1024;
    const u32 memory_free = ((u32)dos_largest_block() + 0x1010) * 16;
    fat_seg = dos_alloc((u16)(vol.b.fat_sectors * 32u));
    if (!fat_seg || !fat_io(0)) {
        out_str(fat_seg ? "Cannot read the file allocation table\r\n" : "Insufficient memory\r\n");
        return 1;
    }
    volume_lines(boot);
    out_nl();
    char path[160] = "?:\\";
    path[0] = (char)('A' + drive);
    if (verbose) out_line2("Directory ", path);
    path[2] = 0;
    check_folder(0, path, 0);
    if (verbose) out_nl();
    lost_chains();
    if (fix && fat_dirty) fat_io(1);
    if (fix) dos_disk_reset();
    u32 free_units = 0, bad_units = 0;
    for (u16 c = 2; c && c <= vol.clusters + 1; ++c) {
        const u16 v = fat_get(c);
        if (!v) ++free_units;
        if (v == BAD) ++bad_units;
    }
    const u32 unit = unit_bytes();
    if (errors) out_nl();
    line(vol.clusters * unit, " bytes total disk space");
    if (bad_units) line(bad_units * unit, " bytes in bad sectors");
    if (hidden_files) count_line(hidden_units * unit, hidden_files, " hidden files");
    if (dirs) count_line(dir_units * unit, dirs, " directories");
    count_line(file_units * unit, files, " user files");
    line(free_units * unit, " bytes available on disk");
    out_nl();
    line(unit, " bytes in each allocation unit");
    line(vol.clusters, " total allocation units on disk");
    line(free_units, " available allocation units on disk");
    out_nl();
    line(memory, " total bytes memory");
    line(memory_free > memory ? memory : memory_free, " bytes free");
    return errors && !fix ? 1 : 0;
}
