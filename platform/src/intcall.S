# The register-struct trampoline behind intcall() and farcall().
#
# Both copy a struct biosregs into the registers, transfer control, and copy
# the registers back into the caller's struct.  intcall() reaches its handler
# through the vector table exactly as INT would (flags pushed, IF cleared), so
# hooked and chained vectors are honoured.  Called from C++ with regparm(3):
# EAX = first argument, EDX = in, ECX = out; returns with a 32-bit near RET.

        .code16
        .section .note.GNU-stack,"",@progbits

        .section .text.intcall,"ax",@progbits
        .globl  intcall
        .type   intcall, @function
intcall:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        movzbl  %al, %eax
        shll    $2, %eax
        xorw    %bx, %bx
        movw    %bx, %fs
        movl    %fs:(%eax), %eax        # vector as a far pointer
        movw    $1, %bx                 # enter like INT
        jmp     .Lcommon
        .size   intcall, .-intcall

        .globl  farcall
        .type   farcall, @function
farcall:
        pushal
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        xorw    %bx, %bx                # plain far call
.Lcommon:
        pushl   %ecx                    # out
        pushl   %eax                    # target
        pushw   %bx                     # mode
        subw    $44, %sp
        cld
        movw    %sp, %di
        movw    %dx, %si
        movw    $11, %cx
        rep movsl                       # in -> register image on the stack
        cmpw    $0, 44(%esp)
        jne     .Lint
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popfl
        lcallw  *%ss:2(%esp)            # mode word, then the target
        jmp     .Lback
.Lint:
        popal
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popfl
        pushfw                          # the handler's IRET pops these
        cli
        lcallw  *%ss:4(%esp)            # flags word, mode word, then the target
.Lback:
        pushfl
        pushw   %ds
        pushw   %es
        pushw   %fs
        pushw   %gs
        pushal
        movw    %ss, %ax
        movw    %ax, %ds
        movw    %ax, %es
        cld
        movl    50(%esp), %edi          # out (44 image + 2 mode + 4 target)
        testl   %edi, %edi
        jz      1f
        movw    %sp, %si
        movw    $11, %cx
        rep movsl
1:      addl    $54, %esp
        popw    %gs
        popw    %fs
        popw    %es
        popw    %ds
        popal
        retl
        .size   farcall, .-farcall
