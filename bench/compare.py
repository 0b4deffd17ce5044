#!/usr/bin/python3
"""Compare the tessik mock token with SoftHSM2 and with its floors.

Sets SoftHSM2 up in a temporary directory of its own (configuration file
through SOFTHSM2_CONF, token directory, one token initialised with a PIN),
runs pkcs11_bench against both modules and the floor workloads (the least
work this token's design must do, see pkcs11_bench.cpp) in one run,
alternating them group by group and repetition by repetition, and prints
tables of medians and ratios followed by the performance targets and
whether each is met. Both modules store the same objects, with CKA_PRIVATE
stated: the first store tables hold public objects with no user logged in,
the second private objects with the user logged in.

The standard mechanisms are measured on this token under
TESSIK_MECHANISMS=standard, on SoftHSM2 and against their floor, libcrypto
doing the same operation in the benchmark program, with one RSA-2048 and
one P-256 key made by openssl for the run and imported on every side (the
--std-keys folder of pkcs11_bench). With --versus they are measured on
the other build under the same profile, in place of SoftHSM2.

    bench/compare.py --bench build/release/pkcs11_bench \\
                     --module build/release/module/libtessik-mock-module.so

--smoke runs every workload once with a small store and a short minimum
time: a check that the program and both modules work, not a measurement.
The exit status is 1 when a workload failed (and, with --check, when a
target is missed), 2 for bad arguments.
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile

SOFTHSM_LIBRARY = "/usr/lib/softhsm/libsofthsm2.so"
SOFTHSM_LABEL = "tessik-bench"
SOFTHSM_PIN = "1234"
SOFTHSM_SO_PIN = "12345678"

CALLS = ["GetInfo", "InitFinalize", "OpenCloseSession", "GenerateRandom/4096"]
# The floor of each call that has one, and the name its figures are kept under.
FLOOR_CALLS = {"IndirectCopy88": "GetInfo", "FloorOpenCloseSession": "OpenCloseSession"}
# The calls measured again with TESSIK_TRACE set, and again with TESSIK_CHECK
# set (the misuse checks, writing to a file that the well-behaved calls leave
# empty), and how many calls each workload makes per iteration.
TRACED_CALLS = {"GetInfo": 1, "OpenCloseSession": 2}
# The floor of one traced call: its line appended to the same trace file
# with one write (run with the traced module's environment).
TRACE_FLOOR = "FloorTraceWrite"
STORES = [("Store", "public objects, no user logged in"),
          ("PrivateStore", "private objects, user logged in")]
MECHANISMS = ["Encrypt/4096", "Encrypt/1048576", "Digest/4096",
              "Digest/1048576", "Memcpy/4096", "Memcpy/1048576"]

# The standard mechanisms' workloads (std_bench.cpp): name, label, and
# kind, which sets the targets: "crypto" where the cryptography dominates
# (within 1.1x of the floor), "small" for operations on 64 bytes (within
# 1.5x of the floor, at least 5x ahead of SoftHSM2), "pairs" for key pair
# generation (the deck's RSA pairs at least 100x ahead). Each is ahead of
# SoftHSM2.
STD_WORKLOADS = [
    ("StdRsaSign", "RSA-2048 PKCS #1 sign, SHA-256 of 64 bytes", "crypto"),
    ("StdRsaVerify", "RSA-2048 PKCS #1 verify, SHA-256 of 64 bytes", "crypto"),
    ("StdRsaOaepDecrypt", "RSA-2048 OAEP decrypt (SHA-1), 32 bytes", "crypto"),
    ("StdEcdsaSign", "ECDSA P-256 sign, a 32-byte hash", "crypto"),
    ("StdEcdsaVerify", "ECDSA P-256 verify, a 32-byte hash", "crypto"),
    ("StdAesCbcPad/64", "AES-128-CBC-PAD encrypt, 64 bytes", "small"),
    ("StdAesCbcPad/65536", "AES-128-CBC-PAD encrypt, 64 KiB", "crypto"),
    ("StdAesGcm/64", "AES-256-GCM encrypt, 64 bytes", "small"),
    ("StdAesGcm/65536", "AES-256-GCM encrypt, 64 KiB", "crypto"),
    ("StdSha256/64", "SHA-256, 64 bytes", "small"),
    ("StdSha256/1048576", "SHA-256, 1 MiB", "crypto"),
    ("StdHmacSha256/64", "HMAC-SHA-256, 64 bytes", "small"),
    ("StdRsaKeyGen", "RSA-2048 key pair generation", "pairs"),
    ("StdEcKeyGen", "P-256 key pair generation", "pairs"),
]
STD_SECTION = ("the standard mechanisms, TESSIK_MECHANISMS=standard "
               "(an init and a single-part call, or one C_GenerateKeyPair)")

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Module:
    def __init__(self, name, args, env=None, max_n=None):
        self.name = name
        self.args = args
        self.env = env
        self.max_n = max_n
        # the TESSIK_TRACE file of a traced module
        self.trace = (env or {}).get("TESSIK_TRACE")
        # measured for the calls of TRACED_CALLS only
        self.controlled = "TESSIK_TRACE" in (env or {}) or "TESSIK_CHECK" in (env or {})
        # results[benchmark][metric] -> list of (run, sample)
        self.results = {}
        self.run = 0

    def add(self, bench, metric, value):
        self.results.setdefault(bench, {}).setdefault(metric, []).append((self.run, value))

    def samples(self, bench, metric, run=None):
        return [v for r, v in self.results.get(bench, {}).get(metric, [])
                if run is None or r == run]

    def median(self, bench, metric, run=None):
        values = self.samples(bench, metric, run)
        return statistics.median(values) if values else None


def paired_ratio(ours, other, bench, metric, higher_is_better=False):
    """The median over runs of other / ours (ours / other when higher is
    better), each from the two medians of the same run: both were measured
    minutes apart at most, so a slow spell of the machine weighs on both
    sides of each ratio."""
    if other is None:
        return None
    ratios = []
    for run in sorted({r for r, _ in ours.results.get(bench, {}).get(metric, [])}):
        o, s = ours.median(bench, metric, run), other.median(bench, metric, run)
        if o and s:
            ratios.append(o / s if higher_is_better else s / o)
    return statistics.median(ratios) if ratios else None


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", required=True, help="the pkcs11_bench program")
    parser.add_argument("--module", required=True, help="the tessik mock module")
    parser.add_argument("--softhsm", default=SOFTHSM_LIBRARY, help="the SoftHSM2 library")
    parser.add_argument("--versus", metavar="MODULE",
                        help="compare with another build of this token instead of SoftHSM2 "
                             "(its figures take SoftHSM2's column)")
    parser.add_argument("--sizes", default="1000,10000,100000,1000000",
                        help="store sizes N, separated by commas")
    parser.add_argument("--softhsm-max-n", type=int, default=100000,
                        help="largest store SoftHSM2 is given (its searches and "
                             "reads take seconds each beyond that)")
    parser.add_argument("--reps", type=int, default=5,
                        help="alternating runs of each workload group per module")
    parser.add_argument("--store-reps", type=int, default=3,
                        help="fillings of the store within each run")
    parser.add_argument("--min-time", type=float, default=0.2,
                        help="minimum seconds per call workload and run")
    parser.add_argument("--smoke", action="store_true",
                        help="one quick pass with N=1000: checks, does not measure")
    parser.add_argument("--check", action="store_true",
                        help="exit with status 1 when a target is missed")
    parser.add_argument("--json", help="write every sample to this file")
    args = parser.parse_args()
    if args.smoke:
        args.sizes, args.reps, args.store_reps, args.min_time = "1000", 1, 1, 0.01
    try:
        args.sizes = [int(n) for n in args.sizes.split(",")]
    except ValueError:
        parser.error("--sizes wants numbers separated by commas")
    if not args.sizes or min(args.sizes) <= 0 or args.reps <= 0 or args.store_reps <= 0:
        parser.error("sizes and repetitions must be positive")
    return args


def set_up_softhsm(directory, library):
    """A private SoftHSM2 configuration and token; None when it is not installed."""
    util = shutil.which("softhsm2-util")
    if not os.path.exists(library) or util is None:
        return None
    tokens = os.path.join(directory, "tokens")
    os.mkdir(tokens)
    conf = os.path.join(directory, "softhsm2.conf")
    with open(conf, "w") as out:
        out.write(f"directories.tokendir = {tokens}\n"
                  "objectstore.backend = file\n"
                  "log.level = ERROR\n"
                  "slots.removable = false\n")
    env = dict(os.environ, SOFTHSM2_CONF=conf)
    subprocess.run([util, "--init-token", "--free", "--label", SOFTHSM_LABEL,
                    "--pin", SOFTHSM_PIN, "--so-pin", SOFTHSM_SO_PIN],
                   env=env, check=True, stdout=subprocess.DEVNULL)
    return env


def run_bench(args, module, names_filter, extra):
    """Runs one workload group; returns the benchmark entries, or raises.
    A module with a trace file starts each group with an empty one."""
    if module.trace:
        open(module.trace, "w").close()
    command = ([args.bench] + module.args + extra +
               [f"--benchmark_filter={names_filter}", "--benchmark_format=json",
                f"--benchmark_min_time={args.min_time}"])
    done = subprocess.run(command, env=module.env, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True)
    if done.returncode != 0:
        raise RuntimeError(f"{module.name}: {' '.join(command)} exited with "
                           f"{done.returncode}\n{done.stderr.strip()}")
    report = json.loads(done.stdout)
    entries = [b for b in report["benchmarks"] if b.get("run_type", "iteration") == "iteration"]
    for entry in entries:
        if entry.get("error_occurred"):
            raise RuntimeError(f"{module.name}: {entry['name']}: {entry.get('error_message')}")
    if not entries:
        raise RuntimeError(f"{module.name}: no benchmark matched {names_filter}")
    return entries


def record(module, entries, rename=None):
    for entry in entries:
        name = entry["name"].split("/iterations:")[0]
        if rename:
            name = rename(name)
        if name.startswith(("Store/", "PrivateStore/")):
            for key, value in entry.items():
                if isinstance(value, (int, float)) and key.endswith(
                        ("_ns", "_us", "_object", "_MiB")):
                    module.add(name, key, float(value))
        else:
            module.add(name, "ns", entry["real_time"] * TO_NS[entry["time_unit"]])
            if "bytes_per_second" in entry:
                module.add(name, "bytes_per_second", float(entry["bytes_per_second"]))


def floor_name(name):
    """The workload a floor figure stands beside."""
    if name in FLOOR_CALLS:
        return FLOOR_CALLS[name]
    return name[len("Floor"):] if name.startswith("Floor") else name


def make_std_keys(directory):
    """The folder of rsa.pem and ec.pem for --std-keys, made by openssl;
    None when openssl is missing."""
    openssl = shutil.which("openssl")
    if openssl is None:
        return None
    keys = os.path.join(directory, "std-keys")
    os.mkdir(keys)
    for name, options in [("rsa.pem", ["-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048"]),
                          ("ec.pem", ["-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"])]:
        subprocess.run([openssl, "genpkey"] + options + ["-out", os.path.join(keys, name)],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return keys


def measure(args, ours, soft, floor, traced, checked, standard=None, std_keys=None,
            std_other=None):
    """standard: this token under TESSIK_MECHANISMS=standard, measured on
    the standard mechanisms only, beside their floors and std_other
    (SoftHSM2, or the --versus build under the same profile, which is
    measured on them only)."""
    modules = [m for m in (floor, ours, standard, traced, checked, soft, std_other)
               if m is not None]
    modules = [m for i, m in enumerate(modules) if m not in modules[:i]]
    std_only = [m for m in (standard, std_other) if m is not None and m is not soft]
    calls = "^(" + "|".join(CALLS) + ")$"
    calls_and_mechanisms = "^(" + "|".join(CALLS + MECHANISMS) + ")$"
    floor_calls = "^(" + "|".join(FLOOR_CALLS) + ")$"
    controlled_calls = "^(" + "|".join(TRACED_CALLS) + ")$"
    traced_calls = "^(" + "|".join(list(TRACED_CALLS) + [TRACE_FLOOR]) + ")$"
    for rep in range(args.reps):
        for module in modules:
            module.run = rep
        order = modules if rep % 2 == 0 else modules[::-1]
        for module in order:
            if module in std_only:
                continue
            if module is floor:
                record(floor, run_bench(args, floor, floor_calls, ["--sizes=1"]), floor_name)
                continue
            if module.controlled:
                names = traced_calls if module is traced else controlled_calls
                record(module, run_bench(args, module, names, ["--sizes=1"]))
                continue
            names = calls_and_mechanisms if module is ours else calls
            record(module, run_bench(args, module, names, ["--sizes=1"]))
        for kind, _ in STORES:
            for n in args.sizes:
                for module in order:
                    if module.controlled or module in std_only:
                        continue
                    if module.max_n is not None and n > module.max_n:
                        continue
                    prefix = "Floor" if module is floor else ""
                    record(module, run_bench(args, module, f"^{prefix}{kind}/",
                                             [f"--sizes={n}",
                                              f"--benchmark_repetitions={args.store_reps}"]),
                           floor_name)
        if standard is not None:
            keys = [f"--std-keys={std_keys}", "--sizes=1"]
            for module in order:
                if module is floor:
                    record(floor, run_bench(args, floor, "^FloorStd", keys), floor_name)
                elif module is standard or module is std_other:
                    record(module, run_bench(args, module, "^Std", keys))
        print(f"  run {rep + 1} of {args.reps} done", file=sys.stderr)


def fmt(value, unit):
    if value is None:
        return "-"
    if unit == "ns" and value >= 1e6:
        return f"{value / 1e6:.2f} ms"
    if unit == "ns" and value >= 1e4:
        return f"{value / 1e3:.1f} us"
    if unit == "ns":
        return f"{value:.1f} ns" if value < 100 else f"{value:.0f} ns"
    if unit == "us" and value >= 1e4:
        return f"{value / 1e3:.1f} ms"
    if unit == "us":
        return f"{value:.1f} us" if value < 100 else f"{value:.0f} us"
    if unit == "GB/s":
        return f"{value / 1e9:.1f} GB/s" if value < 1e12 else f"{value / 1e12:.0f} TB/s"
    if unit == "B":
        return f"{value:.0f} B"
    if unit == "MiB":
        return f"{value:.1f} MiB"
    return f"{value:g}"


def ratio_text(r):
    """One decimal, none from 100 on, and two significant digits below 0.1
    (the search beats its one-pass floor by more than ten), so that a small
    ratio does not print as 0.0x."""
    if r is None:
        return "-"
    if 0 < r < 0.1:
        return f"{r:#.2g}x"
    return f"{r:.1f}x" if r < 100 else f"{r:.0f}x"


STORE_METRICS = [
    ("create_ns", "C_CreateObject, per object", "ns"),
    ("search_us", "search by one label (init, find, final)", "us"),
    ("search_ns_per_object", "  the same, per stored object", "ns"),
    ("read_ns", "C_GetAttributeValue, creation order", "ns"),
    ("read_random_ns", "C_GetAttributeValue, random order", "ns"),
    ("destroy_ns", "C_DestroyObject, per object", "ns"),
    ("heap_per_object", "heap in use per stored object", "B"),
    ("rss_per_object", "resident memory per stored object", "B"),
    ("peak_rss_MiB", "peak resident memory of the run", "MiB")]


def rows(args, ours, soft, floor, standard=None, std_other=None):
    """(section, workload, tessik, floor, tessik/floor, SoftHSM2, SoftHSM2/tessik)
    rows of the tables; the standard mechanisms' beside std_other."""
    def row(section, label, bench, metric, unit, mine=ours, other=soft):
        o = mine.median(bench, metric)
        f = floor.median(bench, metric) if floor else None
        s = other.median(bench, metric) if other else None
        over = paired_ratio(mine, floor, bench, metric, higher_is_better=True) if f else None
        ahead = paired_ratio(mine, other, bench, metric)
        return (section, label, fmt(o, unit), fmt(f, unit), ratio_text(over),
                fmt(s, unit), ratio_text(ahead))

    out = []
    for bench, label in [("GetInfo", "C_GetInfo"),
                         ("InitFinalize", "C_Initialize + C_Finalize"),
                         ("OpenCloseSession", "C_OpenSession + C_CloseSession"),
                         ("GenerateRandom/4096", "C_GenerateRandom, 4 KiB")]:
        out.append(row("calls", label, bench, "ns", "ns"))
    for kind, what in STORES:
        for n in args.sizes:
            section = f"store of N = {n:,} data objects: {what}"
            for metric, label, unit in STORE_METRICS:
                out.append(row(section, label, f"{kind}/{n}", metric, unit))
    for bench, label in [("Encrypt/4096", "capitalize C_Encrypt, 4 KiB"),
                         ("Encrypt/1048576", "capitalize C_Encrypt, 1 MiB"),
                         ("Digest/4096", "count C_Digest, 4 KiB"),
                         ("Digest/1048576", "count C_Digest, 1 MiB"),
                         ("Memcpy/4096", "memcpy, 4 KiB (reference)"),
                         ("Memcpy/1048576", "memcpy, 1 MiB (reference)")]:
        value = ours.median(bench, "bytes_per_second")
        out.append(("this token's mechanisms (init + single-part call)", label,
                    fmt(value, "GB/s"), "", "", "", ""))
    if standard is not None:
        for bench, label, _ in STD_WORKLOADS:
            out.append(row(STD_SECTION, label, bench, "ns", "ns", standard, std_other))
    return out


def traced_floor(ours, traced, bench, run=None):
    """The floor of a traced workload: the workload untraced, and one write
    of a line for each call it traces."""
    unset = ours.median(bench, "ns", run)
    write = traced.median(TRACE_FLOOR, "ns", run)
    return unset + TRACED_CALLS[bench] * write if unset and write else None


def traced_ratio(ours, traced, bench):
    """The median over runs of traced / its floor, each from the same run."""
    ratios = []
    for run in sorted({r for r, _ in traced.results.get(bench, {}).get("ns", [])}):
        on, floor = traced.median(bench, "ns", run), traced_floor(ours, traced, bench, run)
        if on and floor:
            ratios.append(on / floor)
    return statistics.median(ratios) if ratios else None


def trace_rows(ours, traced, checked):
    """(workload, unset, traced, cost per traced call, the trace's floor,
    traced / floor, checked, cost per checked call) rows."""
    out = []
    for bench, label in [("GetInfo", "C_GetInfo"),
                         ("OpenCloseSession", "C_OpenSession + C_CloseSession")]:
        unset = ours.median(bench, "ns")
        row = [label, fmt(unset, "ns")]
        for module in (traced, checked):
            on = module.median(bench, "ns")
            per = (on - unset) / TRACED_CALLS[bench] if unset and on else None
            row += [fmt(on, "ns"), fmt(per, "ns")]
            if module is traced:
                row += [fmt(traced_floor(ours, traced, bench), "ns"),
                        ratio_text(traced_ratio(ours, traced, bench))]
        out.append(tuple(row))
    return out


def print_table(table, soft_name):
    width = max(len(r[1]) for r in table) + 2
    heads = ["tessik", "floor", "/ floor", soft_name, "ahead"]
    section = None
    for r in table:
        if r[0] != section:
            section = r[0]
            mechanisms = section.startswith("this token's")
            shown = heads[:1] if mechanisms else heads
            print(f"\n{section}\n")
            print(f"| {'workload':<{width}} | " + " | ".join(f"{h:>10}" for h in shown) + " |")
            print(f"|{'-' * (width + 2)}|" + "|".join(f"{'-' * 11}:" for _ in shown) + "|")
        cells = r[2:3] if mechanisms else r[2:]
        print(f"| {r[1]:<{width}} | " + " | ".join(f"{c:>10}" for c in cells) + " |")


def std_targets(standard, soft, floor, versus=False):
    """The standard mechanisms' targets (see STD_WORKLOADS), beside soft:
    SoftHSM2, or with `versus` another build of this token, than which
    this one is no slower beyond noise."""
    out = []
    for bench, label, kind in STD_WORKLOADS:
        if kind != "pairs":
            at_most = 1.5 if kind == "small" else 1.1
            r = paired_ratio(standard, floor, bench, "ns", higher_is_better=True)
            if r is not None:
                out.append((f"{label}: <= {at_most}x its floor", f"{r:.2f}x", r <= at_most))
        if soft is None:
            continue
        if versus:
            r = paired_ratio(standard, soft, bench, "ns", higher_is_better=True)
            if r is not None:
                out.append((f"{label}: <= 1.1x the baseline build", f"{r:.2f}x", r <= 1.1))
            continue
        r = paired_ratio(standard, soft, bench, "ns")
        if r is None:
            continue
        if kind == "small" or bench == "StdRsaKeyGen":
            at_least = 5 if kind == "small" else 100
            out.append((f"{label}: >= {at_least}x ahead of SoftHSM2", ratio_text(r),
                        r >= at_least))
        else:
            out.append((f"{label}: ahead of SoftHSM2", ratio_text(r), r > 1))
    return out


def targets(args, ours, soft, floor, traced=None, standard=None, std_other=None):
    """(description, figure, met) for every target the run can judge."""
    out = []

    versus = soft is not None and soft.name != "SoftHSM2"

    def ahead(label, bench, metric, at_least=10):
        r = paired_ratio(ours, soft, bench, metric)
        if r is not None and not versus:
            out.append((f"{label}: >= {at_least}x ahead of SoftHSM2", f"{r:.1f}x",
                        r >= at_least))

    def near_floor(label, bench, metric, at_most=1.5):
        r = paired_ratio(ours, floor, bench, metric, higher_is_better=True)
        if r is not None:
            out.append((f"{label}: <= {at_most}x its floor", f"{r:.2f}x", r <= at_most))

    if versus:
        # Another build of this token: this one is no slower beyond noise.
        for bench, metric, label in [("GetInfo", "ns", "C_GetInfo"),
                                     ("OpenCloseSession", "ns", "C_OpenSession + C_CloseSession")
                                     ] + [(f"Store/{n}", "create_ns", f"create, N = {n:,}")
                                          for n in args.sizes]:
            r = paired_ratio(ours, soft, bench, metric, higher_is_better=True)
            if r is not None:
                out.append((f"{label}: <= 1.1x the baseline build", f"{r:.2f}x", r <= 1.1))
    ahead("C_GetInfo", "GetInfo", "ns")
    ahead("C_Initialize + C_Finalize", "InitFinalize", "ns")
    ahead("C_OpenSession + C_CloseSession", "OpenCloseSession", "ns")
    ahead("C_GenerateRandom 4 KiB", "GenerateRandom/4096", "ns")
    for n in args.sizes:
        for metric, label in [("create_ns", "create"), ("search_us", "search"),
                              ("read_ns", "attribute read"),
                              ("read_random_ns", "attribute read, random order"),
                              ("destroy_ns", "destroy")]:
            ahead(f"{label}, public, N = {n:,}", f"Store/{n}", metric)

    near_floor("C_GetInfo", "GetInfo", "ns", 3)
    if traced is not None:
        r = traced_ratio(ours, traced, "GetInfo")
        if r is not None:
            out.append(("traced C_GetInfo: <= 1.5x its floor (one write of its line)",
                        f"{r:.2f}x", r <= 1.5))
    near_floor("C_OpenSession + C_CloseSession", "OpenCloseSession", "ns")
    for kind, what in STORES:
        for n in args.sizes:
            for metric, label in [("create_ns", "create"), ("read_ns", "attribute read"),
                                  ("read_random_ns", "attribute read, random order"),
                                  ("destroy_ns", "destroy")]:
                near_floor(f"{label}, {kind}, N = {n:,}", f"{kind}/{n}", metric)
            r = paired_ratio(ours, floor, f"{kind}/{n}", "rss_per_object",
                             higher_is_better=True)
            if r is not None:
                out.append((f"resident memory per object, {kind}, N = {n:,}: "
                            "<= 1.05x its floor", f"{r:.2f}x", r <= 1.05))

    if len(args.sizes) > 1:
        low, high = min(args.sizes), max(args.sizes)
        for kind, _ in STORES:
            values = [ours.median(f"{kind}/{n}", "search_ns_per_object") for n in args.sizes]
            values = [v for v in values if v]
            if len(values) > 1:
                spread = max(values) / min(values)
                out.append((f"search per stored object, {kind}, flat from N = {low:,} "
                            f"to {high:,}: max/min <= 2", f"{spread:.2f}", spread <= 2))

    enc, copy = (ours.median("Encrypt/1048576", "bytes_per_second"),
                 ours.median("Memcpy/1048576", "bytes_per_second"))
    if enc and copy:
        r = enc / copy
        out.append(("capitalize 1 MiB >= 1/4 of memcpy bandwidth", f"{r:.2f}", r >= 0.25))
    if standard is not None:
        out += std_targets(standard, std_other, floor, versus)
    return out


def machine():
    model, cores = "unknown", os.cpu_count()
    try:
        with open("/proc/cpuinfo") as info:
            for line in info:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    return f"{cores} cores, {model}"


def main():
    args = parse_args()
    with tempfile.TemporaryDirectory(prefix="tessik-bench-") as directory:
        ours_args = [f"--module={args.module}", "--init=tessik", "--pin=tiwa"]
        ours = Module("tessik", ours_args + ["--mock-mechanisms"])
        floor = Module("floor", ours_args)
        traced = Module("traced", ours_args,
                        env=dict(os.environ, TESSIK_TRACE=os.path.join(directory, "trace.jsonl")))
        checked = Module("checked", ours_args,
                         env=dict(os.environ,
                                  TESSIK_CHECK=os.path.join(directory, "findings.jsonl")))
        try:
            std_keys = make_std_keys(directory)
        except subprocess.CalledProcessError as error:
            print(f"compare.py: making the standard mechanisms' keys: {error}", file=sys.stderr)
            return 1
        standard = None
        if std_keys is None:
            print("openssl not found: the standard mechanisms are not measured", file=sys.stderr)
        else:
            standard = Module("standard", ours_args,
                              env=dict(os.environ, TESSIK_MECHANISMS="standard"))
        soft = None
        # the module the standard mechanisms stand beside
        std_other = None
        soft_env = None if args.versus else set_up_softhsm(directory, args.softhsm)
        if args.versus:
            versus_args = [f"--module={args.versus}", "--init=tessik", "--pin=tiwa"]
            soft = Module("baseline", versus_args)
            if standard is not None:
                std_other = Module("baseline standard", versus_args,
                                   env=dict(os.environ, TESSIK_MECHANISMS="standard"))
        elif soft_env is None:
            print(f"SoftHSM2 not found ({args.softhsm}, softhsm2-util): "
                  "measuring this token alone", file=sys.stderr)
        else:
            soft = Module("SoftHSM2", [f"--module={args.softhsm}", "--init=plain",
                                       f"--pin={SOFTHSM_PIN}", f"--token-label={SOFTHSM_LABEL}"],
                          env=soft_env, max_n=args.softhsm_max_n)
            std_other = soft
        try:
            measure(args, ours, soft, floor, traced, checked, standard, std_keys, std_other)
        except (RuntimeError, json.JSONDecodeError, subprocess.CalledProcessError) as error:
            print(f"compare.py: {error}", file=sys.stderr)
            return 1

    if args.json:
        with open(args.json, "w") as out:
            json.dump({m.name: m.results
                       for m in (ours, soft, floor, traced, checked, standard, std_other) if m},
                      out)

    print(f"Machine: {machine()}")
    print(f"Medians of {args.reps} alternating runs per module"
          f" ({args.store_reps} fillings of the store in each run)."
          " floor: the least work of this token's design for the same call"
          " (pkcs11_bench.cpp, \"Floors\"); / floor: tessik over its floor;"
          " ahead: how many times faster tessik is than SoftHSM2. Each ratio is the"
          " median over runs of the two medians in the same run.")
    if soft and any(n > args.softhsm_max_n for n in args.sizes):
        print(f"SoftHSM2 is given stores of at most {args.softhsm_max_n:,} objects.")
    print_table(rows(args, ours, soft, floor, standard, std_other),
                soft.name if soft else "other")

    width = 32
    print("\nthe call trace and the misuse checks: TESSIK_TRACE and TESSIK_CHECK unset, "
          "and each set to a file; the trace's floor: the calls untraced and one write of "
          "each traced call's line\n")
    heads = ["unset", "traced", "per call", "floor", "/ floor", "checked", "per call"]
    print(f"| {'workload':<{width}} | " + " | ".join(f"{h:>10}" for h in heads) + " |")
    print(f"|{'-' * (width + 2)}|" + "|".join(f"{'-' * 11}:" for _ in heads) + "|")
    for r in trace_rows(ours, traced, checked):
        print(f"| {r[0]:<{width}} | " + " | ".join(f"{v:>10}" for v in r[1:]) + " |")

    results = targets(args, ours, soft, floor, traced, standard, std_other)
    print("\nTargets\n")
    for description, figure, met in results:
        print(f"  {'met   ' if met else 'MISSED'}  {description}: {figure}")
    if args.smoke:
        print("\n(smoke run: the figures above are not measurements)")
        return 0
    return 1 if args.check and not all(met for _, _, met in results) else 0


if __name__ == "__main__":
    sys.exit(main())
