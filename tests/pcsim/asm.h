// Test helper: assembles small real-mode programs with nasm into a
// temporary drive folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

namespace fs = std::filesystem;

class TempDrive {
public:
    TempDrive() {
        char tmpl[] = "/tmp/pcsim_test_XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
        dir_ = tmpl;
    }
    ~TempDrive() { fs::remove_all(dir_); }
    const fs::path& dir() const { return dir_; }
    // Assembles `source` (org 100h is added) into NAME.COM in the folder.
    void com(const std::string& name, const std::string& source) const {
        fs::path src = dir_ / (name + ".asm.tmp");
        std::ofstream(src) << "bits 16\norg 100h\n" << source << "\n";
        std::string cmd = "nasm -f bin -o '" + (dir_ / (name + ".COM")).string() + "' '" + src.string() + "'";
        if (std::system(cmd.c_str()) != 0) throw std::runtime_error("nasm failed for " + name);
        fs::remove(src);
    }
    void put(const std::string& name, const std::string& bytes) const {
        std::ofstream(dir_ / name, std::ios::binary) << bytes;
    }
    std::string get(const std::string& name) const {
        std::ifstream f(dir_ / name, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }

private:
    fs::path dir_;
};
