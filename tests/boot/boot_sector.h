// Test helper: small boot sectors assembled with nasm into one-cylinder
// hard-disk images (16 heads x 63 sectors), with serial-port routines.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace boottest {

// Routines for the test sectors, on the port at 3F8h: com_init (9600 8N1),
// com_putc (AL), com_puts (SI, zero-terminated), com_hex16 (AX), com_hex8
// (AL), com_getc (waits for a byte, AL).
inline const char* kSerialRoutines = R"(
com_init:
        mov dx, 3FBh
        mov al, 80h
        out dx, al
        mov dx, 3F8h
        mov al, 12
        out dx, al
        inc dx
        xor al, al
        out dx, al
        mov dx, 3FBh
        mov al, 03h
        out dx, al
        ret
com_putc:
        push dx
        push ax
        mov dx, 3FDh
.wait:  in al, dx
        test al, 20h
        jz .wait
        pop ax
        mov dx, 3F8h
        out dx, al
        pop dx
        ret
com_puts:
        lodsb
        test al, al
        jz .done
        call com_putc
        jmp com_puts
.done:  ret
com_hex16:
        push ax
        mov al, ah
        call com_hex8
        pop ax
com_hex8:
        push ax
        shr al, 4
        call .digit
        pop ax
        push ax
        and al, 0Fh
        call .digit
        pop ax
        ret
.digit: add al, '0'
        cmp al, '9'
        jbe .put
        add al, 7
.put:   jmp com_putc
com_getc:
        push dx
        mov dx, 3FDh
.wait:  in al, dx
        test al, 01h
        jz .wait
        mov dx, 3F8h
        in al, dx
        pop dx
        ret
)";

class ImageDir {
public:
    ImageDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "bootsec-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir_ = pattern;
    }
    ~ImageDir() { std::filesystem::remove_all(dir_); }
    const std::filesystem::path& dir() const { return dir_; }

    // NAME.img: `source` assembled at 7C00h with the serial routines behind
    // it and the boot signature, then `rest` (the following sectors), in
    // one cylinder. An empty signature leaves the sector unmarked.
    std::string image(const std::string& name, const std::string& source, const std::string& rest = "",
                      bool signature = true) const {
        auto src = dir_ / (name + ".asm");
        std::ofstream(src) << "bits 16\norg 7C00h\n"
                           << source << "\n"
                           << kSerialRoutines << "\ntimes 510 - ($ - $$) db 0\n"
                           << (signature ? "dw 0AA55h\n" : "dw 0\n");
        return assemble(name, src, rest);
    }
    // NAME.img from a boot sector's own source file.
    std::string image_from_file(const std::string& name, const std::filesystem::path& source,
                                const std::string& rest = "") const {
        return assemble(name, source, rest);
    }

private:
    std::string assemble(const std::string& name, const std::filesystem::path& src, const std::string& rest) const {
        auto bin = dir_ / (name + ".bin");
        std::string cmd = "nasm -f bin -o '" + bin.string() + "' '" + src.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("nasm failed for " + src.string());
        std::ifstream in(bin, std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        std::string img = bytes.str() + rest;
        img.resize(16 * 63 * 512, '\0');
        auto path = dir_ / (name + ".img");
        std::ofstream(path, std::ios::binary) << img;
        return path.string();
    }

    std::filesystem::path dir_;
};

}  // namespace boottest
