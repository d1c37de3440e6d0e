// Program loading and running: a .COM program read from a drive or the
// host, its prefix and environment built, and the run until it ends.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>

#include "kernel/kernel.h"

namespace pcsim {

namespace {
std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(uint8_t(c)));
    return s;
}
}  // namespace

// Finds the host file of a program: a DOS path on a mounted drive, or a
// host path. `canonical` receives the name the program sees ("C:\\X.COM").
std::string Kernel::host_path_of(const std::string& program, std::string& canonical) {
    bool dos_like = program.size() >= 2 && program[1] == ':';
    if (!dos_like && program.find('/') != std::string::npos) {
        struct stat st{};
        if (stat(program.c_str(), &st) != 0) return {};
        std::string base = program.substr(program.rfind('/') + 1);
        canonical = std::string(1, char('A' + current_drive)) + ":\\" + upper(base);
        return program;
    }
    int drive;
    Path p;
    if (resolve(program, drive, p) || p.empty()) return {};
    canonical = std::string(1, char('A' + drive)) + ":";
    for (auto& c : p) canonical += "\\" + c;
    return drives[size_t(drive)].fs->host_path(p);
}

// The bytes of a program: a host file, or a file on a drive that only the
// kernel can read (one served by a filesystem driver).
bool Kernel::read_program(const std::string& program, std::string& canonical, std::vector<uint8_t>& image) {
    std::string host = host_path_of(program, canonical);
    if (!host.empty()) {
        std::ifstream in(host, std::ios::binary);
        if (!in) { load_error = "cannot open " + host; return false; }
        image.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        return true;
    }
    load_error = "program not found: " + program;
    std::shared_ptr<OpenFile> f;
    if (canonical.empty() || open_path(canonical, 0, f) || f->is_device()) return false;
    uint8_t chunk[0x8000];
    for (;;) {
        uint16_t got = 0;
        if (uint16_t e = f->read(chunk, sizeof chunk, got)) {
            load_error = "cannot read " + canonical + " (error " + std::to_string(e) + ")";
            f->close();
            return false;
        }
        image.insert(image.end(), chunk, chunk + got);
        // Enough to tell a program that is too large.
        if (got < sizeof chunk || image.size() > 0x10000) break;
    }
    f->close();
    return true;
}

bool Kernel::load_com(const std::vector<uint8_t>& image, const std::string& dos_name, const std::string& tail,
                      const std::vector<std::string>& environment) {
    if (image.size() >= 2 && ((image[0] == 'M' && image[1] == 'Z') || (image[0] == 'Z' && image[1] == 'M'))) {
        load_error = dos_name + " is an MZ executable, not a .COM program";
        return false;
    }
    if (image.size() > 0xFF00) {
        load_error = dos_name + " is " + std::to_string(image.size()) + " bytes; a .COM program holds at most 65280";
        return false;
    }
    if (tail.size() > 126) { load_error = "arguments longer than 125 characters (the command tail holds 126 with its leading blank)"; return false; }

    // Environment block: the strings, an empty one, the word 1, the path.
    std::vector<uint8_t> env;
    for (auto& s : environment) env.insert(env.end(), s.begin(), s.end()), env.push_back(0);
    if (environment.empty()) env.push_back(0);
    env.push_back(0);
    env.push_back(1);
    env.push_back(0);
    env.insert(env.end(), dos_name.begin(), dos_name.end());
    env.push_back(0);
    uint16_t largest;
    int err;
    uint16_t env_paras = uint16_t((env.size() + 15) / 16);
    uint16_t env_seg = mem_alloc(env_paras, 8, largest, err);
    if (!env_seg) { load_error = "not enough memory for the environment"; return false; }
    // A .COM program gets the largest free block.
    mem_alloc(0xFFFF, 8, largest, err);
    uint16_t need = uint16_t((image.size() + 0x100 + 0x100 + 15) / 16);
    if (largest < need) {
        mem_free(env_seg);
        load_error = "not enough memory to load " + dos_name;
        return false;
    }
    uint16_t psp = mem_alloc(largest, 8, largest, err);
    auto set_owner = [&](uint16_t block) {
        Mcb m = read_mcb(uint16_t(block - 1));
        m.owner = psp;
        write_mcb(m);
    };
    set_owner(env_seg);
    set_owner(psp);
    Mcb pm = read_mcb(uint16_t(psp - 1));
    std::string base = dos_name.substr(dos_name.rfind('\\') + 1);
    base = base.substr(0, base.find('.'));
    for (int i = 0; i < 8; ++i) cpu.write8(uint16_t(psp - 1), uint16_t(8 + i), i < int(base.size()) ? uint8_t(base[size_t(i)]) : 0);
    cpu.write(env_seg, 0, env.data(), env.size());

    // Program segment prefix, built here and then written.
    uint8_t p[0x100] = {};
    p[0] = 0xCD;
    p[1] = 0x20;
    uint16_t top = uint16_t(psp + pm.size);
    p[2] = uint8_t(top);
    p[3] = uint8_t(top >> 8);
    memcpy(p + 0x0A, &mem[0x22 * 4], 12);  // int 22h, 23h, 24h as they were
    uint16_t parent = current_psp;
    p[0x16] = uint8_t(parent);
    p[0x17] = uint8_t(parent >> 8);
    // The parent's handles, as DOS gives them: the first 20, each naming
    // the same open file (counted once more), but those opened not to be
    // inherited.
    memset(p + 0x18, 0xFF, 20);
    if (parent) {
        uint32_t from = jft_address(*this, parent);
        int count = std::min<int>(20, mem[linear(parent, 0x32)] | mem[linear(parent, 0x33)] << 8);
        for (int h = 0; h < count; ++h) {
            uint8_t idx = mem[from + uint32_t(h)];
            if (idx >= sft.size() || !sft[idx].refs || sft[idx].no_inherit) continue;
            p[0x18 + h] = idx;
            sft[idx].refs++;
        }
    }
    p[0x2C] = uint8_t(env_seg);
    p[0x2D] = uint8_t(env_seg >> 8);
    p[0x32] = 20;
    p[0x34] = 0x18;
    p[0x36] = uint8_t(psp);
    p[0x37] = uint8_t(psp >> 8);
    memset(p + 0x38, 0xFF, 4);
    p[0x40] = 5;
    p[0x50] = 0xCD;
    p[0x51] = 0x21;
    p[0x52] = 0xCB;
    // File control blocks from the first two arguments.
    {
        std::vector<std::string> words;
        std::string w;
        for (char c : tail) {
            if (c == ' ' || c == '\t') { if (!w.empty()) words.push_back(w), w.clear(); }
            else w.push_back(c);
        }
        if (!w.empty()) words.push_back(w);
        for (int f = 0; f < 2; ++f) {
            uint8_t* fcb = p + (f ? 0x6C : 0x5C);
            memset(fcb + 1, ' ', 11);
            if (size_t(f) >= words.size()) continue;
            std::string s = upper(words[size_t(f)]);
            if (s.size() >= 2 && s[1] == ':') { fcb[0] = uint8_t(s[0] - 'A' + 1); s = s.substr(2); }
            if (s.empty() || s[0] == '/') continue;
            auto dot = s.find('.');
            std::string b = s.substr(0, dot), e = dot == std::string::npos ? "" : s.substr(dot + 1);
            for (size_t i = 0; i < 8 && i < b.size(); ++i) fcb[1 + i] = uint8_t(b[i]);
            for (size_t i = 0; i < 3 && i < e.size(); ++i) fcb[9 + i] = uint8_t(e[i]);
        }
    }
    p[0x80] = uint8_t(tail.size());
    memcpy(p + 0x81, tail.data(), tail.size());
    p[0x81 + tail.size()] = 0x0D;

    cpu.write(psp, 0, p, sizeof p);
    cpu.write(psp, 0x100, image.data(), image.size());

    // Stack at the top of the segment (or of the block if smaller), with a
    // zero word on it, so that a near RET reaches the INT 20h at offset 0.
    uint32_t block_bytes = uint32_t(pm.size) * 16;
    uint16_t sp = block_bytes >= 0x10000 ? 0xFFFE : uint16_t(block_bytes - 2);
    cpu.write16(psp, sp, 0);
    for (int r : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS}) cpu.set_reg(r, psp);
    cpu.set_reg(UC_X86_REG_SP, sp);
    cpu.set_reg(UC_X86_REG_IP, 0x100);
    cpu.set_reg(UC_X86_REG_AX, 0);
    cpu.set_reg(UC_X86_REG_BX, 0);
    cpu.set_reg(UC_X86_REG_CX, 0x00FF);
    cpu.set_reg(UC_X86_REG_DX, psp);
    cpu.set_reg(UC_X86_REG_SI, 0x100);
    cpu.set_reg(UC_X86_REG_DI, sp);
    cpu.set_reg(UC_X86_REG_BP, 0x091C);
    uint32_t flags = 0x0202;
    cpu.set_eflags(flags);
    current_psp = psp;
    dta_seg = psp;
    dta_off = 0x80;
    program_running = true;
    trace(kTraceDos, "loaded %s at %04X (%zu bytes, block %u paragraphs)\n", dos_name.c_str(), psp, image.size(),
          pm.size);
    return true;
}

RunResult Kernel::run_loop(uint16_t cs, uint16_t ip) {
    RunResult r;
    size_t out_start = console.output().size();
    uint64_t start = cpu.executed();
    auto calls_before = stats.kernel_calls;
    cpu.set_reg(UC_X86_REG_CS, cs);
    cpu.set_reg(UC_X86_REG_IP, ip);
    cpu.set_run_reason(StopReason::exited);
    cpu.set_exit_pending(false);
    cpu.begin_run(cfg.max_instructions);
    console.enter_raw_terminal();
    bool ok = cpu.execute(linear(kBiosSeg, kExitTrap));
    if (!console.raw_held()) console.leave_raw_terminal();
    if (!ok) {
        r.error = cpu.error();
        StopReason why = cpu.run_reason();
        // The program is gone all the same, and those that started it:
        // give back what they held.
        while (program_running && current_psp != root_psp) terminate(0, 0);
        exec_frames.clear();
        current_psp = root_psp;
        cpu.set_exit_pending(false);
        cpu.set_run_reason(why);
        r.exit_status = -1;
    } else {
        r.exit_status = last_exit & 0xFF;
        r.termination_type = last_exit >> 8;
    }
    r.reason = cpu.run_reason();
    if (r.reason == StopReason::input_exhausted) r.error = "console input exhausted";
    r.console_output = console.output().substr(out_start);
    r.instructions = cpu.executed() - start;
    r.lowest_sp = cpu.lowest_sp();
    stats.instructions = cpu.executed();
    for (auto& [k, v] : stats.kernel_calls) {
        auto it = calls_before.find(k);
        uint64_t d = v - (it == calls_before.end() ? 0 : it->second);
        if (d) r.kernel_calls[k] = d;
    }
    return r;
}

RunResult Kernel::run_program(const std::string& program, const std::string& args) {
    RunResult r;
    std::string canonical;
    std::vector<uint8_t> image;
    if (!read_program(program, canonical, image) || !load_com(image, canonical, args.empty() ? "" : " " + args, cfg.environment)) {
        r.reason = StopReason::load_error;
        r.error = load_error;
        return r;
    }
    uint16_t psp = current_psp;
    r = run_loop(psp, 0x100);
    r.psp = psp;
    return r;
}

}  // namespace pcsim
