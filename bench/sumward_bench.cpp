// Cost of SUMWARD's MD5 on the target: the 16-bit code of the block function
// counted statically from its disassembly, and md5_feed run under Unicorn in
// 16-bit real mode over N blocks, so the figures do not depend on the host.
// With the emulated PC built, also the whole program: a list of one 1 MiB
// file against the same list with an empty file.
#include <unicorn/unicorn.h>

#ifdef SUMWARD_WITH_PCSIM
#include "pcsim/machine.h"

#include <filesystem>
#include <fstream>
#endif

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& command)
{
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0)
        out.append(buf, n);
    pclose(pipe);
    return out;
}

std::map<std::string, uint32_t> symbols(const std::string& elf)
{
    std::map<std::string, uint32_t> result;
    std::string text = run("nm " + elf);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        unsigned long address;
        char kind;
        char name[256];
        if (sscanf(line.c_str(), "%lx %c %255s", &address, &kind, name) == 3)
            result[name] = uint32_t(address);
    }
    return result;
}

struct static_count {
    int instructions = 0;
    int branches = 0;
};

// Instructions of one function in the disassembly, and how many of them
// could jump (a straight-line function runs each exactly once).
static_count count_function(const std::string& elf, const std::string& symbol)
{
    std::string text = run("objdump -d -Mi8086 --no-show-raw-insn " + elf);
    static_count count;
    size_t start = text.find("<" + symbol + ">:\n");
    if (start == std::string::npos)
        return count;
    size_t end = text.find("\n\n", start);
    std::string body = text.substr(start, end - start);
    size_t at = body.find('\n') + 1;
    while (at < body.size()) {
        size_t eol = body.find('\n', at);
        std::string line = body.substr(at, eol - at);
        at = eol == std::string::npos ? body.size() : eol + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            continue;
        ++count.instructions;
        std::string mnemonic = line.substr(tab + 1);
        if (mnemonic[0] == 'j' || mnemonic.rfind("loop", 0) == 0)
            ++count.branches;
    }
    return count;
}

uint64_t executed;

void count_instruction(uc_engine*, uint64_t, uint32_t, void*)
{
    ++executed;
}

// Runs md5_feed(state, data, blocks * 64) in real mode and returns the
// instructions executed.
uint64_t feed_instructions(const std::string& com, const std::map<std::string, uint32_t>& sym,
                           unsigned blocks)
{
    const uint32_t segment = 0x1000, base = segment * 16;
    const uint32_t state = 0xB000, data = 0xB100, stop = 0xFF00, stack = 0xFFF0;
    uc_engine* uc;
    if (uc_open(UC_ARCH_X86, UC_MODE_16, &uc) != UC_ERR_OK)
        return 0;
    uc_mem_map(uc, 0, 2 * 1024 * 1024, UC_PROT_ALL);
    std::string image = run("cat " + com);
    uc_mem_write(uc, base + 0x100, image.data(), image.size());
    std::vector<uint8_t> zeros(0x100, 0);
    uc_mem_write(uc, base + state, zeros.data(), zeros.size());
    std::vector<uint8_t> message(blocks * 64);
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = uint8_t(i * 7 + 1);
    if (!message.empty())
        uc_mem_write(uc, base + data, message.data(), message.size());
    uint8_t halt = 0xF4;
    uc_mem_write(uc, base + stop, &halt, 1);
    // A 32-bit return address, as a calll pushes under -m16.
    uint32_t sp = stack - 4;
    uc_mem_write(uc, base + sp, &stop, 4);

    uint32_t seg = segment;
    for (int reg : {UC_X86_REG_CS, UC_X86_REG_DS, UC_X86_REG_ES, UC_X86_REG_SS})
        uc_reg_write(uc, reg, &seg);
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);

    uint32_t eax = state, edx = 0, ecx = 0, eip = sym.at("_Z9md5_startP9md5_state");
    uc_reg_write(uc, UC_X86_REG_EAX, &eax);
    uc_reg_write(uc, UC_X86_REG_EIP, &eip);
    uc_emu_start(uc, eip, stop, 0, 0);

    uc_hook hook;
    uc_hook_add(uc, &hook, UC_HOOK_CODE, reinterpret_cast<void*>(count_instruction), nullptr, 1, 0);
    executed = 0;
    eax = state, edx = data, ecx = blocks * 64, eip = sym.at("_Z8md5_feedP9md5_statePKvj");
    uc_mem_write(uc, base + sp, &stop, 4);
    uc_reg_write(uc, UC_X86_REG_ESP, &sp);
    uc_reg_write(uc, UC_X86_REG_EAX, &eax);
    uc_reg_write(uc, UC_X86_REG_EDX, &edx);
    uc_reg_write(uc, UC_X86_REG_ECX, &ecx);
    uc_err err = uc_emu_start(uc, eip, stop, 0, 0);
    uc_close(uc);
    if (err != UC_ERR_OK) {
        fprintf(stderr, "emulation failed: %s\n", uc_strerror(err));
        return 0;
    }
    return executed;
}

#ifdef SUMWARD_WITH_PCSIM
// Runs SUMWARD over a list naming one file of `length` bytes whose digest is
// stored (so the run neither waits nor writes).
pcsim::RunResult whole_run(const std::string& com, size_t length)
{
    namespace fs = std::filesystem;
    char templ[] = "/tmp/sumward_bench_XXXXXX";
    fs::path dir = mkdtemp(templ);
    std::string data(length, '\0');
    for (size_t i = 0; i < length; ++i)
        data[i] = char(i * 7 + 1);
    std::ofstream(dir / "DATA.BIN", std::ios::binary).write(data.data(), std::streamsize(length));
    // The stored digest need not match for the count: a mismatch would wait
    // for a Y, so the list is given the file's real digest.
    std::string digest = run("md5sum " + (dir / "DATA.BIN").string()).substr(0, 32);
    for (char& c : digest)
        c = char(toupper(static_cast<unsigned char>(c)));
    std::ofstream(dir / "LIST.TXT", std::ios::binary) << "DATA.BIN " << digest << "\r\n";
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 4'000'000'000ull;
    pcsim::Machine m(cfg);
    m.mount_folder('C', dir.string());
    m.set_current_drive('C');
    pcsim::RunResult r = m.run(com, "LIST.TXT");
    fs::remove_all(dir);
    std::string expected_end = "OK!\r\n";
    if (!r.ok() || r.exit_status != 0 || r.console_output.size() < expected_end.size() ||
        r.console_output.compare(r.console_output.size() - expected_end.size(), expected_end.size(),
                                 expected_end) != 0) {
        fprintf(stderr, "whole run over %zu bytes did not check out: %s %s\n", length,
                pcsim::stop_reason_name(r.reason), r.console_output.c_str());
        r.instructions = 0;
    }
    return r;
}

const char* call_name(uint8_t ah)
{
    switch (ah) {
    case 0x09: return "write string";
    case 0x25: return "set vector";
    case 0x30: return "version";
    case 0x35: return "get vector";
    case 0x3C: return "create";
    case 0x3D: return "open";
    case 0x3E: return "close";
    case 0x3F: return "read";
    case 0x40: return "write";
    case 0x41: return "delete";
    case 0x42: return "seek";
    case 0x44: return "ioctl";
    case 0x48: return "allocate";
    case 0x49: return "free";
    case 0x4A: return "resize";
    case 0x4C: return "exit";
    case 0x59: return "extended error";
    default: return "";
    }
}

bool whole_program(const std::string& com)
{
    const size_t mib = size_t(1) << 20;
    pcsim::RunResult empty = whole_run(com, 0), full = whole_run(com, mib);
    if (empty.instructions == 0 || full.instructions <= empty.instructions)
        return false;
    printf("whole program in pcsim: %llu instructions with an empty file, %llu with a 1 MiB file\n",
           (unsigned long long)empty.instructions, (unsigned long long)full.instructions);
    printf("whole program in pcsim: %.2f instructions per byte digested\n",
           double(full.instructions - empty.instructions) / double(mib));
    printf("kernel calls (int 21h) of the 1 MiB run, by function (empty-file run in brackets):\n");
    for (const auto& [ah, count] : full.kernel_calls) {
        auto other = empty.kernel_calls.find(ah);
        printf("  AH=%02Xh %-15s %8llu  (%llu)\n", ah, call_name(ah), (unsigned long long)count,
               (unsigned long long)(other == empty.kernel_calls.end() ? 0 : other->second));
    }
    return true;
}
#endif

}  // namespace

int main(int argc, char** argv)
{
    std::string elf = argc > 1 ? argv[1] : SUMWARD_ELF;
    std::string com = argc > 2 ? argv[2] : SUMWARD_COM;
    auto sym = symbols(elf);
    if (!sym.count("_Z9md5_blockPjPKh") || !sym.count("_Z8md5_feedP9md5_statePKvj")) {
        fprintf(stderr, "no MD5 symbols in %s\n", elf.c_str());
        return 1;
    }
    static_count block = count_function(elf, "_Z9md5_blockPjPKh");
    printf("md5_block: %d instructions in its 16-bit code, %d of them branches\n", block.instructions,
           block.branches);
    if (block.branches == 0)
        printf("md5_block: straight-line, so %d instructions per 64-byte block (%.2f per byte)\n",
               block.instructions, block.instructions / 64.0);

    const unsigned blocks = 16 * 1024 / 64;  // the most that fits in the segment at once
    uint64_t none = feed_instructions(com, sym, 0), many = feed_instructions(com, sym, blocks);
    if (many <= none) {
        fprintf(stderr, "emulated run gave no count\n");
        return 1;
    }
    double per_block = double(many - none) / blocks;
    printf("md5_feed, emulated: %llu instructions for 0 blocks, %llu for %u blocks\n",
           (unsigned long long)none, (unsigned long long)many, blocks);
    printf("md5_feed, emulated: %.1f instructions per 64-byte block, %.2f per byte\n", per_block,
           per_block / 64.0);
#ifdef SUMWARD_WITH_PCSIM
    if (!whole_program(com)) {
        fprintf(stderr, "whole-program run gave no count\n");
        return 1;
    }
#endif
    return 0;
}
