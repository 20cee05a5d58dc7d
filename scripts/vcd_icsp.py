#!/usr/bin/env python3
"""Decodes the ICSP transactions in a VCD trace of the simulated adapter (telvir-prog --trace).

Reads the lines as the simulated adapter writes them (clock, data_line, strobe, prog_mode, and the
violation comments), shifts in the 4-bit commands and 16-bit operands on the falling clock edges
as the chip does, counts ticks as strobe rises, and prints one line per transaction: the tick at
its first clock, the modelled time, the command, the operand, how long the 4th command clock was
held high (ticks and microseconds), and what the transaction does. Runs of table reads are
printed as one line with the bytes read.

Usage: scripts/vcd_icsp.py TRACE.vcd [--row ADDRESS] [--hold TICKS] [--context N]
  --row ADDRESS  only what acts on the 64-byte row at ADDRESS (hex): core instructions are kept
                 around the row's own table reads, writes and long holds
  --hold TICKS   only transactions whose 4th clock was held at least TICKS ticks, with --context
                 transactions before and after each (default 2)
Without a filter every transaction is printed. A trace that is not the simulator's ends with a
message and exit 2.
"""
import argparse
import os
import sys

COMMANDS = {
    0b0000: "core",
    0b0010: "TABLAT out",
    0b1000: "TBLRD*",
    0b1001: "TBLRD*+",
    0b1010: "TBLRD*-",
    0b1011: "TBLRD+*",
    0b1100: "TBLWT*",
    0b1101: "TBLWT*+2",
    0b1110: "TBLWT*-2",
    0b1111: "TBLWT start programming",
}
EECON1_BITS = {0: "RD", 1: "WR", 2: "WREN", 4: "FREE", 6: "CFGS", 7: "EEPGD"}
REGISTERS = {0xF6: "TBLPTRL", 0xF7: "TBLPTRH", 0xF8: "TBLPTRU", 0xF5: "TABLAT", 0xA6: "EECON1",
             0xA7: "EECON2", 0xA8: "EEDATA", 0xA9: "EEADR"}


def core_text(word):
    op, k = word >> 8, word & 0xFF
    if word == 0:
        return "NOP"
    if op == 0x0E:
        return f"MOVLW {k:02X}h"
    if op == 0x6E:
        return f"MOVWF {REGISTERS.get(k, f'{k:02X}h')}"
    if op == 0xEF:
        return f"GOTO (k<7:0> = {k:02X}h)"
    if word & 0xF000 == 0xF000:
        return f"GOTO (k<19:8> = {word & 0xFFF:03X}h)"
    if (op & 0xF1) in (0x80, 0x90) and k == 0xA6:
        bit = (word >> 9) & 7
        return f"{'BSF' if op & 0xF1 == 0x80 else 'BCF'} EECON1,{EECON1_BITS.get(bit, bit)}"
    if word == 0x2AF6:
        return "INCF TBLPTRL"
    return f"{word:04X}h"


class Decoder:
    def __init__(self):
        self.ticks = 0
        self.tblptr = 0
        self.wreg = 0
        self.reset()

    def reset(self):
        self.in_command = True
        self.bits = 0
        self.value = 0
        self.command = 0
        self.start = (0, 0)
        self.fourth = (0, 0)
        self.hold = (0, 0)
        self.address = 0

    def clock_rise(self, time):
        if self.in_command and self.bits == 0:
            self.start = (self.ticks, time)
        if self.in_command and self.bits == 3:
            self.fourth = (self.ticks, time)

    def clock_fall(self, time, level):
        self.value |= level << self.bits
        self.bits += 1
        if self.in_command and self.bits == 4:
            self.command, self.value, self.bits, self.in_command = self.value, 0, 0, False
            self.hold = (self.ticks - self.fourth[0], time - self.fourth[1])
            self.address = self.tblptr
            if self.command == 0b1011:
                self.tblptr = (self.tblptr + 1) & 0x3FFFFF
                self.address = self.tblptr
            return None
        if not self.in_command and self.bits == 16:
            t = self.transaction(self.value)
            self.value, self.bits, self.in_command = 0, 0, True
            return t
        return None

    def transaction(self, operand):
        c = self.command
        t = {"tick": self.start[0], "ns": self.start[1], "command": c, "operand": operand,
             "hold_ticks": self.hold[0], "hold_ns": self.hold[1], "address": self.address}
        if c == 0:
            t["text"] = core_text(operand)
            op, k = operand >> 8, operand & 0xFF
            if op == 0x0E:
                self.wreg = k
            elif operand == 0x6EF6:
                self.tblptr = (self.tblptr & 0x3FFF00) | self.wreg
            elif operand == 0x6EF7:
                self.tblptr = (self.tblptr & 0x3F00FF) | (self.wreg << 8)
            elif operand == 0x6EF8:
                self.tblptr = (self.tblptr & 0x00FFFF) | ((self.wreg & 0x3F) << 16)
            elif operand == 0x2AF6:
                self.tblptr = (self.tblptr & 0x3FFF00) | ((self.tblptr + 1) & 0xFF)
        elif c in (0b1000, 0b1001, 0b1010, 0b1011, 0b0010):
            t["read"] = operand >> 8
            if c == 0b1001:
                self.tblptr = (self.tblptr + 1) & 0x3FFFFF
            elif c == 0b1010:
                self.tblptr = (self.tblptr - 1) & 0x3FFFFF
        elif c >= 0b1100:
            if c == 0b1101:
                self.tblptr = (self.tblptr + 2) & 0x3FFFFF
            elif c == 0b1110:
                self.tblptr = (self.tblptr - 2) & 0x3FFFFF
        return t


def read_trace(path):
    """Yields (kind, ...) from the trace: transactions, entries, exits and violations."""
    names = {}
    with open(path, "r", encoding="ascii", errors="replace") as f:
        for line in f:
            if line.startswith("$var"):
                parts = line.split()
                if len(parts) >= 5:
                    names[parts[3]] = parts[4]
            if line.startswith("$enddefinitions"):
                break
        else:
            raise ValueError("no $enddefinitions: not a VCD file")
        ids = {name: code for code, name in names.items()}
        needed = ("clock", "data_line", "strobe", "prog_mode")
        if any(n not in ids for n in needed):
            raise ValueError("not a trace of the simulated adapter (needs " + ", ".join(needed) + ")")
        clock, data, strobe, prog = (ids[n] for n in needed)
        d = Decoder()
        time = 0
        level = {clock: 0, data: 1, strobe: 0, prog: 0}
        for line in f:
            c = line[0]
            if c == "#":
                time = int(line[1:])
            elif c in "01" and len(line) >= 2:
                code = line[1:].rstrip("\n")
                v = 1 if c == "1" else 0
                if code not in level:
                    continue
                was = level[code]
                level[code] = v
                if v == was:
                    continue
                if code == strobe and v:
                    d.ticks += 1
                elif code == clock and level[prog]:
                    if v:
                        d.clock_rise(time)
                    else:
                        t = d.clock_fall(time, level[data])
                        if t:
                            yield ("t", t)
                elif code == prog:
                    d.reset()
                    yield ("entry" if v else "exit", d.ticks, time)
            elif line.startswith("$comment violation"):
                yield ("violation", d.ticks, time, line[len("$comment "):].replace(" $end", "").strip())


def describe(t):
    c = t["command"]
    name = COMMANDS.get(c, "unknown")
    what = t.get("text", "")
    if c >= 0b1100:
        what = f"{t['operand']:04X}h at {t['address']:06X}h"
    elif "read" in t:
        what = f"read {t['read']:02X}h" + (f" from {t['address']:06X}h" if c != 0b0010 else "")
    hold = ""
    if t["hold_ticks"] >= 2:
        hold = f"  4th clock high {t['hold_ticks']} ticks ({t['hold_ns'] / 1000:.1f} us)"
    return (f"tick {t['tick']:>9}  {t['ns'] / 1000:>12.1f} us  {c:04b} {name:<24} {t['operand']:04X}  "
            f"{what}{hold}").rstrip()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("trace")
    p.add_argument("--row", type=lambda s: int(s.rstrip("hH"), 16))
    p.add_argument("--hold", type=int)
    p.add_argument("--context", type=int, default=2)
    a = p.parse_args()
    row = a.row & ~63 if a.row is not None else None

    pending_reads = []  # a run of table reads, printed as one line

    def flush_reads():
        if not pending_reads:
            return
        first = pending_reads[0]
        data = " ".join(f"{r['read']:02X}" for r in pending_reads)
        print(f"tick {first['tick']:>9}  {first['ns'] / 1000:>12.1f} us  {first['command']:04b} "
              f"{COMMANDS[first['command']]} x{len(pending_reads)} from {first['address']:06X}h: {data}")
        pending_reads.clear()

    everything = a.row is None and a.hold is None
    long_hold = a.hold if a.hold is not None else 100
    recent = []  # the last --context transactions, printed before a long hold
    after = 0
    try:
        for event in read_trace(a.trace):
            if event[0] != "t":
                flush_reads()
                if event[0] == "violation":
                    print(f"tick {event[1]:>9}  {event[2] / 1000:>12.1f} us  ** {event[3]}")
                elif everything:
                    print(f"tick {event[1]:>9}  {event[2] / 1000:>12.1f} us  -- programming mode "
                          f"{'entered' if event[0] == 'entry' else 'left'}")
                continue
            t = event[1]
            is_read = "read" in t and t["command"] != 0b0010
            long = t["hold_ticks"] >= long_hold
            in_row = row is not None and row <= t["address"] < row + 64
            if everything:
                selected = True
            elif row is not None:
                selected = in_row and (is_read or t["command"] >= 0b1100 or long)
            else:
                selected = long
            if selected and is_read and not everything:
                if pending_reads and pending_reads[-1]["command"] != t["command"]:
                    flush_reads()
                pending_reads.append(t)
                recent.clear()
                continue
            flush_reads()
            if selected:
                if long:
                    for r in recent:
                        print(describe(r))
                    after = a.context
                recent.clear()
                print(describe(t))
            elif after > 0:
                print(describe(t))
                after -= 1
            else:
                recent.append(t)
                if len(recent) > a.context:
                    recent.pop(0)
        flush_reads()
    except BrokenPipeError:
        raise
    except (OSError, ValueError) as e:
        print(f"vcd_icsp.py: {a.trace}: {e}", file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except BrokenPipeError:
        # The reader (head, less) has gone: say nothing more, and keep Python's own flush at exit
        # from reporting the same broken pipe.
        os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())
        sys.exit(1)
