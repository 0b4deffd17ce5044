#!/usr/bin/python3
"""Compare the tessik mock token with SoftHSM2 through the same workloads.

Sets SoftHSM2 up in a temporary directory of its own (configuration file
through SOFTHSM2_CONF, token directory, one token initialised with a PIN),
runs pkcs11_bench against both modules in one run, alternating them group by
group and repetition by repetition, and prints a table of medians and ratios
followed by the performance targets and whether each is met.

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

CALLS = ["GetInfo", "IndirectCopy88", "InitFinalize", "OpenCloseSession",
         "GenerateRandom/4096"]
MECHANISMS = ["Encrypt/4096", "Encrypt/1048576", "Digest/4096",
              "Digest/1048576", "Memcpy/4096", "Memcpy/1048576"]

TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


class Module:
    def __init__(self, name, args, env=None, max_n=None):
        self.name = name
        self.args = args
        self.env = env
        self.max_n = max_n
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


def paired_ratio(ours, soft, bench, metric, higher_is_better=False):
    """The median over runs of the ratio of the two modules' medians in the
    same run: both were measured minutes apart at most, so a slow spell of
    the machine weighs on both sides of each ratio."""
    if soft is None:
        return None
    ratios = []
    for run in sorted({r for r, _ in ours.results.get(bench, {}).get(metric, [])}):
        o, s = ours.median(bench, metric, run), soft.median(bench, metric, run)
        if o and s:
            ratios.append(o / s if higher_is_better else s / o)
    return statistics.median(ratios) if ratios else None


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--bench", required=True, help="the pkcs11_bench program")
    parser.add_argument("--module", required=True, help="the tessik mock module")
    parser.add_argument("--softhsm", default=SOFTHSM_LIBRARY, help="the SoftHSM2 library")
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
    """Runs one workload group; returns the benchmark entries, or raises."""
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


def record(module, entries):
    for entry in entries:
        name = entry["name"].split("/iterations:")[0]
        if name.startswith("Store/"):
            for key, value in entry.items():
                if isinstance(value, (int, float)) and key.endswith(
                        ("_ns", "_us", "_object", "_MiB")):
                    module.add(name, key, float(value))
        else:
            module.add(name, "ns", entry["real_time"] * TO_NS[entry["time_unit"]])
            if "bytes_per_second" in entry:
                module.add(name, "bytes_per_second", float(entry["bytes_per_second"]))


def measure(args, ours, soft):
    modules = [m for m in (ours, soft) if m is not None]
    calls = "^(" + "|".join(CALLS) + ")$"
    calls_and_mechanisms = "^(" + "|".join(CALLS + MECHANISMS) + ")$"
    for rep in range(args.reps):
        for module in modules:
            module.run = rep
        order = modules if rep % 2 == 0 else modules[::-1]
        for module in order:
            names = calls_and_mechanisms if module is ours else calls
            record(module, run_bench(args, module, names, ["--sizes=1"]))
        for n in args.sizes:
            for module in order:
                if module.max_n is not None and n > module.max_n:
                    continue
                record(module, run_bench(args, module, "^Store/",
                                         [f"--sizes={n}",
                                          f"--benchmark_repetitions={args.store_reps}"]))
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
    if r is None:
        return "-"
    return f"{r:.1f}x" if r < 100 else f"{r:.0f}x"


def rows(args, ours, soft):
    """(section, workload, tessik, SoftHSM2, ratio) rows of the table."""
    def both(bench, metric):
        return ours.median(bench, metric), soft.median(bench, metric) if soft else None

    out = []
    for bench, label, unit in [
            ("GetInfo", "C_GetInfo", "ns"),
            ("IndirectCopy88", "indirect call + 88-byte copy (reference)", "ns"),
            ("InitFinalize", "C_Initialize + C_Finalize", "ns"),
            ("OpenCloseSession", "C_OpenSession + C_CloseSession", "ns"),
            ("GenerateRandom/4096", "C_GenerateRandom, 4 KiB", "ns")]:
        o, s = both(bench, "ns")
        out.append(("calls", label, fmt(o, unit), fmt(s, unit),
                    ratio_text(paired_ratio(ours, soft, bench, "ns"))))
    for n in args.sizes:
        bench = f"Store/{n}"
        section = f"store of N = {n:,} data objects"
        for metric, label, unit in [
                ("create_ns", "C_CreateObject, per object", "ns"),
                ("search_us", "search by one label (init, find, final)", "us"),
                ("search_ns_per_object", "  the same, per stored object", "ns"),
                ("read_ns", "C_GetAttributeValue, creation order", "ns"),
                ("read_random_ns", "C_GetAttributeValue, random order", "ns"),
                ("destroy_ns", "C_DestroyObject, per object", "ns"),
                ("bytes_per_object", "heap per stored object", "B"),
                ("peak_rss_MiB", "peak resident memory of the run", "MiB")]:
            o, s = both(bench, metric)
            out.append((section, label, fmt(o, unit), fmt(s, unit),
                        ratio_text(paired_ratio(ours, soft, bench, metric))))
    for bench, label in [("Encrypt/4096", "capitalize C_Encrypt, 4 KiB"),
                         ("Encrypt/1048576", "capitalize C_Encrypt, 1 MiB"),
                         ("Digest/4096", "count C_Digest, 4 KiB"),
                         ("Digest/1048576", "count C_Digest, 1 MiB"),
                         ("Memcpy/4096", "memcpy, 4 KiB (reference)"),
                         ("Memcpy/1048576", "memcpy, 1 MiB (reference)")]:
        value = ours.median(bench, "bytes_per_second")
        out.append(("this token's mechanisms (init + single-part call)", label,
                    fmt(value, "GB/s"), "", ""))
    return out


def print_table(table, soft_name):
    width = max(len(r[1]) for r in table) + 2
    header = f"| {'workload':<{width}} | {'tessik':>10} | {soft_name:>10} | {'ratio':>7} |"
    rule = f"|{'-' * (width + 2)}|{'-' * 11}:|{'-' * 11}:|{'-' * 8}:|"
    section = None
    for r in table:
        if r[0] != section:
            section = r[0]
            print(f"\n{section}\n")
            print(header)
            print(rule)
        print(f"| {r[1]:<{width}} | {r[2]:>10} | {r[3]:>10} | {r[4]:>7} |")


def targets(args, ours, soft):
    """(description, figure, met) for every target the run can judge."""
    out = []

    def faster(label, bench, metric, at_least):
        r = paired_ratio(ours, soft, bench, metric)
        if r is not None:
            out.append((f"{label}: >= {at_least}x faster", f"{r:.1f}x", r >= at_least))

    faster("C_Initialize + C_Finalize", "InitFinalize", "ns", 50)
    faster("C_OpenSession + C_CloseSession", "OpenCloseSession", "ns", 10)
    faster("C_GenerateRandom 4 KiB", "GenerateRandom/4096", "ns", 10)
    for n in args.sizes:
        for metric, label in [("create_ns", "create"), ("search_us", "search"),
                              ("read_ns", "attribute read"), ("destroy_ns", "destroy")]:
            faster(f"{label}, N = {n:,}", f"Store/{n}", metric, 50)

    if len(args.sizes) > 1:
        low, high = min(args.sizes), max(args.sizes)
        for metric, label in [("search_ns_per_object", "search per stored object"),
                              ("create_ns", "create per object"),
                              ("read_ns", "read per object"),
                              ("destroy_ns", "destroy per object")]:
            values = [ours.median(f"Store/{n}", metric) for n in args.sizes]
            values = [v for v in values if v]
            if len(values) > 1:
                spread = max(values) / min(values)
                out.append((f"{label} flat from N = {low:,} to {high:,}: "
                            "max/min <= 2", f"{spread:.2f}", spread <= 2))

    info, call = ours.median("GetInfo", "ns"), ours.median("IndirectCopy88", "ns")
    if info and call:
        r = info / call
        out.append(("C_GetInfo <= 3x an indirect call + 88-byte copy", f"{r:.2f}x", r <= 3))
    enc, copy = (ours.median("Encrypt/1048576", "bytes_per_second"),
                 ours.median("Memcpy/1048576", "bytes_per_second"))
    if enc and copy:
        r = enc / copy
        out.append(("capitalize 1 MiB >= 1/4 of memcpy bandwidth", f"{r:.2f}", r >= 0.25))
    for n in args.sizes:
        b = ours.median(f"Store/{n}", "bytes_per_object")
        if b is not None:
            out.append((f"heap per stored object, N = {n:,}: <= 300 B", f"{b:.0f} B", b <= 300))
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
        ours = Module("tessik", [f"--module={args.module}", "--init=tessik", "--pin=tiwa",
                                 "--mock-mechanisms"])
        soft = None
        soft_env = set_up_softhsm(directory, args.softhsm)
        if soft_env is None:
            print(f"SoftHSM2 not found ({args.softhsm}, softhsm2-util): "
                  "measuring this token alone", file=sys.stderr)
        else:
            soft = Module("SoftHSM2", [f"--module={args.softhsm}", "--init=plain",
                                       f"--pin={SOFTHSM_PIN}", f"--token-label={SOFTHSM_LABEL}"],
                          env=soft_env, max_n=args.softhsm_max_n)
        try:
            measure(args, ours, soft)
        except (RuntimeError, json.JSONDecodeError, subprocess.CalledProcessError) as error:
            print(f"compare.py: {error}", file=sys.stderr)
            return 1

    if args.json:
        with open(args.json, "w") as out:
            json.dump({m.name: m.results for m in (ours, soft) if m}, out)

    print(f"Machine: {machine()}")
    print(f"Medians of {args.reps} alternating runs per module"
          f" ({args.store_reps} fillings of the store in each run). Ratio: how many"
          " times faster tessik is, the median over runs of the two modules'"
          " medians in the same run.")
    if soft and any(n > args.softhsm_max_n for n in args.sizes):
        print(f"SoftHSM2 is given stores of at most {args.softhsm_max_n:,} objects.")
    print_table(rows(args, ours, soft), soft.name if soft else "other")

    results = targets(args, ours, soft)
    print("\nTargets\n")
    for description, figure, met in results:
        print(f"  {'met   ' if met else 'MISSED'}  {description}: {figure}")
    if args.smoke:
        print("\n(smoke run: the figures above are not measurements)")
        return 0
    return 1 if args.check and not all(met for _, _, met in results) else 0


if __name__ == "__main__":
    sys.exit(main())
