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
#include "common/translation.h"

#include <algorithm>
#include <charconv>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace telvir {

namespace {

// First word of the header line; the loader accepts only this word followed by the version 1.
constexpr const char* Magic = "telvir-sim-state";
// 1 << 20 is 1048576 bytes. The size check runs after each append, so reading stops at most one
// 4096-byte chunk past this limit.
constexpr std::uintmax_t MaxStateFileBytes = 1 << 20;
// Each prog or eeprom line holds one 32-byte row, written as 64 hex digits, and its address must
// be a multiple of 20h.
constexpr std::uint32_t RowBytes = 32;

// Accepts exactly `digits` hex digits and nothing else. "0100" passes for four digits, while
// "100", "0x10" and "1G" fail: from_chars takes no prefix or sign, and stop == end rejects
// trailing characters.
bool parseHex(const std::string& text, std::size_t digits, std::uint32_t& value) {
    if (text.size() != digits) return false;
    const char* end = text.data() + text.size();
    const auto [stop, ec] = std::from_chars(text.data(), end, value, 16);
    return ec == std::errc() && stop == end;
}

} // namespace

// Reads the whole file into memory, parses it into a separate image, and replaces the chip's
// contents only when every line has passed. The run's content faults are then put back on top.
bool SimModule::loadState(const std::string& path, std::string& error) {
    // A FIFO or a device is not a state file: opened without waiting, refused by type.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // Opening fails on a missing file or a denied permission. The chip is left untouched.
    if (fd < 0) {
        error = Tr("cannot open the simulator state file {1}: {2}", {path, SystemReason(errno)});
        return false;
    }
    std::string text;
    {
        struct stat st {};
        // The check runs fstat on the descriptor already opened, so it judges the very file that
        // will be read, not the path a second time.
        const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
        if (!regular) {
            ::close(fd);
            error = Tr("simulator state file {1} is not a regular file", {path});
            return false;
        }
        char chunk[4096];
        for (;;) {
            const ssize_t n = ::read(fd, chunk, sizeof chunk);
            // A read interrupted by a signal is simply retried.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = Tr("cannot read the simulator state file {1}: {2}", {path, SystemReason(errno)});
                ::close(fd);
                return false;
            }
            if (n == 0) break;
            text.append(chunk, static_cast<std::size_t>(n));
            // Without this cap, a huge file would be read into memory whole before parsing could
            // reject it.
            if (text.size() > MaxStateFileBytes) {
                ::close(fd);
                error = Tr("simulator state file {1} is larger than 1 MB; it is not a state file", {path});
                return false;
            }
        }
        ::close(fd);
    }

    // Built apart and put in place only when the whole file is good.
    ChipMemory image;
    // Rows of program memory and EEPROM that the file does not list stay at FFh, which is the
    // erased value.
    image.program.assign(ProgramBytes, 0xFF);
    std::fill(std::begin(image.eeprom), std::end(image.eeprom), 0xFF);
    // One flag per 32-byte EEPROM row catches a row given twice.
    std::vector<bool> eepromRowSeen(EepromBytes / RowBytes, false);
    // The current device ID is kept unless the file has a devid line. devid is not checked for
    // duplicates, so a later devid line overrides an earlier one.
    image.devid1 = contents().devid1;
    image.devid2 = contents().devid2;
    // config, id and end must each appear; the check after the loop enforces this.
    bool haveHeader = false, haveConfig = false, haveId = false, haveEnd = false;
    // One flag per 32-byte program row, ProgramBytes / 32 in all.
    std::vector<bool> rowSeen(ProgramBytes / RowBytes, false);
    std::istringstream lines(text);
    std::string line;
    int number = 0;
    // Every error goes through this lambda, so `return fail(...)` both sets `error` with the
    // current line number and returns false.
    auto fail = [&](std::string what) {
        // A quoted word of a damaged file may hold control bytes; a NUL would cut the message.
        for (char& c : what)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
        error = Tr("simulator state file {1}, line {2}: {3} (fix the file or delete it to start with an erased chip)",
                   {path, std::to_string(number), what});
        return false;
    };
    while (std::getline(lines, line)) {
        ++number;
        // Strips a trailing carriage return, so files with CRLF line endings parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        // Blank lines and lines starting with # are skipped everywhere, even before the header and
        // after end.
        if (!(words >> key) || key[0] == '#') continue;
        // Any other keyword after end makes the whole file invalid.
        if (haveEnd) return fail(Tr("text after the end line"));
        std::vector<std::string> args;
        for (std::string w; words >> w;) args.push_back(w);
        // The first meaningful line must be exactly "telvir-sim-state 1". Otherwise parsing stops
        // at once.
        if (!haveHeader) {
            if (key != Magic || args.size() != 1 || args[0] != "1")
                return fail(Tr("not a simulator state file (expected \"{1} 1\")", {Magic}));
            haveHeader = true;
            continue;
        }
        // Scratch value reused by every parseHex call below.
        std::uint32_t v = 0;
        if (key == "devid") {
            if (args.size() != 2) return fail(Tr("devid needs two hex bytes"));
            if (!parseHex(args[0], 2, v)) return fail(Tr("bad DEVID1 byte '{1}'", {args[0]}));
            image.devid1 = static_cast<std::uint8_t>(v);
            if (!parseHex(args[1], 2, v)) return fail(Tr("bad DEVID2 byte '{1}'", {args[1]}));
            image.devid2 = static_cast<std::uint8_t>(v);
        } else if (key == "config") {
            if (haveConfig) return fail(Tr("config given twice"));
            // Needs exactly ConfigBytes values, each of them two hex digits.
            if (args.size() != ConfigBytes) return fail(Tr("config needs 14 hex bytes"));
            for (int i = 0; i < ConfigBytes; ++i) {
                if (!parseHex(args[i], 2, v)) return fail(Tr("bad configuration byte '{1}'", {args[i]}));
                // A set bit outside the byte's ConfigMask is rejected rather than masked off, so a
                // stored byte always equals its value in the file.
                if (v & ~std::uint32_t{ConfigMask[i]})
                    return fail(Tr("configuration byte {1} has bits the chip does not implement", {std::to_string(i)}));
                image.config[i] = static_cast<std::uint8_t>(v);
            }
            haveConfig = true;
        } else if (key == "id") {
            if (haveId) return fail(Tr("id given twice"));
            if (args.size() != IdWordCount) return fail(Tr("id needs four hex words"));
            for (int i = 0; i < IdWordCount; ++i) {
                if (!parseHex(args[i], 4, v)) return fail(Tr("bad ID word '{1}'", {args[i]}));
                image.id[i] = static_cast<std::uint16_t>(v);
            }
            haveId = true;
        } else if (key == "prog") {
            if (args.size() != 2) return fail(Tr("prog needs an address and 64 hex digits"));
            // The address must be four digits, a multiple of 20h and below ProgramBytes. For
            // example, 0100h passes and marks row 0100h / 20h = 8.
            if (!parseHex(args[0], 4, v) || v % RowBytes != 0 || v >= ProgramBytes)
                return fail(Tr("bad row address '{1}' (a multiple of 20h below 8000h)", {args[0]}));
            const std::uint32_t address = v;
            // A duplicate row is rejected rather than allowed to overwrite the first.
            if (rowSeen[address / RowBytes]) return fail(Tr("row {1} given twice", {args[0]}));
            rowSeen[address / RowBytes] = true;
            if (args[1].size() != 2 * RowBytes) return fail(Tr("a prog row needs exactly 64 hex digits"));
            for (std::uint32_t i = 0; i < RowBytes; ++i) {
                // Digit pair i becomes the byte at address + i. Pair 0 is the row's first byte.
                if (!parseHex(args[1].substr(2 * i, 2), 2, v)) return fail(Tr("bad hex digits in row {1}", {args[0]}));
                image.program[address + i] = static_cast<std::uint8_t>(v);
            }
        } else if (key == "eeprom") {
            if (args.size() != 2) return fail(Tr("eeprom needs an offset and 64 hex digits"));
            // Two digits allow offsets up to FFh, and the offset must be a multiple of 20h.
            if (!parseHex(args[0], 2, v) || v % RowBytes != 0)
                return fail(Tr("bad EEPROM row offset '{1}' (a multiple of 20h below 100h)", {args[0]}));
            const std::uint32_t offset = v;
            if (eepromRowSeen[offset / RowBytes]) return fail(Tr("EEPROM row {1} given twice", {args[0]}));
            eepromRowSeen[offset / RowBytes] = true;
            if (args[1].size() != 2 * RowBytes) return fail(Tr("an eeprom row needs exactly 64 hex digits"));
            for (std::uint32_t i = 0; i < RowBytes; ++i) {
                if (!parseHex(args[1].substr(2 * i, 2), 2, v)) return fail(Tr("bad hex digits in EEPROM row {1}", {args[0]}));
                image.eeprom[offset + i] = static_cast<std::uint8_t>(v);
            }
        } else if (key == "end") {
            if (!args.empty()) return fail(Tr("end takes no arguments"));
            haveEnd = true;
        } else {
            return fail(Tr("unknown keyword '{1}'", {key}));
        }
    }
    // The file had no meaningful line at all. The line number is set to 0, since no single line is
    // to blame.
    if (!haveHeader) {
        number = 0;
        return fail(Tr("empty file, not a simulator state file"));
    }
    // When several lines are missing, only the first of config, id and end is named.
    if (!haveConfig || !haveId || !haveEnd)
        return fail(Tr("file is incomplete (missing {1} line)", {!haveConfig ? "config" : !haveId ? "id" : "end"}));

    // The image is fully validated at this point, so the chip changes in one step or not at all.
    contents() = std::move(image);
    // Faults given for the run win over what the file says.
    applyContentFaults();
    return true;
}

// Writes every non-erased row plus the devid, config and id lines, in the format that loadState
// reads back.
bool SimModule::saveState(const std::string& path, std::string& error) const {
    // A link is written through: its target gets the new state and the link stays a link.
    std::error_code ec;
    std::filesystem::path target = path;
    // Follows at most 40 links. A relative target is resolved against the link's own directory:
    // /a/s pointing to ../b/state gives /a/../b/state.
    for (int hops = 0; hops < 40 && std::filesystem::is_symlink(target, ec); ++hops) {
        const std::filesystem::path next = std::filesystem::read_symlink(target, ec);
        if (ec) break;
        target = next.is_absolute() ? next : target.parent_path() / next;
    }
    // Written to a new file of a unique name beside the target and renamed over it, so a crash
    // or a kill never leaves half a file, and no file of the user's is replaced on the way.
    std::string temp = target.string() + ".XXXXXX";
    // mkstemp replaces XXXXXX with a unique name and creates the file itself, so no existing file
    // is opened.
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        error = Tr("cannot create a temporary file beside the simulator state file {1}: {2}",
                   {target.string(), SystemReason(errno)});
        return false;
    }
    std::string text;
    text.reserve(8192);
    char line[160];
    // Formats into the 160-byte buffer and appends the result. Every format used here fits well
    // within that buffer.
    auto add = [&](const char* format, auto... values) {
        const int n = std::snprintf(line, sizeof line, format, values...);
        text.append(line, static_cast<std::size_t>(n));
    };
    // The comment line is skipped by loadState's # rule.
    add("%s 1\n# simulated PIC18F452: rows not listed are erased (FFh)\n", Magic);
    add("devid %02X %02X\nconfig", contents().devid1, contents().devid2);
    for (std::uint8_t b : contents().config) add(" %02X", b);
    add("\nid %04X %04X %04X %04X\n", contents().id[0], contents().id[1], contents().id[2], contents().id[3]);
    // Rows that are all FFh are left out, which matches loadState filling unlisted rows with FFh.
    for (std::uint32_t row = 0; row < ProgramBytes; row += RowBytes) {
        bool erased = true;
        for (std::uint32_t i = 0; i < RowBytes; ++i) erased = erased && contents().program[row + i] == 0xFF;
        if (erased) continue;
        // Four hex digits, the width parseHex requires for prog addresses.
        add("prog %04X ", row);
        for (std::uint32_t i = 0; i < RowBytes; ++i) add("%02X", contents().program[row + i]);
        text += '\n';
    }
    for (std::uint32_t row = 0; row < EepromBytes; row += RowBytes) {
        bool erased = true;
        for (std::uint32_t i = 0; i < RowBytes; ++i) erased = erased && contents().eeprom[row + i] == 0xFF;
        if (erased) continue;
        // Two hex digits, the width loadState requires for EEPROM offsets.
        add("eeprom %02X ", row);
        for (std::uint32_t i = 0; i < RowBytes; ++i) add("%02X", contents().eeprom[row + i]);
        text += '\n';
    }
    text += "end\n";
    // Holds the first error seen. Later failures of fsync or close do not replace it.
    int err = 0;
    for (std::size_t done = 0; done < text.size() && err == 0;) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        // A write of 0 bytes counts as EIO. This keeps the loop from spinning when nothing makes
        // progress.
        if (n <= 0) err = n < 0 ? errno : EIO;
        else done += static_cast<std::size_t>(n);
    }
    // The mode a plain create would give (mkstemp makes 0600), or the old file's.
    struct stat old {};
    // An existing target keeps its permission bits, including setuid, setgid and sticky.
    if (::stat(target.c_str(), &old) == 0) {
        (void)::fchmod(fd, old.st_mode & 07777);
    } else {
        // umask can only be read by setting it, so it is set to 0 and then restored. A umask of
        // 022 gives 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        (void)::fchmod(fd, 0666 & ~mask);
    }
    // Data reaches the disk before the rename makes the name point to it.
    if (err == 0 && ::fsync(fd) != 0) err = errno;
    // Errors from close also count, since some file systems report write failures only there.
    if (::close(fd) != 0 && err == 0) err = errno;
    // On any error the temporary file is removed and the target stays as it was.
    if (err != 0) {
        error = Tr("cannot write the simulator state file {1}: {2}", {target.string(), SystemReason(err)});
        ::unlink(temp.c_str());
        return false;
    }
    // The temporary file lies in the target's own directory, so rename replaces the target in one
    // step.
    if (std::rename(temp.c_str(), target.c_str()) != 0) {
        error = Tr("cannot replace the simulator state file {1}: {2}", {target.string(), SystemReason(errno)});
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

} // namespace telvir
