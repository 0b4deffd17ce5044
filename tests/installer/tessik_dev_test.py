"""Runs ./tessik-dev in made-up machines: a folder of stand-ins for
dpkg-query, apt-get, sudo, id and cmake is the whole PATH, with links to the
few real tools the script uses. Each stand-in writes its command line to a
log, so a case sees what would have been installed and run, and how.

    python3 tessik_dev_test.py SOURCE_DIR WORK_DIR
"""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE, WORK = sys.argv[1], sys.argv[2]
SCRIPT = os.path.join(SOURCE, "tessik-dev")

# What the stand-ins do, driven by the case's environment.
STUBS = {
    # Only the query form that the script uses; installed packages are the
    # names in STUB_INSTALLED, in dpkg's own output format.
    "dpkg-query": r"""
[ "$1" = -W ] && [ "$2" = '-f=${Package} ${Status}\n' ] || { echo "dpkg-query: unexpected $*" >&2; exit 99; }
shift 2
status=0
for name in "$@"; do
    case " $STUB_INSTALLED " in
    *" $name "*) echo "$name install ok installed" ;;
    *) echo "dpkg-query: no packages found matching $name" >&2; status=1 ;;
    esac
done
exit $status
""",
    "apt-get": r"""
echo "apt-get DEBIAN_FRONTEND=${DEBIAN_FRONTEND:-} $*" >>"$STUB_LOG"
case "$*" in
*install*) echo "E: Unable to locate package nothing-here"; exit "${STUB_APT_STATUS:-0}" ;;
esac
""",
    "sudo": r"""
echo "sudo $*" >>"$STUB_LOG"
exec "$@"
""",
    "id": r"""
[ "$1" = -u ] || exit 99
echo "$STUB_UID"
""",
    "cmake": r"""
echo "cmake $* (in $PWD)" >>"$STUB_LOG"
""",
}
REAL_TOOLS = ["awk", "cat", "cut", "dirname", "mktemp", "rm", "sed", "tr"]

BUILD = "cmake ninja-build g++ libgtest-dev nlohmann-json3-dev libssl-dev"


def listed(*groups):
    """The package names of these groups, read from the list independently
    of the script."""
    names = []
    with open(os.path.join(SOURCE, "debian-packages.txt")) as lines:
        for line in lines:
            fields = line.split()
            if fields and not fields[0].startswith("#") and fields[1] in groups:
                names.append(fields[0])
    return names


def all_but(*names):
    """Every package of the list installed but these."""
    return " ".join(name for name in listed("build", "test", "consumer", "ci")
                    if name not in names)


EVERYTHING = all_but()
WITHOUT_JSON = all_but("nlohmann-json3-dev")
WORKFLOW = "cmake --workflow --preset %s (in " + SOURCE + ")"


class TessikDevTest(unittest.TestCase):
    def run_script(self, args, installed, uid="0", absent=(), apt_status="0"):
        bin_dir = os.path.join(WORK, self.id().rsplit(".", 1)[-1])
        shutil.rmtree(bin_dir, ignore_errors=True)
        os.makedirs(bin_dir)
        for name, body in STUBS.items():
            if name in absent:
                continue
            path = os.path.join(bin_dir, name)
            with open(path, "w") as stub:
                stub.write("#!/bin/sh\n" + body)
            os.chmod(path, 0o755)
        for name in REAL_TOOLS:
            os.symlink(shutil.which(name), os.path.join(bin_dir, name))
        log = os.path.join(bin_dir, "log")
        open(log, "w").close()
        env = {"PATH": bin_dir, "STUB_LOG": log, "STUB_INSTALLED": installed,
               "STUB_UID": uid, "STUB_APT_STATUS": apt_status, "TMPDIR": bin_dir}
        done = subprocess.run([SCRIPT] + args, env=env, capture_output=True,
                              text=True, cwd=bin_dir, timeout=60)
        with open(log) as calls:
            return done.returncode, done.stdout, done.stderr, calls.read().splitlines()

    def test_installs_what_is_missing(self):
        json = "nlohmann-json3-dev (reading TESSIK_OBJECTS files and writing the trace)"
        cases = [
            # A root user with every package: nothing asked, nothing installed.
            (["demo"], EVERYTHING, "0", (), 0, "", [WORKFLOW % "demo"]),
            (["test"], EVERYTHING, "0", (), 0, "", [WORKFLOW % "test"]),
            # Root installs directly, without questions.
            (["demo"], WITHOUT_JSON, "0", ("sudo",), 0,
             "tessik-dev: installing with apt-get: %s\n" % json,
             ["apt-get DEBIAN_FRONTEND=noninteractive -q update",
              "apt-get DEBIAN_FRONTEND=noninteractive -q install -y nlohmann-json3-dev",
              WORKFLOW % "demo"]),
            # Another user goes through sudo.
            (["demo"], WITHOUT_JSON, "1000", (), 0,
             "tessik-dev: installing with sudo apt-get: %s\n" % json,
             ["sudo apt-get -q update", "apt-get DEBIAN_FRONTEND= -q update",
              "sudo apt-get -q install -y nlohmann-json3-dev",
              "apt-get DEBIAN_FRONTEND= -q install -y nlohmann-json3-dev",
              WORKFLOW % "demo"]),
            # The demo needs the build group only; the test command all three.
            (["demo"], BUILD, "0", (), 0, "", [WORKFLOW % "demo"]),
            (["test"], all_but("opensc", "golang-go"), "0", (), 0,
             "tessik-dev: installing with apt-get: opensc (pkcs11-tool, a consumer test), "
             "golang-go (Go, the Go consumer page)\n",
             ["apt-get DEBIAN_FRONTEND=noninteractive -q update",
              "apt-get DEBIAN_FRONTEND=noninteractive -q install -y opensc golang-go",
              WORKFLOW % "test"]),
            # install only installs.
            (["install", "ci"], all_but("clang"), "0", (), 0,
             "tessik-dev: installing with apt-get: clang (the fuzzers' compiler)\n",
             ["apt-get DEBIAN_FRONTEND=noninteractive -q update",
              "apt-get DEBIAN_FRONTEND=noninteractive -q install -y clang"]),
            (["install", "build", "ci"], EVERYTHING, "0", (), 0, "", []),
        ]
        for args, installed, uid, absent, status, out, calls in cases:
            with self.subTest(args=args, installed=installed, uid=uid, absent=absent):
                got = self.run_script(args, installed, uid, absent)
                self.assertEqual((status, out, "", calls), got)

    def test_says_what_to_run_when_it_cannot_install(self):
        both = "cmake nlohmann-json3-dev"
        missing = all_but("cmake", "nlohmann-json3-dev")
        cases = [
            ("1000", ("sudo",),
             "tessik-dev: missing Debian packages, and neither root nor sudo to install "
             "them: %s (as root: apt-get install %s)\n" % (both, both)),
            ("0", ("apt-get",),
             "tessik-dev: missing Debian packages, and no apt-get here to install them: "
             "%s (on Debian: apt-get install %s)\n" % (both, both)),
            ("0", ("dpkg-query",),
             "tessik-dev: cannot tell which Debian packages are installed (no dpkg-query "
             "here); needed: %s (on Debian: apt-get install %s)\n" % (BUILD, BUILD)),
        ]
        for uid, absent, err in cases:
            with self.subTest(uid=uid, absent=absent):
                self.assertEqual((1, "", err, []),
                                 self.run_script(["demo"], missing, uid, absent))

    def test_a_failed_install_builds_nothing(self):
        status, out, err, calls = self.run_script(["demo"], WITHOUT_JSON, apt_status="100")
        self.assertEqual(1, status)
        self.assertEqual(["apt-get DEBIAN_FRONTEND=noninteractive -q update",
                          "apt-get DEBIAN_FRONTEND=noninteractive -q install -y nlohmann-json3-dev"],
                         calls)
        self.assertEqual("E: Unable to locate package nothing-here\n"
                         "tessik-dev: apt-get failed (exit status 100); nothing was built\n", err)

    def test_refuses_a_wrong_command_line(self):
        usage = ("usage: tessik-dev demo | test | install GROUP... | missing GROUP... "
                 "(groups: build test consumer ci)\n")
        cases = [
            ([], usage),
            (["build"], usage),
            (["demo", "extra"], usage),
            (["test", "--verbose"], usage),
            (["install"], usage),
            (["missing"], usage),
            (["install", "build", "tests"],
             'tessik-dev: unknown group "tests" (groups: build test consumer ci)\n'),
        ]
        for args, err in cases:
            with self.subTest(args=args):
                self.assertEqual((2, "", err, []), self.run_script(args, EVERYTHING))

    def test_missing_lists_names(self):
        self.assertEqual((0, "nlohmann-json3-dev\nclang\n", "", []),
                         self.run_script(["missing", "build", "ci"],
                                         all_but("nlohmann-json3-dev", "clang")))


if __name__ == "__main__":
    unittest.main(argv=[sys.argv[0], "-v"])
