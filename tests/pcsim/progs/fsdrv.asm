; A minimal filesystem driver for testing the kernel's driver calls: it
; registers as "TFS", learns the critical-error routine, mounts disk 1 raw,
; reads the signature bytes through "DRV:" plus its letter, asks the
; critical-error routine once, unmounts, mounts again with its own
; filesystem and stays resident. Results sit at fixed offsets for the test.
bits 16
org 100h
        jmp main
        nop
; --- results (offsets from the prefix) ---
crit_off    dw 0        ; 104h
crit_seg    dw 0        ; 106h
drive       db 0FFh     ; 108h raw mount's drive index
answer      db 0FFh     ; 109h critical-error routine's AL
got         dw 0        ; 10Ah bytes read from the raw volume
sig         times 9 db 0 ; 10Ch
drive2      db 0FFh     ; 115h filesystem mount's drive index
m_bx        dw 0        ; 116h registers seen by the mount entry
m_dx        dw 0        ; 118h
m_ax        dw 0        ; 11Ah
m_cx        dw 0        ; 11Ch
m_si        dw 0        ; 11Eh
m_ds        dw 0        ; 120h
m_ss        dw 0        ; 122h
m_handle    dw 0FFFFh   ; 124h handle the mount entry opened
unmounts    db 0        ; 126h calls of the unmount entry
record      db 'TFS', 0 ; 127h registration record
step        db 0        ; 12Bh last step reached
unmount_bl  db 0FFh     ; 12Ch
; --- resident entries ---
mount_entry:
        mov [cs:m_bx], bx
        mov [cs:m_dx], dx
        mov [cs:m_ax], ax
        mov [cs:m_cx], cx
        mov [cs:m_si], si
        mov [cs:m_ds], ds
        mov [cs:m_ss], ss
        push ds
        push dx
        push cs
        pop ds
        mov al, bl
        add al, 'A'
        mov [rawname2+4], al
        mov dx, rawname2
        mov ax, 3D00h
        int 21h             ; the kernel again, from inside its own call
        jc .done
        mov [cs:m_handle], ax
        mov bx, ax
        mov ah, 3Eh
        int 21h
.done:
        pop dx
        pop ds
        mov bx, [cs:m_bx]
        xor ax, ax
        retf
unmount_entry:
        inc byte [cs:unmounts]
        mov [cs:unmount_bl], bl
        xor ax, ax
        retf
last_error_entry:
        xor ax, ax
        retf
other_entry:
        mov ax, 0FFFFh
        retf
rawname2 db 'DRV:A', 0
table:
%assign i 0
%rep 23
  %if i == 17
        dw mount_entry, 0
  %elif i == 18
        dw unmount_entry, 0
  %elif i == 21
        dw last_error_entry, 0
  %elif i == 19 || i == 20
        dw 0, 0
  %else
        dw other_entry, 0
  %endif
  %assign i i+1
%endrep
resident_end:
; --- installation ---
main:
        mov si, table
        mov cx, 23
.fill:  cmp word [si], 0
        je .null
        mov [si+2], cs
.null:  add si, 4
        loop .fill
        mov byte [step], 1
        mov di, table
        mov dx, cs
        mov bx, record
        mov cx, 1
        mov ah, 6Ah
        int 21h
        jc fail
        mov byte [step], 2
        mov dx, cs
        mov bx, record
        mov ah, 18h
        int 21h
        mov [crit_seg], dx
        mov ax, [record]
        mov [crit_off], ax
        mov byte [step], 3
        mov di, request
        xor dx, dx
        xor bx, bx
        mov cx, 4
        mov ah, 6Ah
        int 21h
        jc fail
        mov [drive], al
        add al, 'A'
        mov [rawname+4], al
        mov byte [step], 4
        mov dx, rawname
        mov ax, 3D00h
        int 21h
        jc fail
        mov [handle], ax
        mov bx, ax
        mov ax, 4200h
        xor cx, cx
        mov dx, 92
        int 21h
        jc fail
        mov byte [step], 5
        mov ah, 3Fh
        mov bx, [handle]
        mov cx, 9
        mov dx, sig
        int 21h
        jc fail
        mov [got], ax
        mov ah, 3Eh
        mov bx, [handle]
        int 21h
        mov byte [step], 6
        mov al, [drive]
        mov ah, 7Eh
        mov di, 0Bh
        call far [crit_off]
        mov [answer], al
        mov byte [step], 7
        mov dx, cs
        mov bx, drive
        mov cx, 5
        mov ah, 6Ah
        int 21h
        jc fail
        mov byte [step], 8
        mov byte [request+1], 80h
        mov di, request
        mov dx, cs
        mov bx, fsname
        mov cx, 4
        mov ah, 6Ah
        int 21h
        jc fail
        mov [drive2], al
        mov byte [step], 9
        mov es, [2Ch]
        mov ah, 49h
        int 21h
        mov bx, 2
.close: mov ah, 3Eh
        int 21h
        dec bx
        jns .close
        mov byte [step], 10
        mov dx, (resident_end - $$ + 100h + 15) / 16
        mov ax, 3100h
        int 21h
fail:
        mov ax, 4C01h
        int 21h
handle  dw 0
rawname db 'DRV:A', 0
fsname  db 'TFS', 0     ; the record's first word now holds an offset
request db 1, 0
        dw 0200h
        dd 0FFFFFFFFh
        dq 0
