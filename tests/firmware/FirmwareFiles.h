#pragma once
// Firmware files for the tests: made with the cax library in a temporary
// folder, read back as raw bytes, tampered with.
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CaxFile.h"
#include "support/TestSupport.h"

namespace velmor::test {

inline std::vector<std::uint8_t> LoadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void SaveBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

class FirmwareFiles {
public:
    // Synthesizes and writes a file; returns its path.
    std::string Make(const std::string& name, const cax::SynthParams& p) {
        const cax::Contents c = cax::Synthesize(p);
        return Pack(name, c.main, c.stKind, c.st);
    }
    // Packs plain images (check fields computed) into a file.
    std::string Pack(const std::string& name, const std::vector<std::uint8_t>& main, cax::StKind kind,
                     const std::vector<std::uint8_t>& st) {
        const std::string path = dir.File(name);
        std::string error;
        EXPECT_TRUE(cax::Write(path, main, kind, st, error)) << error;
        return path;
    }
    std::string Path(const std::string& name) const { return dir.File(name); }

    TempDir dir;
};

inline cax::SynthParams Model(int model) {
    cax::SynthParams p;
    p.model = model;
    return p;
}

}  // namespace velmor::test
