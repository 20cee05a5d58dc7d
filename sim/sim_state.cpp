// State file of the simulated chip: a small line-oriented text file, see docs/sim.md.
//
//   telvir-sim-state 1
//   devid 24 04
//   config 00 27 0F 0F 00 01 85 00 0F C0 0F E0 0F 40
//   id FFFF FFFF FFFF FFFF
//   prog 0100 <64 hex digits: 32 bytes from byte address 0100h>
//   eeprom 20 <64 hex digits: 32 bytes of data EEPROM from offset 20h>
//   end
//
// Rows of program memory and data EEPROM that are not listed are erased (FFh); files written
// before the chip had its EEPROM simply have no eeprom rows. The closing "end" line catches
// a file cut short. Loading checks everything before touching the chip.
#include "sim/sim_module.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace telvir {

namespace {

constexpr const char* Magic = "telvir-sim-state";
constexpr std::uintmax_t MaxStateFileBytes = 1 << 20;
constexpr std::uint32_t RowBytes = 32;

bool parseHex(const std::string& text, std::size_t digits, std::uint32_t& value) {
    if (text.size() != digits) return false;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, 16);
    return ec == std::errc() && stop == end;
}

struct Image {
    std::vector<std::uint8_t> program = std::vector<std::uint8_t>(SimModule::ProgramBytes, 0xFF);
    std::uint8_t config[SimModule::ConfigBytes] = {};
    std::uint16_t id[SimModule::IdWordCount] = {};
    std::uint8_t eeprom[SimModule::EepromBytes] = {};
    std::uint8_t devid1 = 0, devid2 = 0;
};

} // namespace

bool SimModule::loadState(const std::string& path, std::string& error) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot open the simulator state file " + path + ": " + std::strerror(errno);
        return false;
    }
    std::string text;
    {
        char chunk[4096];
        while (file.read(chunk, sizeof chunk) || file.gcount() > 0) {
            text.append(chunk, static_cast<std::size_t>(file.gcount()));
            if (text.size() > MaxStateFileBytes) {
                error = "simulator state file " + path + " is larger than 1 MB; it is not a state file";
                return false;
            }
        }
        if (file.bad()) {
            error = "cannot read the simulator state file " + path;
            return false;
        }
    }

    Image image;
    std::fill(std::begin(image.eeprom), std::end(image.eeprom), 0xFF);
    std::vector<bool> eepromRowSeen(EepromBytes / RowBytes, false);
    image.devid1 = devid1_;
    image.devid2 = devid2_;
    bool haveHeader = false, haveConfig = false, haveId = false, haveEnd = false;
    std::vector<bool> rowSeen(ProgramBytes / RowBytes, false);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    auto fail = [&](std::string what) {
        // A quoted word of a damaged file may hold control bytes; a NUL would cut the message.
        for (char& c : what)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        error = "simulator state file " + path + ", line " + std::to_string(number) + ": " + what +
                " (fix the file or delete it to start with an erased chip)";
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        if (!(words >> key) || key[0] == '#') continue;
        if (haveEnd) return fail("text after the end line");
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        if (!haveHeader) {
            if (key != Magic || args.size() != 1 || args[0] != "1")
                return fail(std::string("not a simulator state file (expected \"") + Magic + " 1\")");
            haveHeader = true;
            continue;
        }
        std::uint32_t v = 0;
        if (key == "devid") {
            if (args.size() != 2) return fail("devid needs two hex bytes");
            if (!parseHex(args[0], 2, v)) return fail("bad DEVID1 byte '" + args[0] + "'");
            image.devid1 = static_cast<std::uint8_t>(v);
            if (!parseHex(args[1], 2, v)) return fail("bad DEVID2 byte '" + args[1] + "'");
            image.devid2 = static_cast<std::uint8_t>(v);
        } else if (key == "config") {
            if (haveConfig) return fail("config given twice");
            if (args.size() != ConfigBytes) return fail("config needs 14 hex bytes");
            for (int i = 0; i < ConfigBytes; ++i) {
                if (!parseHex(args[i], 2, v)) return fail("bad configuration byte '" + args[i] + "'");
                if (v & ~std::uint32_t{ConfigMask[i]})
                    return fail("configuration byte " + std::to_string(i) + " has bits the chip does not implement");
                image.config[i] = static_cast<std::uint8_t>(v);
            }
            haveConfig = true;
        } else if (key == "id") {
            if (haveId) return fail("id given twice");
            if (args.size() != IdWordCount) return fail("id needs four hex words");
            for (int i = 0; i < IdWordCount; ++i) {
                if (!parseHex(args[i], 4, v)) return fail("bad ID word '" + args[i] + "'");
                image.id[i] = static_cast<std::uint16_t>(v);
            }
            haveId = true;
        } else if (key == "prog") {
            if (args.size() != 2) return fail("prog needs an address and 64 hex digits");
            if (!parseHex(args[0], 4, v) || v % RowBytes != 0 || v >= ProgramBytes)
                return fail("bad row address '" + args[0] + "' (a multiple of 20h below 8000h)");
            const std::uint32_t address = v;
            if (rowSeen[address / RowBytes]) return fail("row " + args[0] + " given twice");
            rowSeen[address / RowBytes] = true;
            if (args[1].size() != 2 * RowBytes) return fail("a prog row needs exactly 64 hex digits");
            for (std::uint32_t i = 0; i < RowBytes; ++i) {
                if (!parseHex(args[1].substr(2 * i, 2), 2, v)) return fail("bad hex digits in row " + args[0]);
                image.program[address + i] = static_cast<std::uint8_t>(v);
            }
        } else if (key == "eeprom") {
            if (args.size() != 2) return fail("eeprom needs an offset and 64 hex digits");
            if (!parseHex(args[0], 2, v) || v % RowBytes != 0)
                return fail("bad EEPROM row offset '" + args[0] + "' (a multiple of 20h below 100h)");
            const std::uint32_t offset = v;
            if (eepromRowSeen[offset / RowBytes]) return fail("EEPROM row " + args[0] + " given twice");
            eepromRowSeen[offset / RowBytes] = true;
            if (args[1].size() != 2 * RowBytes) return fail("an eeprom row needs exactly 64 hex digits");
            for (std::uint32_t i = 0; i < RowBytes; ++i) {
                if (!parseHex(args[1].substr(2 * i, 2), 2, v)) return fail("bad hex digits in EEPROM row " + args[0]);
                image.eeprom[offset + i] = static_cast<std::uint8_t>(v);
            }
        } else if (key == "end") {
            if (!args.empty()) return fail("end takes no arguments");
            haveEnd = true;
        } else {
            return fail("unknown keyword '" + key + "'");
        }
    }
    if (!haveHeader) {
        number = 0;
        return fail("empty file, not a simulator state file");
    }
    if (!haveConfig || !haveId || !haveEnd)
        return fail(std::string("file is incomplete (missing ") +
                    (!haveConfig ? "config" : !haveId ? "id" : "end") + " line)");

    program_ = std::move(image.program);
    std::memcpy(config_, image.config, sizeof config_);
    std::memcpy(id_, image.id, sizeof id_);
    std::memcpy(eeprom_, image.eeprom, sizeof eeprom_);
    devid1_ = image.devid1;
    devid2_ = image.devid2;
    applyContentFaults();
    return true;
}

bool SimModule::saveState(const std::string& path, std::string& error) const {
    // Written beside the target and renamed over it, so a crash never leaves half a file.
    const std::string temp = path + ".tmp";
    std::FILE* file = std::fopen(temp.c_str(), "w");
    if (!file) {
        error = "cannot create the simulator state file " + temp + ": " + std::strerror(errno);
        return false;
    }
    std::fprintf(file, "%s 1\n# simulated PIC18F452: rows not listed are erased (FFh)\n", Magic);
    std::fprintf(file, "devid %02X %02X\nconfig", devid1_, devid2_);
    for (std::uint8_t b : config_) std::fprintf(file, " %02X", b);
    std::fprintf(file, "\nid %04X %04X %04X %04X\n", id_[0], id_[1], id_[2], id_[3]);
    for (std::uint32_t row = 0; row < ProgramBytes; row += RowBytes) {
        bool erased = true;
        for (std::uint32_t i = 0; i < RowBytes; ++i) erased = erased && program_[row + i] == 0xFF;
        if (erased) continue;
        std::fprintf(file, "prog %04X ", row);
        for (std::uint32_t i = 0; i < RowBytes; ++i) std::fprintf(file, "%02X", program_[row + i]);
        std::fputc('\n', file);
    }
    for (std::uint32_t row = 0; row < EepromBytes; row += RowBytes) {
        bool erased = true;
        for (std::uint32_t i = 0; i < RowBytes; ++i) erased = erased && eeprom_[row + i] == 0xFF;
        if (erased) continue;
        std::fprintf(file, "eeprom %02X ", row);
        for (std::uint32_t i = 0; i < RowBytes; ++i) std::fprintf(file, "%02X", eeprom_[row + i]);
        std::fputc('\n', file);
    }
    std::fputs("end\n", file);
    const bool written = !std::ferror(file);
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        error = "cannot write the simulator state file " + temp + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        error = "cannot replace the simulator state file " + path + ": " + std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

} // namespace telvir
