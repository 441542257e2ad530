; ERRTO.COM ERRFILE LOGFILE PROGRAM [ARGUMENTS]: runs PROGRAM with its
; standard error written to ERRFILE (DOS's shell redirects standard input
; and output only) and ends with PROGRAM's exit code, for the IF ERRORLEVEL
; ladder. While PROGRAM runs, its calls that set a file's date and time
; (5701h) and attributes (4301h) are noted, then written to LOGFILE:
;   T DATE TIME       (hexadecimal words; the handle's file)
;   A ATTRIBUTES PATH
; DOSBox carries neither call out on its drives; the log shows what the
; program asked for. Built with nasm -f bin.

        org     100h

start:
        mov     sp, stack_top
        mov     bx, (stack_top - $$ + 100h + 15) / 16
        mov     ah, 4Ah                 ; keep only this program's memory
        int     21h
        mov     si, 81h
        call    next_word
        mov     dx, di                  ; ERRFILE
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      fail
        mov     bx, ax
        mov     cx, 2
        mov     ah, 46h                 ; handle 2 becomes ERRFILE
        int     21h
        jc      fail
        mov     ah, 3Eh
        int     21h
        call    next_word
        mov     [log_name], di          ; LOGFILE
        call    next_word
        mov     [program], di           ; PROGRAM
        ; The rest of the tail is the child's, from the blank before it.
        mov     di, tail + 1
        xor     cx, cx
.copy:  lodsb
        cmp     al, 13
        je      .copied
        stosb
        inc     cx
        jmp     .copy
.copied:
        mov     al, 13
        stosb
        mov     [tail], cl
        mov     [block + 4], cs
        mov     [block + 8], cs
        mov     [block + 12], cs
        mov     ax, 3521h
        int     21h
        mov     [old21], bx
        mov     [old21 + 2], es
        mov     dx, on_dos_call
        mov     ax, 2521h
        int     21h
        push    cs
        pop     es
        mov     dx, [program]
        mov     bx, block
        mov     ax, 4B00h
        int     21h
        pushf
        push    ds
        lds     dx, [cs:old21]
        mov     ax, 2521h
        int     21h
        pop     ds
        popf
        jc      fail
        call    write_log
        mov     ah, 4Dh
        int     21h
        mov     ah, 4Ch
        int     21h
fail:   mov     ax, 4CFFh
        int     21h

write_log:
        mov     dx, [log_name]
        xor     cx, cx
        mov     ah, 3Ch
        int     21h
        jc      .done
        mov     bx, ax
        mov     dx, log
        mov     cx, [log_end]
        sub     cx, dx
        jz      .close
        mov     ah, 40h
        int     21h
.close: mov     ah, 3Eh
        int     21h
.done:  ret

; The next word of the tail from SI, NUL-terminated in place: DI points at
; it, SI behind it (at the CR when it ended the tail).
next_word:
        cmp     byte [si], ' '
        jne     .start
        inc     si
        jmp     next_word
.start: mov     di, si
.scan:  lodsb
        cmp     al, ' '
        je      .blank
        cmp     al, 13
        jne     .scan
        mov     byte [si - 1], 0
        mov     si, no_arguments
        ret
.blank: mov     byte [si - 1], 0
        ret

; The int 21h hook: notes the two calls, then goes on to DOS.
on_dos_call:
        cmp     ax, 5701h
        je      .time
        cmp     ax, 4301h
        je      .attributes
        jmp     far [cs:old21]
.time:  call    log_begin
        mov     al, 'T'
        stosb
        mov     ax, dx
        call    put_word
        mov     ax, cx
        call    put_word
        jmp     .end
.attributes:
        call    log_begin
        mov     al, 'A'
        stosb
        mov     ax, cx
        call    put_word
        mov     al, ' '
        stosb
        mov     si, dx
.path:  lodsb
        test    al, al
        jz      .end
        stosb
        cmp     di, log_limit
        jb      .path
.end:   mov     ax, 0A0Dh
        stosw
        cmp     di, log_limit
        jae     .full
        mov     [cs:log_end], di
.full:  pop     si
        pop     di
        pop     es
        pop     ax
        jmp     far [cs:old21]

; Saves AX, ES, DI and SI (under the return address), points ES:DI at the
; log's end.
log_begin:
        pop     word [cs:return]
        push    ax
        push    es
        push    di
        push    si
        push    cs
        pop     es
        mov     di, [cs:log_end]
        push    word [cs:return]
        ret

; " " and AX as four hexadecimal digits at ES:DI.
put_word:
        push    cx
        mov     cx, ax
        mov     al, ' '
        stosb
        mov     ah, 4
.digit: rol     cx, 4
        mov     al, cl
        and     al, 0Fh
        add     al, '0'
        cmp     al, '9'
        jbe     .put
        add     al, 'A' - '9' - 1
.put:   stosb
        dec     ah
        jnz     .digit
        pop     cx
        ret

no_arguments: db 13
program: dw     0
log_name: dw    0
return: dw      0
old21:  dd      0
log_end: dw     log
block:  dw      0                       ; the environment: this one's
        dw      tail, 0
        dw      5Ch, 0                  ; the file control blocks: ours
        dw      6Ch, 0
tail:   times 130 db 0

        align   16
log:    times 16384 db 0
log_limit equ $ - 300
        times 512 db 0
stack_top:
