// Programs: a .COM loaded into the largest free block behind a program
// segment prefix, with an environment block (the strings, a double zero,
// the word 1, the program's path), the parent's handles and a frame on its
// stack that the int 21h exit enters; its end gives back its memory and
// handles and returns through the frame its parent's AH=4Bh left.
#include "kernel/core/files.h"

uint16_t current_psp;
uint16_t last_exit;
far_ptr dta;

namespace {
// The prefix's own words beyond DOS's: where the parent's transfer area was.
constexpr uint16_t kPspParentDta = 0x44;
constexpr uint16_t kMinStack = 0x100;
char kernel_environment[128];
char loading_path[80];

uint16_t env_length(far_ptr env)
{
    uint16_t n = 0;
    while (n < 0x7FF0) {
        if (peek8(env.seg, uint16_t(env.off + n)) == 0)
            return n;
        while (n < 0x7FF0 && peek8(env.seg, uint16_t(env.off + n)))
            ++n;
        ++n;
    }
    return n;
}

// "C:\DIR\NAME.COM" for a path the loader opened.
void full_path(const char* path, char* out, uint16_t size)
{
    Resolved r;
    out[0] = 0;
    if (resolve(path, r) || !r.has_name)
        return;
    out[0] = char('A' + r.drive);
    out[1] = ':';
    out[2] = '\\';
    directory_path(r.drive, r.dir, out + 3, uint16_t(size - 16));
    uint16_t n = str_len(out);
    if (n > 3)
        out[n++] = '\\';
    from_name11(r.name, out + n);
}

}  // namespace

uint16_t load_program(const char* path, const uint8_t* tail, far_ptr env, uint32_t& frame)
{
    int file;
    if (uint16_t e = kernel_open(path, file))
        return e == kErrAccessDenied ? uint16_t(kErrFileNotFound) : e;
    OpenFile& f = open_files[file];
    if (f.kind != kFile) {
        kernel_close(file);
        return kErrFileNotFound;
    }
    uint32_t size = f.size;
    if (size > 0xFF00 - kMinStack) {
        kernel_close(file);
        return kErrNoMemory;
    }
    full_path(path, loading_path, sizeof loading_path);

    uint16_t strings = env.seg ? env_length(env) : 0;
    uint16_t path_length = str_len(loading_path);
    uint16_t env_bytes = uint16_t((strings ? strings : 1) + 1 + 2 + path_length + 1);
    uint16_t largest, err;
    uint16_t env_seg = mem_alloc(uint16_t((env_bytes + 15) / 16), 8, largest, err);
    if (!env_seg) {
        kernel_close(file);
        return kErrNoMemory;
    }
    mem_alloc(0xFFFF, 8, largest, err);
    uint16_t need = uint16_t((size + 0x100 + kMinStack + 15) / 16);
    uint16_t psp = largest >= need ? mem_alloc(largest, 8, largest, err) : 0;
    if (!psp) {
        mem_free(env_seg);
        kernel_close(file);
        return kErrNoMemory;
    }
    uint16_t block = largest;
    {
        // largest now names what the second allocation left: the block is
        // as large as the free block it took.
        set_fs(uint16_t(psp - 1));
        block = rdfs16(3);
    }
    uint16_t got = 0;
    uint16_t e = file_read(f, far_ptr{0x100, psp}, uint16_t(size), got);
    kernel_close(file);
    if (e || got != size) {
        mem_free(psp);
        mem_free(env_seg);
        return e ? e : uint16_t(kErrGeneralFailure);
    }
    // Only .COM programs: an executable with a relocation header is refused.
    uint16_t signature = peek16(psp, 0x100);
    if (size >= 2 && (signature == 0x5A4D || signature == 0x4D5A)) {
        mem_free(psp);
        mem_free(env_seg);
        return kErrBadFormat;
    }

    // The environment: the strings as given, a zero, the word 1, the path.
    if (strings)
        far_move(far_ptr{0, env_seg}, env, strings);
    else
        poke8(env_seg, 0, 0);
    uint16_t at = strings ? strings : 1;
    poke8(env_seg, at++, 0);
    poke16(env_seg, at, 1);
    at = uint16_t(at + 2);
    far_copy_out(far_ptr{at, env_seg}, loading_path, uint16_t(path_length + 1));

    // The prefix.
    uint16_t parent = current_psp;
    far_fill(far_ptr{0, psp}, 0, 0x100);
    poke16(psp, 0x00, 0x20CD);
    poke16(psp, 0x02, uint16_t(psp + block));
    for (uint16_t i = 0; i < 12; ++i)
        poke8(psp, uint16_t(0x0A + i), peek8(0, uint16_t(0x22 * 4 + i)));
    poke16(psp, 0x16, parent);
    poke16(psp, 0x2C, env_seg);
    poke16(psp, 0x32, kHandles);
    poke16(psp, 0x34, 0x18);
    poke16(psp, 0x36, psp);
    poke16(psp, 0x38, 0xFFFF);
    poke16(psp, 0x3A, 0xFFFF);
    poke8(psp, 0x40, 5);
    poke16(psp, kPspParentDta, dta.off);
    poke16(psp, kPspParentDta + 2, dta.seg);
    poke8(psp, 0x50, 0xCD);
    poke8(psp, 0x51, 0x21);
    poke8(psp, 0x52, 0xCB);
    for (uint16_t i = 0; i < 11; ++i) {
        poke8(psp, uint16_t(0x5D + i), ' ');
        poke8(psp, uint16_t(0x6D + i), ' ');
    }
    uint8_t tail_length = tail[0] > 126 ? 126 : tail[0];
    poke8(psp, 0x80, tail_length);
    far_copy_out(far_ptr{0x81, psp}, tail + 1, tail_length);
    poke8(psp, uint16_t(0x81 + tail_length), 0x0D);
    inherit_handles(parent, psp);

    mem_set_owner(env_seg, psp);
    mem_set_owner(psp, psp);
    char name8[8];
    mem_set(name8, 0, 8);
    const char* base = loading_path;
    for (const char* p = loading_path; *p; ++p)
        if (*p == '\\')
            base = p + 1;
    for (int i = 0; i < 8 && base[i] && base[i] != '.'; ++i)
        name8[i] = base[i];
    mem_set_name(psp, name8);
    mem_set_name(env_seg, name8);

    // The stack at the top of the segment (or of the block), a zero word on
    // it so that a near RET reaches the INT 20h at offset 0, and the frame
    // the int 21h exit pops into the program's registers.
    uint32_t bytes = uint32_t(block) * 16;
    uint16_t sp = bytes >= 0x10000 ? 0xFFFE : uint16_t(bytes - 2);
    poke16(psp, sp, 0);
    uint16_t fr = uint16_t(sp - sizeof(Frame));
    Frame start{0, 0, 0x00FF, psp, 0x100, sp, 0x091C, psp, psp, 0x100, psp, 0x0202};
    far_copy_out(far_ptr{fr, psp}, &start, sizeof start);
    frame = uint32_t(psp) << 16 | fr;
    current_psp = psp;
    dta = far_ptr{0x80, psp};
    return 0;
}

void exec(Frame& f, uint32_t& out_frame)
{
    if (lo(f.ax) != 0) {
        f.ax = kErrFunction;
        f.flags |= 1;
        return;
    }
    char path[128];
    for (uint16_t i = 0; i < 127; ++i) {
        path[i] = char(peek8(f.ds, uint16_t(f.dx + i)));
        if (!path[i])
            break;
    }
    path[127] = 0;
    uint16_t env_seg = peek16(f.es, f.bx);
    uint16_t tail_off = peek16(f.es, uint16_t(f.bx + 2));
    uint16_t tail_seg = peek16(f.es, uint16_t(f.bx + 4));
    uint8_t tail[128];
    tail[0] = peek8(tail_seg, tail_off);
    if (tail[0] > 126)
        tail[0] = 126;
    far_copy_in(tail + 1, far_ptr{uint16_t(tail_off + 1), tail_seg}, tail[0]);
    for (uint8_t i = 0; i < tail[0]; ++i)
        if (tail[1 + i] == '\r')
            tail[0] = i;
    if (!env_seg)
        env_seg = peek16(current_psp, 0x2C);
    uint16_t parent = current_psp;
    uint32_t frame;
    if (uint16_t e = load_program(path, tail, far_ptr{0, env_seg}, frame)) {
        current_psp = parent;
        f.ax = e;
        f.flags |= 1;
        return;
    }
    // The parent waits on its own stack, the frame of its call on it.
    poke16(parent, 0x2E, uint16_t(out_frame));
    poke16(parent, 0x30, uint16_t(out_frame >> 16));
    f.ax = 0;
    f.flags &= uint16_t(~1u);
    far_copy_out(far_ptr{uint16_t(out_frame), uint16_t(out_frame >> 16)}, &f, sizeof f);
    out_frame = frame;
}

void terminate(uint8_t code, uint8_t type, uint16_t keep, uint32_t& out_frame)
{
    uint16_t psp = current_psp;
    uint16_t parent = peek16(psp, 0x16);
    far_ptr parent_dta{peek16(psp, kPspParentDta), peek16(psp, kPspParentDta + 2)};
    // The vectors a program may have changed through its prefix come back.
    for (uint16_t i = 0; i < 12; ++i)
        poke8(0, uint16_t(0x22 * 4 + i), peek8(psp, uint16_t(0x0A + i)));
    if (type == 3) {
        uint16_t largest;
        mem_resize(psp, keep < 6 ? 6 : keep, largest);
    } else {
        close_all_handles(psp);
        mem_free_owned_by(psp);
    }
    last_exit = uint16_t(code | type << 8);
    if (!parent) {
        current_psp = 0;
        // The first program is the machine's command interpreter: after an
        // abort it starts again; a normal end stops the machine.
        if (type == 1 || type == 2)
            restart_root();
        con_write("\r\nThe first program has ended (status ");
        con_write_dec(code);
        con_write("); the system is halted.\r\n");
        for (;;)
            asm volatile("cli; hlt");
    }
    current_psp = parent;
    dta = parent_dta;
    out_frame = uint32_t(peek16(parent, 0x30)) << 16 | peek16(parent, 0x2E);
}

void abort_program()
{
    con_pending_scan = 0;
    if (!current_psp)
        restart_root();
    uint32_t frame = 0;
    terminate(0, 2, 0, frame);
    unwind_to_exit(frame);
}

void kernel_main_loop()
{
    // The first program's environment: its search path, where the command
    // interpreter lies, and a writable directory for temporary files.
    char program[80];
    uint16_t n = 0;
    while (first_program[n] && first_program[n] != ' ' && n < sizeof program - 1) {
        program[n] = first_program[n];
        ++n;
    }
    program[n] = 0;
    uint8_t tail[128];
    uint16_t t = 0;
    for (const char* p = first_program + n; *p && t < 126; ++p)
        tail[1 + t++] = uint8_t(*p);
    tail[0] = uint8_t(t);

    char* e = kernel_environment;
    auto put = [&](const char* s) {
        while (*s)
            *e++ = *s++;
    };
    put("PATH=C:\\");
    *e++ = 0;
    put("COMSPEC=");
    put(program);
    *e++ = 0;
    put("TEMP=Z:\\");
    *e++ = 0;
    *e = 0;

    current_psp = 0;
    dta = far_ptr{0x80, kKernelSeg};
    uint32_t frame;
    if (uint16_t err = load_program(program, tail, near_far(kernel_environment), frame)) {
        con_write("Cannot start ");
        con_write(program);
        con_write(err == kErrNoMemory ? ": Not enough memory" : ": Bad command or file name");
        con_write("\r\nThe system is halted.\r\n");
        for (;;)
            asm volatile("cli; hlt");
    }
    enter_frame(frame);
}
