; The boot front of the corpus's C programs: the 32-bit corpus frame, with
; the program's image (built by gcc and linked at 8400h by link.ld) after
; its first 800h bytes. The image starts with two dwords, the addresses of
; the program's c_setup and c_pass (cdecl: c_pass returns its pass's sum in
; EAX). The build passes NAME_ID (the program's name), PASSES (its own pass
; count) and the image's folder on the include path, where it is image.bin.
%defstr NAME NAME_ID
SECTORS equ 17
%include "corpus32.inc"
setup:
        push edx
        call [c_image]
        pop edx
        ret
pass:
        push edx
        call [c_image + 4]
        pop edx
        rol edx, 5
        xor edx, eax
        ret
%if ($ - $$) > 0x800
%error the front is larger than the 800h bytes before the image
%endif
        times 0x800 - ($ - $$) db 0
c_image:
        incbin "image.bin"
%if ($ - $$) > 512 * (SECTORS + 1)
%error the image does not fit the sectors the front loads
%endif
        times 512 * (SECTORS + 1) - ($ - $$) db 0
