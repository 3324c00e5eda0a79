/* output: CTEST.COM
 * File check in C: writes C:\OUT.TXT through DOS, reads it back, compares
 * the bytes and the size DOS reports, and prints "C OK" or "C FAIL n" to DOS
 * standard output and the emulator's console port 0xE9. */

#define OUT_PATH "C:\\OUT.TXT"

/* The text written; the host side of the test knows it too. */
static char text[] = "Korvane guest file\r\nline 2: 0123456789\r\nend\r\n";

static char readback[128];

/* DOS calls through INT 21h; each returns -1 when DOS sets the carry flag. */
int dos_create(name) char *name;
{
#asm
    push bp
    mov bp, sp
    mov dx, [bp+4]
    xor cx, cx
    mov ah, #0x3C
    int 0x21
    jnc create_ok
    mov ax, #-1
create_ok:
    pop bp
#endasm
}

int dos_open(name) char *name;
{
#asm
    push bp
    mov bp, sp
    mov dx, [bp+4]
    mov ax, #0x3D00
    int 0x21
    jnc open_ok
    mov ax, #-1
open_ok:
    pop bp
#endasm
}

int dos_write(handle, buffer, count) int handle; char *buffer; int count;
{
#asm
    push bp
    mov bp, sp
    mov bx, [bp+4]
    mov dx, [bp+6]
    mov cx, [bp+8]
    mov ah, #0x40
    int 0x21
    jnc write_ok
    mov ax, #-1
write_ok:
    pop bp
#endasm
}

int dos_read(handle, buffer, count) int handle; char *buffer; int count;
{
#asm
    push bp
    mov bp, sp
    mov bx, [bp+4]
    mov dx, [bp+6]
    mov cx, [bp+8]
    mov ah, #0x3F
    int 0x21
    jnc read_ok
    mov ax, #-1
read_ok:
    pop bp
#endasm
}

/* Moves the file pointer to the end; returns the low word of the size. */
int dos_size(handle) int handle;
{
#asm
    push bp
    mov bp, sp
    mov bx, [bp+4]
    xor cx, cx
    xor dx, dx
    mov ax, #0x4202
    int 0x21
    jnc size_ok
    mov ax, #-1
size_ok:
    pop bp
#endasm
}

int dos_close(handle) int handle;
{
#asm
    push bp
    mov bp, sp
    mov bx, [bp+4]
    mov ah, #0x3E
    int 0x21
    jnc close_ok
    mov ax, #-1
    jmp close_done
close_ok:
    xor ax, ax
close_done:
    pop bp
#endasm
}

/* One character to DOS standard output and to port 0xE9. */
void put_char(c) int c;
{
#asm
    push bp
    mov bp, sp
    mov al, [bp+4]
    out 0xE9, al
    cmp al, #10
    jne put_plain
    mov dl, #13
    mov ah, #2
    int 0x21
    mov al, #10
put_plain:
    mov dl, al
    mov ah, #2
    int 0x21
    pop bp
#endasm
}

void put_text(s) char *s;
{
    while (*s) put_char(*s++);
}

void put_number(n) unsigned n;
{
    char digits[6];
    int i = 0;
    do {
        digits[i++] = '0' + n % 10;
        n /= 10;
    } while (n);
    while (i) put_char(digits[--i]);
}

int length(s) char *s;
{
    int n = 0;
    while (s[n]) ++n;
    return n;
}

int check()
{
    int handle, n, i, size;
    int expected = length(text);

    handle = dos_create(OUT_PATH);
    if (handle < 0) return 1;
    if (dos_write(handle, text, expected) != expected) return 2;
    if (dos_close(handle) != 0) return 3;

    handle = dos_open(OUT_PATH);
    if (handle < 0) return 4;
    n = dos_read(handle, readback, sizeof(readback));
    size = dos_size(handle);
    dos_close(handle);
    if (n != expected) return 5;
    if (size != expected) return 6;
    for (i = 0; i < expected; ++i)
        if (readback[i] != text[i]) return 7;
    return 0;
}

int main()
{
    int failure = check();
    if (failure) {
        put_text("C FAIL ");
        put_number(failure);
        put_char('\n');
        return 1;
    }
    put_text("C OK\n");
    return 0;
}
