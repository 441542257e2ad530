; A boot disk that checks the DOS image's real-mode routines on a CPU
; that enforces segment limits (bochs; DOSBox and qemu do not): an access
; 128 KB up faults before unreal mode and not after it, and memset, memcpy
; and memmove reach across 64 KB boundaries. Reports on port E9h (bochs's
; debug console), then powers bochs off. Built with nasm -f bin.

BITS 16
        org     7C00h

        jmp     0:main
main:
        xor     ax, ax
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     sp, 7C00h
        mov     si, 3                   ; tries, as a floppy may need
.read:  mov     ax, 0204h               ; the rest: 4 sectors from sector 2
        mov     cx, 0002h
        xor     dh, dh
        mov     bx, 7E00h
        int     13h
        jnc     checks
        xor     ah, ah                  ; reset the drive, then again
        int     13h
        dec     si
        jnz     .read
        jmp     checks

        times 510 - ($ - $$) db 0
        dw      0AA55h

checks:
        ; A limit violation in real mode is exception 13 through the IVT.
        mov     word [0Dh * 4], on_fault
        mov     word [0Dh * 4 + 2], 0
        mov     ebx, 20000h
        a32 mov al, [ebx]               ; 3 bytes, skipped by on_fault
        mov     si, no_limits
        cmp     byte [faults], 1
        jne     report
        call    enter_unreal
        mov     byte [faults], 0

        push    dword 20000h            ; memset(20000h, 5Ah, 128 KB)
        push    dword 5Ah
        push    dword 20000h
        call    dword memset
        add     esp, 12
        mov     byte [ebx + 0FFFFh], 11h   ; a mark at 2FFFFh
        push    dword 20000h            ; memcpy(50000h, 20000h, 128 KB)
        push    dword 20000h
        push    dword 50000h
        call    dword memcpy
        add     esp, 12
        push    dword 1FFF0h            ; memmove(20010h, 20000h, 1FFF0h)
        push    dword 20000h
        push    dword 20010h
        call    dword memmove
        add     esp, 12

        mov     si, wrong
        cmp     byte [ebx + 1FFFFh], 5Ah   ; memset's last byte
        jne     report
        cmp     byte [ebx + 20000h], 0     ; and nothing behind it
        jne     report
        cmp     dword [dword 5FFFFh], 5A5A5A11h ; memcpy: the mark, then more
        jne     report
        cmp     byte [ebx + 1000Fh], 11h   ; memmove: the mark moved up 16
        jne     report
        mov     si, faulted
        cmp     byte [faults], 0
        jne     report
        mov     si, passed
report: mov     dx, 0E9h
.next:  lodsb
        test    al, al
        jz      .off
        out     dx, al
        jmp     .next
.off:   mov     si, shutdown            ; bochs's power-off port
        mov     dx, 8900h
.port:  lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .port
.halt:  cli
        hlt
        jmp     .halt

on_fault:
        push    bp
        mov     bp, sp
        add     word [bp + 2], 3
        inc     byte [cs:faults]
        pop     bp
        iret

%include "real_mode.inc"

faults:         db 0
no_limits:      db "no limits", 10, 0
wrong:          db "wrong bytes", 10, 0
faulted:        db "faulted", 10, 0
passed:         db "unreal ok", 10, 0
shutdown:       db "Shutdown", 0

        times 5 * 512 - ($ - $$) db 0
