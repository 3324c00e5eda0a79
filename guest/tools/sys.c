/* output: SYS.COM
 * SYS [drive1:][path] drive2: makes a disk start FreeDOS: it copies
 * KERNEL.SYS and COMMAND.COM from the source (the root of the drive DOS
 * started from, unless named) to the target's root through DOS, each
 * whole before it replaces an old copy, and then writes our boot sector
 * with the target's own parameter block through DOS's absolute write. The
 * drive DOS itself started from is refused: it is the game's folder disk,
 * or a disk that already starts this system. */
#include "rt/disk.h"

const char usage[] =
    "Copies the FreeDOS system files and command interpreter to a disk you specify.\r\n\r\n"
    "SYS [drive1:][path] drive2:\r\n\r\n"
    "  [drive1:][path]  Specifies the location of the system files.\r\n"
    "  drive2:          Specifies the drive the files are to be copied to.\r\n";

int main(int argc, char** argv) {
    const char* words[2];
    int n = 0;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') rt_bad_switch(argv[i]);
        if (n == 2) {
            out_str("Too many parameters\r\n");
            return 1;
        }
        words[n++] = rt_unquote(argv[i]);
    }
    if (!n) {
        out_str("Required parameter missing\r\n");
        return 1;
    }
    const int target = parse_drive(words[n - 1]);
    char source[128] = "?:\\";
    struct rt_regs r = {0};
    r.ax = 0x3305;
    rt_intr(0x21, &r);
    source[0] = (char)('@' + (r.dx & 0xFF));
    if (n == 2 && rt_strlen(words[0]) + 1 < sizeof source) {
        rt_strcpy(source, words[0]);
        if (source[0] && source[1] == ':' && !source[2]) rt_strcat(source, "\\");
    }
    u32 free_bytes, total;
    if (target < 0 || dos_removable(target) < 0 || dos_disk_space(target + 1, &free_bytes, &total) < 0) {
        out_str("Invalid drive specification\r\n");
        return 1;
    }
    if (dos_is_boot_drive(target)) {
        out_str("SYS will not write to the drive DOS started from\r\n");
        return 1;
    }
    if (!transfer_system(source, target)) return 1;
    out_str("System transferred\r\n");
    return 0;
}
