; A boot disk that runs the DOS image's entry in V86 mode, as under a
; memory manager such as EMM386, to see it refuse. A small protected-mode
; monitor stands in for DOS: the image's int 21h calls arrive at its gate
; (IOPL 3), function 09h's text goes to port E9h (bochs's debug console),
; and 4Ch reports the exit code and powers bochs off. The image (the whole
; .EXE) follows this program on the disk from sector IMAGE_SECTOR on.
; Built with nasm -f bin.

BITS 16
        org     7C00h

IMAGE_SECTOR    equ 8                   ; from 0, as the test writes the disk
IMAGE_SECTORS   equ 128                 ; 64 KB: the whole .EXE, and more
DISK_SEGMENT    equ 1000h               ; where the .EXE is read to (64 KB aligned
                                        ; for the floppy's DMA)
LOAD_SEGMENT    equ DISK_SEGMENT + 2    ; its load module, behind the header
PSP_SEGMENT     equ LOAD_SEGMENT - 10h
CODE32          equ 08h
DATA32          equ 10h
TSS             equ 18h

        jmp     0:start
start:
        xor     ax, ax
        mov     ds, ax
        mov     ss, ax
        mov     sp, 7C00h
        mov     bp, 1                   ; this program's sectors after the first
        mov     di, 7E00h >> 4
        mov     cx, IMAGE_SECTOR - 1
        call    read_sectors
        mov     bp, IMAGE_SECTOR        ; the .EXE, its 32-byte header first
        mov     di, DISK_SEGMENT
        mov     cx, IMAGE_SECTORS
        call    read_sectors
        jmp     monitor

; CX sectors from sector BP (LBA) to DI:0 on, one at a time.
read_sectors:
        push    cx
        mov     ax, bp
        xor     dx, dx
        mov     bx, 18
        div     bx                      ; AX: track of both sides, DX: sector - 1
        mov     cl, dl
        inc     cl
        xor     dx, dx
        mov     bx, 2
        div     bx
        mov     ch, al                  ; cylinder
        mov     dh, dl                  ; head
        mov     dl, 0                   ; drive A:
        mov     es, di
        xor     bx, bx
        mov     si, 3                   ; tries, as a floppy may need
.try:   mov     ax, 0201h
        int     13h
        jnc     .read
        xor     ah, ah                  ; reset the drive, then again
        int     13h
        dec     si
        jnz     .try
.read:  add     di, 512 >> 4
        inc     bp
        pop     cx
        loop    read_sectors
        ret

        times 510 - ($ - $$) db 0
        dw      0AA55h

monitor:
        cli
        mov     ax, DISK_SEGMENT        ; the V86 frame from the EXE header
        mov     es, ax
        mov     ax, [es:14h]            ; IP
        mov     [v86_ip], ax
        mov     ax, [es:16h]            ; CS, relative
        add     ax, LOAD_SEGMENT
        mov     [v86_cs], ax
        mov     ax, [es:0Eh]            ; SS, relative
        add     ax, LOAD_SEGMENT
        mov     [v86_ss], ax
        mov     ax, [es:10h]            ; SP
        mov     [v86_sp], ax
        ; The IDT: vector 21h for DOS, every other one a stop.
        xor     ax, ax
        mov     es, ax
        mov     di, idt
        mov     cx, 256
.gate:  mov     eax, stop
        cmp     cx, 256 - 21h
        jne     .fill
        mov     eax, dos
.fill:  mov     [di], ax
        mov     word [di + 2], CODE32
        mov     word [di + 4], 0EE00h   ; present, DPL 3, 32-bit interrupt gate
        shr     eax, 16
        mov     [di + 6], ax
        add     di, 8
        loop    .gate
        mov     dword [tss + 4], ring0_stack
        mov     word [tss + 8], DATA32
        mov     word [tss + 102], 104   ; no I/O bitmap
        lgdt    [gdt_pointer]
        lidt    [idt_pointer]
        mov     eax, cr0
        or      al, 1
        mov     cr0, eax
        jmp     CODE32:protected

BITS 32
protected:
        mov     ax, DATA32
        mov     ds, ax
        mov     es, ax
        mov     ss, ax
        mov     esp, ring0_stack
        mov     ax, TSS
        ltr     ax
        movzx   eax, word [v86_cs]
        push    dword PSP_SEGMENT       ; GS, FS, DS, ES as DOS leaves them
        push    dword PSP_SEGMENT
        push    dword PSP_SEGMENT
        push    dword PSP_SEGMENT
        movzx   ebx, word [v86_ss]
        push    ebx
        movzx   ebx, word [v86_sp]
        push    ebx
        push    dword (1 << 17) | (3 << 12) | 2  ; VM, IOPL 3, interrupts off
        push    eax
        movzx   ebx, word [v86_ip]
        push    ebx
        iretd

; int 21h from V86: the frame holds EIP, CS, EFLAGS, ESP, SS, ES, DS, FS, GS.
dos:
        push    eax
        mov     ax, DATA32
        mov     ds, ax
        pop     eax
        cmp     ah, 09h
        je      .text
        cmp     ah, 4Ch
        je      .exit
        mov     esi, unexpected
        jmp     report
.text:  movzx   esi, word [esp + 24]    ; the caller's DS
        shl     esi, 4
        movzx   edx, dx
        add     esi, edx
        mov     dx, 0E9h
.char:  lodsb
        cmp     al, '$'
        je      .back
        out     dx, al
        jmp     .char
.back:  iretd
.exit:  mov     [exit_digit], al
        add     byte [exit_digit], '0'
        mov     esi, exit_text
        jmp     report

stop:   mov     ax, DATA32
        mov     ds, ax
        mov     esi, stopped
report: mov     dx, 0E9h
.next:  lodsb
        test    al, al
        jz      .off
        out     dx, al
        jmp     .next
.off:   mov     esi, shutdown           ; bochs's power-off port
        mov     dx, 8900h
.port:  lodsb
        test    al, al
        jz      .halt
        out     dx, al
        jmp     .port
.halt:  hlt
        jmp     .halt

align 8
gdt:    dq      0
        dq      0x00CF9A000000FFFF      ; code: base 0, 4 GB, 32-bit, ring 0
        dq      0x00CF92000000FFFF      ; data: the same
        dw      103, tss, 8900h, 0      ; the TSS (its base below 64 KB)
gdt_pointer:
        dw      31
        dd      gdt
idt_pointer:
        dw      256 * 8 - 1
        dd      idt

v86_ip: dw      0
v86_cs: dw      0
v86_ss: dw      0
v86_sp: dw      0
exit_text:      db "exit code "
exit_digit:     db "?", 10, 0
unexpected:     db "unexpected DOS call", 10, 0
stopped:        db "stopped by an exception", 10, 0
shutdown:       db "Shutdown", 0

        times IMAGE_SECTOR * 512 - ($ - $$) db 0

; Work areas behind the disk's program, not on the disk.
absolute 9000h
tss:            resb 104
idt:            resb 256 * 8
                resb 1024
ring0_stack:
