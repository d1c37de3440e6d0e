; A boot sector for the three-machine boot tests: it sets up the first
; serial port, says hello through the screen and the serial port, reads the
; next sector through int 13h and shows the line it holds, then echoes the
; lines typed (at the keyboard or on the serial line) until "halt".
bits 16
org 7C00h

COM_LSR  equ 5
LINE_MAX equ 60

start:
        cli
        xor ax, ax
        mov ds, ax
        mov es, ax
        mov ss, ax
        mov sp, 7C00h
        sti
        cld
        mov [boot_drive], dl

        ; 9600 8N1 through the divisor latch, FIFOs on and cleared, DTR and
        ; RTS up, no interrupts; the port's base is where the firmware says.
        mov dx, [0400h]
        mov [com_base], dx
        test dx, dx
        jz .no_port
        add dx, 3
        mov al, 80h
        out dx, al              ; LCR: divisor latch
        sub dx, 3
        mov al, 12
        out dx, al              ; divisor low: 115200 / 9600
        inc dx
        xor al, al
        out dx, al              ; divisor high
        add dx, 2
        mov al, 03h
        out dx, al              ; LCR: 8 bits, no parity, 1 stop bit
        dec dx
        mov al, 07h
        out dx, al              ; FCR
        add dx, 2
        mov al, 03h
        out dx, al              ; MCR
        sub dx, 3
        xor al, al
        out dx, al              ; IER
.no_port:
        mov si, msg_hello
        call puts

        ; Sector 2 (CHS 0/0/2) of the boot drive to 0:8000h.
        mov ax, 0201h
        mov bx, 8000h
        mov cx, 0002h
        xor dh, dh
        mov dl, [boot_drive]
        int 13h
        jc .read_failed
        mov si, msg_read
        call puts
        mov si, 8000h
        call puts
        jmp prompt
.read_failed:
        mov si, msg_failed
        call puts

prompt:
        mov si, msg_prompt
        call puts
        mov di, line
.key:
        call getc
        cmp al, 0Dh
        je .enter
        cmp al, 08h
        je .back
        cmp al, 7Fh
        je .back
        cmp al, ' '
        jb .key
        cmp di, line + LINE_MAX
        jae .key
        stosb
        call putc
        jmp .key
.back:
        cmp di, line
        je .key
        dec di
        mov si, msg_rubout
        call puts
        jmp .key
.enter:
        mov byte [di], 0
        mov si, msg_crlf
        call puts
        mov si, line
        mov di, word_halt
        mov cx, 5
        repe cmpsb
        je halt
        mov si, msg_typed
        call puts
        mov si, line
        call puts
        mov si, msg_crlf
        call puts
        jmp prompt

halt:
        mov si, msg_bye
        call puts
        cli
.stop:
        hlt
        jmp .stop

; Writes the zero-terminated string at SI.
puts:
        lodsb
        test al, al
        jz .done
        call putc
        jmp puts
.done:
        ret

; Writes AL to the screen and, when there is one, to the serial port.
putc:
        push ax
        push bx
        push dx
        mov ah, 0Eh
        mov bx, 0007h
        int 10h
        mov dx, [com_base]
        test dx, dx
        jz .done
        pop dx
        pop bx
        pop ax
        push ax
        push bx
        push dx
        mov bl, al
        mov dx, [com_base]
        add dx, COM_LSR
.wait:
        in al, dx
        test al, 20h
        jz .wait
        sub dx, COM_LSR
        mov al, bl
        out dx, al
.done:
        pop dx
        pop bx
        pop ax
        ret

; Waits for a key from the keyboard or the serial port; gives it in AL.
getc:
        push dx
.poll:
        mov ah, 01h
        int 16h
        jz .serial
        xor ah, ah
        int 16h
        jmp .done
.serial:
        mov dx, [com_base]
        test dx, dx
        jz .poll
        add dx, COM_LSR
        in al, dx
        test al, 01h
        jz .poll
        sub dx, COM_LSR
        in al, dx
.done:
        pop dx
        ret

msg_hello   db "Echo boot sector: hello", 13, 10, 0
msg_read    db "Sector 2: ", 0
msg_failed  db "Sector 2 could not be read", 13, 10, 0
msg_prompt  db "> ", 0
msg_rubout  db 8, " ", 8, 0
msg_typed   db "You typed: ", 0
msg_crlf    db 13, 10, 0
msg_bye     db "Bye", 13, 10, 0
word_halt   db "halt", 0

boot_drive  db 0
com_base    dw 0

        times 510 - ($ - $$) db 0
        dw 0AA55h

line:                           ; the typed line, past the sector's end
