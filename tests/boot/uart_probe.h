// A boot sector that reads back the serial port's registers as a driver
// sees them and sends them as hex pairs; its answer is kUartAnswer on
// every machine.
#pragma once

namespace boottest {

// The registers of the port as a driver sees them, sent as hex pairs:
// divisor latch read back, line control, scratch, IIR without and with the
// FIFOs, the transmitter-empty interrupt identified once, loopback (a byte
// sent comes back, the modem outputs come back as inputs), MSR on a line.
inline const char* kUartProbe = R"(
        call com_init
        xor ax, ax
        mov es, ax
        mov di, 0700h           ; the results, sent at the end
        mov dx, 3FBh
        mov al, 83h
        out dx, al
        mov dx, 3F8h
        mov al, 34h
        out dx, al
        inc dx
        mov al, 12h
        out dx, al
        dec dx
        in al, dx
        stosb                   ; 34: divisor low
        inc dx
        in al, dx
        stosb                   ; 12: divisor high
        mov dx, 3FBh
        mov al, 03h
        out dx, al
        in al, dx
        stosb                   ; 03: LCR
        mov dx, 3FFh
        mov al, 5Ah
        out dx, al
        in al, dx
        stosb                   ; 5A: scratch
        mov dx, 3FAh
        in al, dx
        stosb                   ; 01: nothing pending, no FIFOs
        mov al, 07h
        out dx, al
        in al, dx
        stosb                   ; C1: FIFOs on
        mov dx, 3F9h
        mov al, 02h
        out dx, al
        mov dx, 3FAh
        in al, dx
        stosb                   ; C2: transmitter empty
        in al, dx
        stosb                   ; C1: identified once
        mov dx, 3F9h
        xor al, al
        out dx, al
        mov dx, 3FCh
        mov al, 1Fh
        out dx, al              ; loopback, every modem output on
        mov dx, 3FEh
        in al, dx
        and al, 0F0h            ; the lines, not their changes (which depend
        stosb                   ; on the line before): F0, outputs back as inputs
        mov dx, 3F8h
        mov al, 'Z'
        out dx, al
        mov dx, 3FDh
        in al, dx
        and al, 61h
        stosb                   ; 61: data ready, transmitter empty and idle
        mov dx, 3F8h
        in al, dx
        stosb                   ; 5A: the byte sent came back
        mov dx, 3FCh
        mov al, 03h
        out dx, al              ; loopback off
        mov dx, 3FEh
        in al, dx
        and al, 30h             ; carrier detect depends on what the line is
        stosb                   ; connected to: 30, CTS and DSR
        mov si, 0700h
.send:  cmp si, di
        je .done
        lodsb
        call com_hex8
        mov al, ' '
        call com_putc
        jmp .send
.done:  mov al, 13
        call com_putc
        mov al, 10
        call com_putc
        cli
        hlt
)";

// What a 16550 answers (see the comments in the probe).
inline const char* kUartAnswer = "34 12 03 5A 01 C1 C2 C1 F0 61 5A 30 \r\n";

}  // namespace boottest
