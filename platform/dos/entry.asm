; The DOS image's entry and its few routines that must be written by hand:
; the unreal-mode setup, the one door to DOS (int 21h), the far copy and
; the memory routines.
;
; Memory model: code, data and stack share one base, the image's load
; segment; the compiled code addresses everything through 32-bit offsets
; from it. The stack stays below 64 KB (SP is 16 bits), the code in one
; 64 KB segment; the data segments get 4 GB limits once (unreal mode), so
; blocks that DOS hands out above the image are reached by offset too.

BITS 16

section .text.entry progbits alloc exec

extern dos_start
extern bss_start
extern bss_end
global _start

; DOS enters with DS = ES = PSP, SS:SP and CS:IP from the EXE header.
_start:
        mov     bx, ds                  ; the PSP, for dos_start
        mov     ax, cs
        mov     ds, ax
        mov     es, ax
        ; The code is for a 386: an 8086 keeps FLAGS bits 12 to 15 set, a
        ; 286 in real mode keeps them clear (NT, bit 14, is the one tried).
        mov     dx, old_cpu_text
        pushf
        pop     cx
        mov     ax, cx
        and     ax, 0FFFh
        push    ax
        popf
        pushf
        pop     ax
        and     ax, 0F000h
        cmp     ax, 0F000h
        je      .refuse
        mov     ax, cx
        or      ax, 4000h
        push    ax
        popf
        pushf
        pop     ax
        push    cx
        popf
        test    ax, 4000h
        jz      .refuse
        ; Under V86 mode (a memory manager such as EMM386) segment limits
        ; cannot be raised: refuse before anything else.
        smsw    ax
        test    al, 1
        jnz     .v86
        movzx   esp, sp
        cld
        mov     edi, bss_start
        mov     ecx, bss_end
        sub     ecx, edi
        xor     al, al
        a32 rep stosb
        call    enter_unreal
        movzx   ebx, bx
        push    ebx
        call    dword dos_start
        mov     ah, 4Ch                 ; AL: the exit code
        int     21h
.v86:
        mov     dx, v86_text
.refuse:
        mov     ah, 09h
        int     21h
        mov     ax, 4C01h
        int     21h

section .text

; void dos_call(DosRegisters* r): loads the registers, calls int 21h and
; stores them back with the flags. SS:SP are kept in the code segment
; around the call: an EXEC may not give them back.
global dos_call
dos_call:
        push    ebp
        push    ebx
        push    esi
        push    edi
        mov     ebp, [esp + 20]
        push    ds
        push    es
        push    ebp
        mov     [cs:saved_sp], sp
        mov     [cs:saved_ss], ss
        mov     eax, [ebp + 0]
        mov     ebx, [ebp + 4]
        mov     ecx, [ebp + 8]
        mov     edx, [ebp + 12]
        mov     esi, [ebp + 16]
        mov     edi, [ebp + 20]
        mov     es, [ebp + 26]
        mov     ds, [ebp + 24]
        int     21h
        cli
        mov     ss, [cs:saved_ss]
        mov     sp, [cs:saved_sp]
        sti
        pop     ebp
        mov     [ebp + 0], eax
        mov     [ebp + 4], ebx
        mov     [ebp + 8], ecx
        mov     [ebp + 12], edx
        mov     [ebp + 16], esi
        mov     [ebp + 20], edi
        mov     [ebp + 24], ds
        mov     [ebp + 26], es
        pushf
        pop     word [ebp + 28]
        pop     es
        pop     ds
        pop     edi
        pop     esi
        pop     ebx
        pop     ebp
        o32 ret

; void far_copy(void* to, uint16_t segment, uint16_t offset, uint32_t n):
; memory outside the image (the PSP, the environment) into it.
global far_copy
far_copy:
        push    esi
        push    edi
        push    ds
        mov     edi, [esp + 14]
        mov     ds, [esp + 18]
        movzx   esi, word [esp + 22]
        mov     ecx, [esp + 26]
        cld
        a32 rep movsb
        pop     ds
        pop     edi
        pop     esi
        o32 ret

%include "real_mode.inc"

saved_sp: dw 0
saved_ss: dw 0

section .data

old_cpu_text:
        db      "This program needs a 386 or later processor.", 13, 10, "$"
v86_text:
        db      "This program needs the processor in real mode; it cannot run", 13, 10
        db      "under a V86 memory manager such as EMM386.", 13, 10, "$"

section .note.GNU-stack noalloc noexec nowrite progbits
