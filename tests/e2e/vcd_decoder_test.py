#!/usr/bin/env python3
"""scripts/vcd_icsp.py against real traces of the simulated adapter.

1. An ID write is decoded into the table writes and read-back the command made.
2. Mutated traces (bytes flipped, lines dropped or repeated, the file cut short) end with output or
   the decoder's own message and status 2, never a Python traceback.

Usage: vcd_decoder_test.py TELVIR_PROG DECODER
"""
import contextlib
import io
import os
import random
import subprocess
import sys
import tempfile
import types

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def load_decoder(path):
    """The script as a module (its __name__ is not "__main__", so it does not run)."""
    module = types.ModuleType("vcd_icsp")
    module.__file__ = path
    with open(path, encoding="utf-8") as f:
        exec(compile(f.read(), path, "exec"), module.__dict__)
    return module


def decode(decoder, trace, *options):
    """Runs the decoder's main in this process (hundreds of runs stay cheap)."""
    out, err = io.StringIO(), io.StringIO()
    argv = sys.argv
    sys.argv = ["vcd_icsp.py", trace, *options]
    try:
        with contextlib.redirect_stdout(out), contextlib.redirect_stderr(err):
            status = decoder.main()
    finally:
        sys.argv = argv
    return status, out.getvalue(), err.getvalue()


def mutate(rng, lines):
    lines = list(lines)
    for _ in range(rng.randint(1, 4)):
        kind = rng.randrange(5)
        i = rng.randrange(len(lines))
        if kind == 0:  # a byte changed
            line = bytearray(lines[i])
            if line:
                line[rng.randrange(len(line))] = rng.randrange(256)
            lines[i] = bytes(line)
        elif kind == 1:
            del lines[i]
        elif kind == 2:
            lines.insert(i, lines[rng.randrange(len(lines))])
        elif kind == 3:
            lines = lines[:i]
            if not lines:
                break
        else:  # a value change whose level or identifier is not in the header
            lines.insert(i, rng.choice([b"x!\n", b"z\n", b"1\n", b"#\n", b"#-5\n", b"#1e3\n", b"$var\n",
                                        b"$comment violation\n", b"\n", b"1" + bytes([rng.randrange(256)]) + b"\n"]))
    return b"".join(lines)


def main():
    prog, decoder_path = sys.argv[1], sys.argv[2]
    decoder = load_decoder(decoder_path)
    with tempfile.TemporaryDirectory() as folder:
        trace = os.path.join(folder, "id.vcd")
        state = os.path.join(folder, "chip.txt")
        run = subprocess.run([prog, "--simulate", "--sim-state", state, "--trace", trace,
                              "id", "write", "12AB", "0", "FF00"], capture_output=True, text=True)
        check(run.returncode == 0, f"id write failed: {run.stdout}{run.stderr}")

        status, out, err = decode(decoder, trace)
        check(status == 0 and not err, f"decoding the id write: status {status}, {err}")
        for expected in ("TBLWT*+2                 12AB  12ABh at 200002h",
                         "TBLWT*+2                 0000  0000h at 200004h",
                         "TBLWT start programming  FF00  FF00h at 200006h",
                         "read ABh from 200002h", "read 12h from 200003h", "read FFh from 200007h",
                         "-- programming mode entered"):
            check(expected in out, f"the decoded id write lacks '{expected}'")
        # Only the programming cycle holds its 4th clock long: --hold keeps it and its context.
        status, out, _ = decode(decoder, trace, "--hold", "100", "--context", "1")
        held = [line for line in out.splitlines() if "4th clock high" in line]
        check(status == 0 and len(held) == 1 and "NOP" in held[0],
              f"--hold 100 should keep the one programming hold: {out}")

        with open(trace, "rb") as f:
            lines = f.readlines()[:3000]  # the header and the first transactions keep each run short
        rng = random.Random(20261213)
        broken = os.path.join(folder, "broken.vcd")
        for n in range(300):
            data = mutate(rng, lines)
            with open(broken, "wb") as f:
                f.write(data)
            try:
                status, _, err = decode(decoder, broken)
            except Exception as e:  # noqa: BLE001 - any escape is the fault this test looks for
                failures.append(f"mutation {n}: {type(e).__name__}: {e}")
                continue
            check(status in (0, 2), f"mutation {n}: status {status}")
            check(status == 0 or err.startswith("vcd_icsp.py: "), f"mutation {n}: no message of its own: {err}")
        status, _, err = decode(decoder, os.path.join(folder, "missing.vcd"))
        check(status == 2 and "missing.vcd" in err, f"a missing trace: status {status}, {err}")

    for f in failures[:20]:
        print("FAIL:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
