; Lists the current directory of the current drive through find first/next
; (directories included): one line a name, then the count. Exit status 0,
; or 1 when the search itself failed.
bits 16
org 100h
        mov ah, 1Ah
        mov dx, dta
        int 21h
        mov ah, 4Eh
        mov cx, 10h
        mov dx, pattern
        int 21h
        jc .none
.next:  inc word [count]
        mov si, dta + 1Eh
.name:  lodsb
        or al, al
        jz .eol
        mov dl, al
        mov ah, 02h
        int 21h
        jmp .name
.eol:   mov dx, crlf
        mov ah, 09h
        int 21h
        mov ah, 4Fh
        int 21h
        jnc .next
        cmp ax, 12h
        jne .failed
.done:  mov ax, [count]
        mov bl, 10
        div bl
        add ax, '00'
        mov [total], ax
        mov dx, summary
        mov ah, 09h
        int 21h
        mov ax, 4C00h
        int 21h
.none:  cmp ax, 12h
        je .done
.failed:
        mov ax, 4C01h
        int 21h
pattern db '*.*', 0
crlf    db 13, 10, '$'
summary db 'entries: '
total   db '00', 13, 10, '$'
count   dw 0
dta     times 43 db 0
