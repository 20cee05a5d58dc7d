#pragma once
// A small bit-banging host for the simulator tests: it writes the register bytes the way the
// station does (strobe/echo tick, clock on the control register, inverted data, Vpp), and
// nothing else, so the tests see the model exactly through the port.
#include "sim/sim_module.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>

namespace telvir::test {

class RegisterDriver {
public:
    explicit RegisterDriver(SimModule& sim, std::uint16_t base = 0x378) : sim_(sim), base_(base) { sim.setBase(base); }

    std::uint8_t shadow = 0;
    std::uint64_t statusReadsOfLastTick = 0;

    void setClock(int v) { sim_.out(base_ + 2, v ? 1 : 0); }
    // Logic level wanted on the data line; 1 releases it.
    void dataLevel(int level) { setBit(0x01, level == 0); }
    void setVpp(int v) { setBit(0x10, v != 0); }
    void strobeUp(bool up) { setBit(0x02, up); }
    std::uint8_t status() { return sim_.in(base_ + 1); }
    int dataIn() { return (status() & 0x10) ? 0 : 1; }

    void tick() {
        strobeUp(true);
        statusReadsOfLastTick = 0;
        for (int i = 0; i < 1201; ++i) {
            ++statusReadsOfLastTick;
            if (status() & 0x40) break;
        }
        strobeUp(false);
    }
    void ticks(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    void clockPulse() {
        tick();
        setClock(1);
        tick();
        setClock(0);
        tick();
    }

    void initLines() {
        shadow = 0x0C;
        setClock(0);
        dataLevel(0);
        setVpp(0);
        setClock(1);
        dataLevel(1);
        sim_.out(0x2F8, 0x88);
        setVpp(0);
    }
    // Entry with a Vpp blip when t2 > 0.
    void enter(int t1 = 1201, int t2 = 1, int t3 = 1, int t4 = 501) {
        setClock(0);
        dataLevel(0);
        ticks(t1);
        setVpp(1);
        if (t2 > 0) {
            ticks(t2);
            setVpp(0);
            ticks(t3);
            setVpp(1);
        }
        ticks(t4);
    }
    void exitFull() {
        setClock(0);
        dataLevel(0);
        setVpp(0);
        setClock(1);
        dataLevel(1);
    }
    void exitShort() {
        setClock(0);
        dataLevel(0);
        setVpp(0);
    }

    void sendBit(int bit) {
        dataLevel(bit);
        clockPulse();
    }
    void sendCommand(int code, int hold = 0) {
        setClock(0);
        dataLevel(0);
        tick();
        for (int i = 0; i < 4; ++i) {
            const int bit = (code >> i) & 1;
            if (hold > 0 && i == 3) {
                dataLevel(bit);
                setClock(1);
                ticks(hold);
                setClock(0);
                tick();
            } else {
                sendBit(bit);
            }
        }
        setClock(0);
        dataLevel(0);
        tick();
    }
    void writeData16(std::uint16_t value) {
        setClock(0);
        dataLevel(0);
        for (int i = 0; i < 16; ++i) sendBit((value >> i) & 1);
        dataLevel(0);
        tick();
    }
    void coreInstr(std::uint16_t word) {
        setClock(0);
        dataLevel(0);
        tick();
        for (int i = 0; i < 4; ++i) clockPulse();
        tick();
        for (int i = 0; i < 16; ++i) sendBit((word >> i) & 1);
        dataLevel(0);
        tick();
    }
    std::uint8_t readData8() {
        setClock(0);
        dataLevel(0);
        for (int i = 0; i < 8; ++i) clockPulse();
        dataLevel(1);
        tick();
        unsigned result = 0;
        for (int i = 0; i < 8; ++i) {
            setClock(1);
            tick();
            setClock(0);
            result = (result >> 1) | (dataIn() ? 0x80u : 0u);
            tick();
        }
        setClock(0);
        dataLevel(0);
        tick();
        return static_cast<std::uint8_t>(result);
    }
    void setTblPtr(std::uint32_t a) {
        coreInstr(0x0E00 | (a & 0xFF));
        coreInstr(0x6EF6);
        coreInstr(0x0E00 | ((a >> 8) & 0xFF));
        coreInstr(0x6EF7);
        coreInstr(0x0E00 | ((a >> 16) & 0xFF));
        coreInstr(0x6EF8);
    }
    std::uint8_t readByte() {
        sendCommand(9);
        return readData8();
    }
    std::uint16_t readWord() {
        const std::uint8_t low = readByte();
        const std::uint8_t high = readByte();
        return static_cast<std::uint16_t>(high << 8 | low);
    }
    void programPulse(int hold = 121) {
        sendCommand(0, hold);
        writeData16(0);
    }
    // Table writes from TBLPTR: every word but the last with post-increment (command 13), the last
    // one starting the write (command 15), then its programming pulse.
    void programWords(std::initializer_list<std::uint16_t> words) {
        std::size_t left = words.size();
        for (std::uint16_t w : words) {
            sendCommand(--left == 0 ? 15 : 13);
            writeData16(w);
        }
        programPulse();
    }
    // Starts the write of `value` at TBLPTR and leaves the programming NOP's fourth clock high:
    // the write's hold is running when this returns.
    void beginProgramHold(std::uint16_t value = 0) {
        sendCommand(15);
        writeData16(value);
        setClock(0);
        dataLevel(0);
        tick();
        for (int i = 0; i < 3; ++i) sendBit(0);
        setClock(1);
    }
    void singlePanelSetup() {
        setTblPtr(0x3C0006);
        sendCommand(12);
        writeData16(0);
        coreInstr(0x8EA6);
        coreInstr(0x9CA6);
    }
    // The bulk erase `code` up to its wait: the erase is running when this returns.
    void beginEraseByCode(std::uint8_t code) {
        setTblPtr(0x3C0004);
        sendCommand(12);
        writeData16(code);
        sendCommand(0);
        writeData16(0);
        sendCommand(0);
    }
    void eraseByCode(std::uint8_t code, int wait = 5002) {
        beginEraseByCode(code);
        ticks(wait);
        writeData16(0);
    }
    void rowErase(std::uint32_t word, int wait = 602) {
        setTblPtr(2 * word);
        for (std::uint16_t w : {0x84A6, 0x88A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6}) coreInstr(w);
        sendCommand(0);
        ticks(wait);
        writeData16(0);
        coreInstr(0x94A6);
    }
    // The row erase with the NOP's 4th clock held high through the wait, then the discharge tick
    // and the plain NOP's remaining ticks: the station's Icsp::RowErase, access for access.
    void rowEraseHeld(std::uint32_t word, int hold = 602) {
        setTblPtr(2 * word);
        for (std::uint16_t w : {0x84A6, 0x88A6, 0x0E55, 0x6EA7, 0x0EAA, 0x6EA7, 0x82A6}) coreInstr(w);
        setClock(0);
        dataLevel(0);
        tick();
        for (int i = 0; i < 3; ++i) clockPulse();
        tick();
        setClock(1);
        ticks(hold);
        setClock(0);
        ticks(3);
        writeData16(0);
        coreInstr(0x94A6);
    }
    void writeBlock8(std::uint32_t word, const std::array<std::uint16_t, 4>& words, int hold = 121) {
        setTblPtr(2 * word);
        for (int i = 0; i < 3; ++i) {
            sendCommand(13);
            writeData16(words[i]);
        }
        sendCommand(15);
        writeData16(words[3]);
        programPulse(hold);
    }
    // One configuration byte at 300000h + index, the way the configuration write sends it.
    void writeConfigByte(int index, std::uint8_t value) {
        setTblPtr(0x300000 + index);
        sendCommand(15);
        writeData16((index & 1) ? static_cast<std::uint16_t>(value << 8) : value);
        programPulse();
    }
    void configSetup() {
        setTblPtr(0x3C0006);
        sendCommand(12);
        writeData16(0);
        coreInstr(0x8EA6);
        coreInstr(0x8CA6);
    }

private:
    void setBit(std::uint8_t mask, bool set) {
        shadow = set ? static_cast<std::uint8_t>(shadow | mask) : static_cast<std::uint8_t>(shadow & ~mask);
        sim_.out(base_, shadow);
    }

    SimModule& sim_;
    std::uint16_t base_;
};

} // namespace telvir::test
