/* output: MEM.COM
 * MEM [/C | /D | /F | /M name] [/P]: the machine's memory as DOS and the
 * drivers report it. Conventional and upper memory come from DOS's chain
 * of memory blocks (upper blocks linked in for the walk, the link state
 * restored after), extended memory from the XMS driver (INT 2Fh AX=4310h,
 * function 08h) and the BIOS (INT 15h AX=E801h, else AH=88h), expanded
 * memory from an EMS driver when one answers (INT 67h AH=42h). MEM's own
 * blocks count as free in the summary, as they are once it ends; /F lists
 * the free blocks as they are while it runs. */
#include "rt/dosrt.h"

/* Takes a snapshot of DOS's memory block chain and prints its reports from that table. main must
   set self before a report asks which blocks are free, and walk must fill blocks and count before
   a list or sum is made; the report functions then just read them. /C and /D print their list and
   run on into the summary, while /F and /M end after theirs. The summary adds what the BIOS, XMS
   and EMS calls report. Report lines end through nl, which keeps the count for /P. */
const char usage[] =
    "Displays the amount of used and free memory in your system.\r\n\r\n"
    "MEM [/CLASSIFY | /DEBUG | /FREE | /MODULE modulename] [/PAGE]\r\n\r\n"
    "  /CLASSIFY or /C  Classifies programs by memory usage. Lists the size of\r\n"
    "                   programs, provides a summary of memory in use, and lists\r\n"
    "                   largest memory block available.\r\n"
    "  /DEBUG or /D     Displays status of all modules in memory, internal drivers,\r\n"
    "                   and other information.\r\n"
    "  /FREE or /F      Displays information about the amount of free memory left\r\n"
    "                   in both conventional and upper memory.\r\n"
    "  /MODULE or /M    Displays a detailed listing of a module's memory use.\r\n"
    "                   This option must be followed by the name of a module,\r\n"
    "                   optionally separated from /M by a colon.\r\n"
    "  /PAGE or /P      Pauses after each screenful of information.\r\n";

/* seg is the segment of the block's 16-byte header, so the memory itself starts at seg + 1. size
   is in paragraphs of 16 bytes and leaves the header out. owner is 0 for a free block and 8 for
   DOS itself, else the owning program's segment. name has room for the header's 8 characters and a
   closing zero. */
struct block {
    u16 seg, size, owner;
    char name[9];
};
#define MAX_BLOCKS 200
static struct block blocks[MAX_BLOCKS];
/* lines counts the lines ended since the last pause and moves only while page is set. */
static int count, page, lines;
/* MEM's own segment as it stands in the owner field of its blocks: a COM program's data segment is
   also its program segment. */
static u16 self;

/* Report lines must end here and not through out_nl, or the pause comes too late and text scrolls
   away. The count restarts after the key press. */
static void nl(void) {
    out_nl();
    if (page && ++lines >= 23) {
        out_str("Press any key to continue . . .");
        out_flush();
        rt_getkey();
        out_nl();
        lines = 0;
    }
}

/* Rounds to the nearest K: 1535 bytes give 1K and 1536 give 2K. The K takes one place of width, so
   the number gets width - 1. */
static void kb(u32 bytes, int width) {
    out_num((bytes + 512) / 1024, width - 1, 1);
    out_char('K');
}

static int is_free(const struct block* b) { return b->owner == 0 || b->owner == self; }
/* The system's "SC" blocks span the holes between memory areas. */
static int is_hole(const struct block* b) { return b->owner == 8 && b->name[0] == 'S' && b->name[1] == 'C'; }
/* Segment A000h is the 640 KB line; a header at or above it counts as upper memory. */
static int is_upper(const struct block* b) { return b->seg >= 0xA000; }

/* The block's owner's name: the name field of the owner's own block. */
static void owner_name(u16 owner, char* out) {
    /* out needs 9 bytes, for 8 characters and the zero. The special owners 0 and 8 are settled
       first because they are not segments of a program. */
    if (owner == 0) {
        rt_strcpy(out, "FREE");
        return;
    }
    if (owner == 8) {
        rt_strcpy(out, "SYSTEM");
        return;
    }
    /* A program's segment starts right after its block's header, so its own block is the one with
       seg + 1 equal to owner. Owner 1234h is named by the block at 1233h. With no such block, or
       an empty name there, the result is "IO". */
    for (int i = 0; i < count; ++i)
        if (blocks[i].seg + 1 == owner && blocks[i].name[0]) {
            rt_strcpy(out, blocks[i].name);
            return;
        }
    rt_strcpy(out, "IO");
}

static void walk(void) {
    struct rt_regs r = {0};
    r.ax = 0x5802; /* the upper blocks' link state, restored below */
    /* AL holds the link state. A DOS that fails the call leaves -1 here, and then nothing is
       restored at the end. */
    const int linked = !rt_intr(0x21, &r) ? (r.ax & 0xFF) : -1;
    /* Without this link the chain ends at the last conventional block and upper memory would not
       be seen. */
    r.ax = 0x5803;
    r.bx = 1;
    rt_intr(0x21, &r);
    r.ax = 0x5200;
    r.bx = 0;
    rt_intr(0x21, &r);
    /* AH=52h returns ES:BX, and the word just before that address is the segment of the first
       block header. */
    u16 seg = rt_peekw(r.es, (u16)(r.bx - 2));
    for (int guard = 0; guard < 2000 && count < MAX_BLOCKS; ++guard) {
        const u8 type = rt_peekb(seg, 0);
        /* A header starts with 'M', or 'Z' for the last one. Anything else means the chain is
           broken, so the walk keeps what it has; if the first header is already wrong, count stays
           0 and main reports the damage. */
        if (type != 'M' && type != 'Z') break;
        struct block* b = &blocks[count++];
        b->seg = seg;
        b->owner = rt_peekw(seg, 1);
        b->size = rt_peekw(seg, 3);
        int k = 0;
        for (; k < 8; ++k) {
            /* The name sits at offset 8 of the header and need not be closed by a zero. The copy
               stops at the first character outside printable ASCII, so leftover bytes in a header
               don't reach the screen. */
            const u8 c = rt_peekb(seg, (u16)(8 + k));
            if (c < ' ' || c > 126) break;
            b->name[k] = (char)c;
        }
        b->name[k] = 0;
        if (type == 'Z') break;
        /* The next header follows this block's memory: header 0800h with size 0010h leads to
           0811h, the extra 1 being the header's own paragraph. */
        seg = (u16)(seg + b->size + 1);
    }
    /* The link state belongs to the whole system, so it is put back before MEM goes on. */
    if (linked >= 0) {
        r.ax = 0x5803;
        r.bx = (u16)linked;
        rt_intr(0x21, &r);
    }
}

/* The largest run of free blocks (MEM's own counted free), in bytes; a
 * run of several blocks also gains their headers. */
static u32 largest(int upper) {
    /* run is the length of the free stretch that ends at the current block, and 0 outside one. */
    u32 best = 0, run = 0;
    for (int i = 0; i < count; ++i) {
        const struct block* b = &blocks[i];
        /* A run breaks at a block of the other region, at a used block, or where this header does
           not directly follow the block before it. In the last case the block can still start a
           new run below. */
        if (is_upper(b) != upper || !is_free(b) || (i && blocks[i - 1].seg + blocks[i - 1].size + 1 != b->seg)) run = 0;
        if (is_upper(b) == upper && is_free(b)) {
            /* Joining two blocks frees the header between them. Free neighbours of 100 and 50
               paragraphs give 1600 + 16 + 800 = 2416 bytes; the first block's header is not
               counted. */
            run += (u32)b->size * 16 + (run ? 16 : 0);
            if (run > best) best = run;
        }
    }
    return best;
}

static void row(const char* name, u32 total, u32 used, u32 free_) {
    out_str(name);
    for (unsigned i = rt_strlen(name); i < 16; ++i) out_char(' ');
    kb(total, 10);
    kb(used, 10);
    kb(free_, 10);
    nl();
}

static void rule(void) {
    out_str("----------------  --------  --------  --------");
    nl();
}

static void bytes_line(const char* text, u32 value) {
    out_str(text);
    kb(value, 8);
    out_str(" (");
    out_num(value, 0, 1);
    out_str(" bytes)");
    nl();
}

static void classify(void) {
    out_str("Modules using memory below 1 MB:");
    nl();
    nl();
    out_str("  Name           Total       Conventional      Upper Memory");
    nl();
    out_str("  --------  ----------------   ----------------   ----------------");
    nl();
    u16 done[MAX_BLOCKS];
    int n = 0;
    /* The extra pass with i equal to count stands for owner 0 and prints the free row. Free blocks
       are skipped in the earlier passes, so that row comes last and just once. */
    for (int i = 0; i <= count; ++i) {
        /* Every owner once, in chain order; the free memory last. */
        const u16 owner = i < count ? blocks[i].owner : 0;
        if (i < count && (is_free(&blocks[i]))) continue;
        int seen = 0;
        for (int k = 0; k < n; ++k) seen |= done[k] == owner;
        if (seen) continue;
        done[n++] = owner;
        u32 low = 0, high = 0;
        /* An owner's sum takes in the 16-byte headers, the free sum does not: 100 paragraphs count
           as 1616 bytes when owned and 1600 when free. Holes are left out, as they are address
           space and not memory. */
        for (int k = 0; k < count; ++k)
            if (!is_hole(&blocks[k]) && (owner ? blocks[k].owner == owner : is_free(&blocks[k])))
                *(is_upper(&blocks[k]) ? &high : &low) += (u32)blocks[k].size * 16 + (owner ? 16 : 0);
        char name[9];
        owner_name(owner, name);
        out_str("  ");
        out_str(name);
        for (unsigned k = rt_strlen(name); k < 8; ++k) out_char(' ');
        const u32 v[3] = {low + high, low, high};
        for (int k = 0; k < 3; ++k) {
            out_num(v[k], 10, 1);
            out_str("   (");
            kb(v[k], 4);
            out_char(')');
        }
        nl();
    }
    nl();
}

/* Shows the table as walked, holes and MEM's own blocks included. Segments are those of the
   headers, and sizes leave the headers out, so they are 16 bytes below what classify counts for a
   used block. */
static void debug_list(void) {
    out_str("  Segment   Total        Owner     Name");
    nl();
    out_str("  -------  ----------------  -----  --------");
    nl();
    for (int i = 0; i < count; ++i) {
        char name[9];
        owner_name(blocks[i].owner, name);
        out_str("   ");
        out_hex(blocks[i].seg, 4);
        out_num((u32)blocks[i].size * 16, 12, 1);
        out_str("   (");
        kb((u32)blocks[i].size * 16, 4);
        out_str(")  ");
        out_hex(blocks[i].owner, 4);
        out_str("   ");
        out_str(name);
        nl();
    }
    nl();
}

static void free_list(void) {
    for (int upper = 0; upper <= 1; ++upper) {
        out_str(upper ? "Free Upper Memory:" : "Free Conventional Memory:");
        nl();
        nl();
        out_str("  Segment     Total");
        nl();
        out_str("  -------  ----------------");
        nl();
        u32 sum = 0;
        for (int i = 0; i < count; ++i) {
            /* Tests for owner 0 itself and not is_free, which would also take MEM's own blocks. */
            if (blocks[i].owner != 0 || is_upper(&blocks[i]) != upper) continue;
            const u32 b = (u32)blocks[i].size * 16;
            out_str("   ");
            /* Prints the first segment of the usable memory, one past the header that debug_list
               shows. */
            out_hex(blocks[i].seg + 1, 4);
            out_num(b, 11, 1);
            out_str("   (");
            kb(b, 4);
            out_char(')');
            nl();
            sum += b;
        }
        out_str("  Total free:");
        out_num(sum, 6, 1);
        out_str("   (");
        kb(sum, 4);
        out_char(')');
        nl();
        nl();
    }
}

/* Matches on the owner's name, so data and environment blocks are listed with the program that
   owns them, and two owners of the same name share one list. FREE, SYSTEM and IO work as names
   too. Sizes include the header. */
static void module(const char* wanted) {
    int found = 0;
    for (int i = 0; i < count; ++i) {
        char name[9];
        owner_name(blocks[i].owner, name);
        if (rt_stricmp(name, wanted)) continue;
        if (!found) {
            out_str(name);
            out_str(" is using the following memory:");
            nl();
            nl();
            out_str("  Segment  Region       Total");
            nl();
            out_str("  -------  ------  ----------------");
            nl();
        }
        found = 1;
        const u32 b = (u32)blocks[i].size * 16 + 16;
        out_str("   ");
        out_hex(blocks[i].seg, 4);
        out_str(is_upper(&blocks[i]) ? "     Upper " : "     Conv. ");
        out_num(b, 9, 1);
        out_str("   (");
        kb(b, 4);
        out_char(')');
        nl();
    }
    if (!found) {
        out_str(wanted);
        out_str(" is not currently in memory.");
        nl();
    }
    nl();
}

int main(int argc, char** argv) {
    int mode = 0; /* 0 summary, 'C', 'D', 'F', 'M' */
    const char* name = 0;
    for (int i = 1; i < argc; ++i) {
        const char* w = argv[i];
        const char* v;
        if (rt_switch(w, "C") || rt_switch(w, "CLASSIFY"))
            mode = 'C';
        else if (rt_switch(w, "D") || rt_switch(w, "DEBUG"))
            mode = 'D';
        else if (rt_switch(w, "F") || rt_switch(w, "FREE"))
            mode = 'F';
        else if (rt_switch(w, "P") || rt_switch(w, "PAGE"))
            page = 1;
        else if ((v = rt_switch_value(w, "MODULE")) != 0 || (v = rt_switch_value(w, "M")) != 0) {
            mode = 'M';
            /* The name may be attached to the switch or be the next word. In the second case ++i
               consumes that word, or the loop would then reject it as an invalid parameter. A
               following switch is not taken as a name. */
            name = *v ? v : (i + 1 < argc && argv[i + 1][0] != '/' ? argv[++i] : 0);
            if (!name) {
                out_str("Required parameter missing\r\n");
                return 1;
            }
        } else if (w[0] == '/')
            rt_bad_switch(w);
        else {
            out_line2("Invalid parameter - ", w);
            return 1;
        }
    }
    self = rt_ds();
    walk();
    if (!count) {
        out_str("Memory control blocks damaged\r\n");
        return 1;
    }
    if (mode == 'C') classify();
    if (mode == 'D') debug_list();
    if (mode == 'F') {
        free_list();
        return 0;
    }
    if (mode == 'M') {
        module(name);
        return 0;
    }

    struct rt_regs r = {0};
    /* INT 12h returns the conventional memory in KB: 639 gives 654336 bytes. */
    rt_intr(0x12, &r);
    const u32 conventional = (u32)r.ax * 1024;
    u32 conv_free = 0, upper_total = 0, upper_free = 0;
    for (int i = 0; i < count; ++i) {
        const struct block* b = &blocks[i];
        const u32 bytes = (u32)b->size * 16;
        if (!is_upper(b)) {
            if (is_free(b)) conv_free += bytes;
        } else if (!is_hole(b)) {
            /* The header goes into the total but not into the free sum, so it shows as used. */
            upper_total += bytes + 16;
            if (is_free(b)) upper_free += bytes;
        }
    }
    /* Extended memory: the BIOS's size, and what the XMS driver has free. */
    u32 ext_total = 0;
    r = (struct rt_regs){0};
    r.ax = 0xE801;
    /* AX is the memory from 1 to 16 MB in KB and BX the memory above that in 64 KB units. AX=3C00h
       and BX=0100h give 15360 + 16384 = 31744 KB. */
    if (!rt_intr(0x15, &r) && (r.ax || r.bx)) {
        ext_total = ((u32)r.ax + (u32)r.bx * 64) * 1024;
    } else {
        r = (struct rt_regs){0};
        r.ax = 0x8800;
        if (!rt_intr(0x15, &r)) ext_total = (u32)r.ax * 1024;
    }
    int xms = 0;
    u32 xms_free = 0, xms_largest = 0;
    r = (struct rt_regs){0};
    /* INT 2Fh AX=4300h answers AL=80h when an XMS driver is loaded; the entry point may be asked
       for only then. */
    r.ax = 0x4300;
    rt_intr(0x2F, &r);
    if ((r.ax & 0xFF) == 0x80) {
        r.ax = 0x4310;
        rt_intr(0x2F, &r);
        const u16 entry_seg = r.es, entry_off = r.bx;
        /* The segment is pushed before the offset, so the two words on the stack form a far
           pointer. BX takes a copy of SP because 16-bit addressing cannot use SP as a base. */
        u16 ax, dx;
        /* A far call into the driver with AH=08h. */
        __asm__ volatile("pushw %w2\n\tpushw %w3\n\tmovw %%sp, %%bx\n\tmovb $8, %%ah\n\tlcallw *%%ss:(%%bx)\n\t"
                         "addw $4, %%sp"
                         : "=a"(ax), "=d"(dx)
                         : "r"(entry_seg), "r"(entry_off)
                         : "ebx", "ecx", "esi", "edi", "memory", "cc");
        xms = 1;
        /* Function 08h returns the largest free block in AX and the total free in DX, both in KB. */
        xms_largest = (u32)ax * 1024;
        xms_free = (u32)dx * 1024;
        /* The BIOS may report little or nothing once an XMS driver has taken the memory over.
           Raising the total keeps total minus free, an unsigned value, from wrapping. */
        if (ext_total < xms_free) ext_total = xms_free;
    }
    /* EMS: a driver's device name at offset 10 of its INT 67h segment. */
    int ems = 0;
    u32 ems_total = 0, ems_free = 0;
    /* Vector 67h lies at 0000:019Ch with its segment in the second word. The name is checked
       before the interrupt is called, since without a driver the vector may lead nowhere useful. */
    const u16 seg67 = rt_peekw(0, 0x67 * 4 + 2);
    static const char emm[] = "EMMXXXX0";
    int named = seg67 != 0;
    for (int k = 0; k < 8 && named; ++k) named = rt_peekb(seg67, (u16)(10 + k)) == (u8)emm[k];
    if (named) {
        r = (struct rt_regs){0};
        r.ax = 0x4200;
        rt_intr(0x67, &r);
        if ((r.ax >> 8) == 0) {
            ems = 1;
            /* DX is the total and BX the free number of 16 KB pages, so 64 pages are 1048576
               bytes. */
            ems_total = (u32)r.dx * 16384;
            ems_free = (u32)r.bx * 16384;
        }
    }

    /* What is left of the first megabyte: with 640 KB conventional and 96 KB upper memory, 288 KB
       are reserved. */
    const u32 reserved = 1024ul * 1024 - conventional - upper_total;
    out_str("Memory Type         Total      Used      Free");
    nl();
    rule();
    row("Conventional", conventional, conventional - conv_free, conv_free);
    row("Upper", upper_total, upper_total - upper_free, upper_free);
    row("Reserved", reserved, reserved, 0);
    /* Without an XMS driver nothing is known to be free, so all extended memory shows as used. */
    const u32 ext_free = xms ? xms_free : 0;
    row(xms ? "Extended (XMS)" : "Extended", ext_total, ext_total - ext_free, ext_free);
    if (ems) row("Expanded (EMS)", ems_total, ems_total - ems_free, ems_free);
    rule();
    /* Expanded memory has its own row and is not part of this total. */
    const u32 all = conventional + upper_total + reserved + ext_total;
    const u32 all_free = conv_free + upper_free + ext_free;
    row("Total memory", all, all - all_free, all_free);
    nl();
    row("Total under 1 MB", conventional + upper_total, conventional + upper_total - conv_free - upper_free,
        conv_free + upper_free);
    nl();
    if (ems) {
        bytes_line("Total Expanded (EMS)           ", ems_total);
        bytes_line("Free Expanded (EMS)            ", ems_free);
        nl();
    }
    bytes_line("Largest executable program size ", largest(0));
    bytes_line("Largest free upper memory block ", largest(1));
    if (xms) bytes_line("Largest free extended block     ", xms_largest);
    r = (struct rt_regs){0};
    r.ax = 0x3306;
    rt_intr(0x21, &r);
    /* DH holds flags, and its bit 4, here bit 12 of DX, says that DOS runs in the high memory
       area. */
    if (r.dx & 0x1000) {
        out_str("DOS is resident in the high memory area.");
        nl();
    }
    return 0;
}
