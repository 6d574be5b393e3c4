#!/usr/bin/python3
"""tools/release-warnings over small configured trees of its own: a unit
that warns fails the check and is never recorded clean; a unit whose key
the record holds is not compiled again, and one whose text changed is; a
second checkout of the same sources elsewhere has the same keys, and so
has the next day; a record only read is never written; a target to
prepare is built before a compile, and not when nothing is compiled; a
tree as a clean run left it is not preprocessed, and any change to what
preprocessing reads has its units' keys read again."""
import json
import os
import shutil
import subprocess
import tempfile
import time
import unittest

TOOL = os.path.join(os.path.dirname(os.path.dirname(os.path.realpath(__file__))), "release-warnings")
CXX = shutil.which("g++") or "/usr/bin/c++"
CLEAN = '#include <cstdio>\nint f(int x) { std::printf("%s\\n", __FILE__); return x + 1; }\n'
WARNS = "int g() { int y; return y; }\n"
SAME_TREE = "release-warnings: the tree is as a clean run left it; no unit preprocessed"
# The day and time of the compile, and the file's own time.
STAMPED = 'const char* stamp() { return __DATE__ " " __TIME__ " " __TIMESTAMP__; }\n'


class ReleaseWarnings(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="qz-relwarn-")
        self.addCleanup(shutil.rmtree, self.dir)

    def checkout(self, name, units):
        """A tree NAME holding the tool and UNITS (file name -> text), with
        a configured build whose commands compile them."""
        top = os.path.join(self.dir, name)
        os.makedirs(os.path.join(top, "tools"))
        os.makedirs(os.path.join(top, "src"))
        os.makedirs(os.path.join(top, "build"))
        shutil.copy(TOOL, os.path.join(top, "tools", "release-warnings"))
        self.write(top, units)
        return top

    def write(self, top, units):
        commands = []
        for file, text in units.items():
            path = os.path.join(top, "src", file)
            with open(path, "w") as f:
                f.write(text)
            commands.append({"directory": os.path.join(top, "build"), "file": path,
                             "command": "%s -O2 -Wall -Werror -DTOP=\\\"%s\\\" -o %s.o -c %s" % (CXX, top, file, path)})
        with open(os.path.join(top, "build", "compile_commands.json"), "w") as f:
            json.dump(commands, f)

    def run_tool(self, top, record, known=(), env=None, prepare=()):
        return subprocess.run(["/usr/bin/python3", os.path.join(top, "tools", "release-warnings"), "-j", "2"] +
                              [w for k in known for w in ("--known", k)] +
                              [w for t in prepare for w in ("--prepare", t)] +
                              ["--clean-record", record, os.path.join(top, "build")],
                              capture_output=True, text=True, env=env)

    def summary(self, r):
        return [line for line in r.stdout.splitlines()
                if line.startswith("release-warnings: ") and " units, " in line][-1]

    def keys(self, record):
        with open(record) as f:
            return [line.strip() for line in f if not line.startswith("#") and not line.startswith("tree ")]

    def tree_lines(self, record):
        with open(record) as f:
            return [line.strip() for line in f if line.startswith("tree ")]

    def forget_tree(self, record):
        """RECORD without its tree digest, as a record of units alone."""
        keys = self.keys(record)
        with open(record, "w") as f:
            f.writelines(k + "\n" for k in keys)

    def test_known_units_are_not_compiled_again_and_changed_ones_are(self):
        top = self.checkout("a", {"one.cpp": CLEAN, "two.cpp": CLEAN.replace("x + 1", "x + 2")})
        record = os.path.join(self.dir, "record")
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 2 units, 2 compiled (the rest known clean), 0 failed"))
        self.assertEqual(len(self.keys(record)), 2)
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 2 units, 0 compiled (the rest known clean), 0 failed"))
        self.assertNotIn("written anew", r.stdout)
        # A changed text is compiled again; the record keeps this run's keys only.
        before = set(self.keys(record))
        self.write(top, {"one.cpp": CLEAN.replace("x + 1", "x + 3"), "two.cpp": CLEAN.replace("x + 1", "x + 2")})
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 2 units, 1 compiled (the rest known clean), 0 failed"))
        after = set(self.keys(record))
        self.assertEqual((len(after), len(after & before)), (2, 1))

    def test_a_unit_that_warns_fails_and_nothing_is_recorded(self):
        top = self.checkout("a", {"one.cpp": CLEAN, "bad.cpp": WARNS})
        record = os.path.join(self.dir, "record")
        for _ in range(2):
            r = self.run_tool(top, record)
            self.assertEqual(r.returncode, 1)
            self.assertIn("bad.cpp failed", r.stdout)
            self.assertIn("-Werror=", r.stdout)
            self.assertEqual(self.summary(r), "release-warnings: 2 units, 2 compiled (the rest known clean), 1 failed")
            self.assertFalse(os.path.exists(record))

    def test_another_checkout_of_the_same_sources_has_the_same_keys(self):
        units = {"one.cpp": CLEAN}
        record = os.path.join(self.dir, "record")
        self.assertEqual(self.run_tool(self.checkout("a", units), record).returncode, 0)
        r = self.run_tool(self.checkout("elsewhere", units), record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 1 units, 0 compiled (the rest known clean), 0 failed"))
        self.assertIn(SAME_TREE, r.stdout)
        # And so has each unit.
        self.forget_tree(record)
        r = self.run_tool(self.checkout("third", units), record)
        self.assertEqual((r.returncode, self.summary(r), SAME_TREE in r.stdout),
                         (0, "release-warnings: 1 units, 0 compiled (the rest known clean), 0 failed", False))

    def test_a_tree_as_a_clean_run_left_it_is_not_preprocessed(self):
        top = self.checkout("a", {"one.cpp": CLEAN, "two.cpp": CLEAN.replace("x + 1", "x + 2")})
        record = os.path.join(self.dir, "record")
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, SAME_TREE in r.stdout), (0, False))
        self.assertEqual(len(self.tree_lines(record)), 1)
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r), SAME_TREE in r.stdout),
                         (0, "release-warnings: 2 units, 0 compiled (the rest known clean), 0 failed", True))
        self.assertNotIn("written anew", r.stdout)
        # What preprocessing may read changed, though no unit's text did: a
        # new file of the checkout, a variable the preprocessor reads. The
        # units' keys are read again, and the record takes the new digest.
        headers = os.path.join(top, "src", "more")
        os.makedirs(headers)
        changes = [lambda: open(os.path.join(top, "src", "unused.h"), "w").close(),
                   lambda: os.environ.__setitem__("CPLUS_INCLUDE_PATH", headers)]
        try:
            for change in changes:
                before = self.tree_lines(record)
                change()
                r = self.run_tool(top, record, env=dict(os.environ))
                self.assertEqual((r.returncode, self.summary(r), SAME_TREE in r.stdout),
                                 (0, "release-warnings: 2 units, 0 compiled (the rest known clean), 0 failed", False))
                self.assertIn("written anew", r.stdout)
                self.assertNotEqual(self.tree_lines(record), before)
                self.assertEqual(len(self.keys(record)), 2)
        finally:
            os.environ.pop("CPLUS_INCLUDE_PATH", None)
        # A unit whose text changed is compiled, whatever the digest was.
        self.write(top, {"one.cpp": WARNS, "two.cpp": CLEAN.replace("x + 1", "x + 2")})
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (1, "release-warnings: 2 units, 1 compiled (the rest known clean), 1 failed"))

    def test_a_unit_that_spells_the_time_keeps_its_key_a_day_on(self):
        top = self.checkout("a", {"stamped.cpp": STAMPED})
        record = os.path.join(self.dir, "record")
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 1 units, 1 compiled (the rest known clean), 0 failed"))
        # The next day, on a file a later checkout wrote, the unit's key
        # read again.
        self.forget_tree(record)
        day_on = int(time.time()) + 86400
        os.utime(os.path.join(top, "src", "stamped.cpp"), (day_on, day_on))
        r = self.run_tool(top, record, env=dict(os.environ, SOURCE_DATE_EPOCH=str(day_on)))
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 1 units, 0 compiled (the rest known clean), 0 failed"))
        # Which of them the unit spells is still its text.
        self.write(top, {"stamped.cpp": STAMPED.replace("__TIME__", "__DATE__")})
        r = self.run_tool(top, record)
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 1 units, 1 compiled (the rest known clean), 0 failed"))

    def test_a_record_only_read_is_never_written(self):
        # A checkout's record, as committed: one unit's key, and one no
        # unit has any longer.
        seen = os.path.join(self.dir, "seen")
        self.assertEqual(self.run_tool(self.checkout("a", {"one.cpp": CLEAN}), seen).returncode, 0)
        top = self.checkout("fresh", {"one.cpp": CLEAN, "two.cpp": CLEAN.replace("x + 1", "x + 2")})
        tracked = os.path.join(top, "tools", "release-clean.txt")
        with open(tracked, "w") as f:
            f.write("# committed\n" + "\n".join(self.keys(seen) + ["0" * 64]) + "\n")
        with open(tracked) as f:
            committed = f.read()
        own = os.path.join(top, "build", "release-clean.txt")
        r = self.run_tool(top, own, known=[tracked])
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 2 units, 1 compiled (the rest known clean), 0 failed"))
        self.assertIn("keys not in %s: 1;" % tracked, r.stdout)
        self.assertEqual(len(self.keys(own)), 2)
        r = self.run_tool(top, own, known=[tracked])
        self.assertEqual((r.returncode, self.summary(r)),
                         (0, "release-warnings: 2 units, 0 compiled (the rest known clean), 0 failed"))
        self.assertNotIn("written anew", r.stdout)
        # A unit that warns still fails, whatever either record holds.
        self.write(top, {"bad.cpp": WARNS})
        r = self.run_tool(top, own, known=[tracked])
        self.assertEqual((r.returncode, self.summary(r)),
                         (1, "release-warnings: 1 units, 1 compiled (the rest known clean), 1 failed"))
        self.assertEqual(len(self.keys(own)), 2)
        with open(tracked) as f:
            self.assertEqual(f.read(), committed)

    def test_a_target_to_prepare_is_built_only_before_a_compile(self):
        top = self.checkout("a", {"one.cpp": CLEAN})
        # The build directory as a configured tree whose one target leaves a mark.
        with open(os.path.join(top, "CMakeLists.txt"), "w") as f:
            f.write("cmake_minimum_required(VERSION 3.16)\nproject(p NONE)\n"
                    "add_custom_target(mark COMMAND ${CMAKE_COMMAND} -E touch ${CMAKE_BINARY_DIR}/marked)\n")
        subprocess.run(["cmake", "-S", top, "-B", os.path.join(top, "build")], check=True, capture_output=True)
        mark = os.path.join(top, "build", "marked")
        record = os.path.join(self.dir, "record")
        r = self.run_tool(top, record, prepare=["mark"])
        self.assertEqual((r.returncode, self.summary(r), os.path.exists(mark)),
                         (0, "release-warnings: 1 units, 1 compiled (the rest known clean), 0 failed", True))
        os.remove(mark)
        r = self.run_tool(top, record, prepare=["mark"])
        self.assertEqual((r.returncode, self.summary(r), os.path.exists(mark)),
                         (0, "release-warnings: 1 units, 0 compiled (the rest known clean), 0 failed", False))
        # A target that cannot be built stops the check before any compile.
        self.write(top, {"one.cpp": CLEAN.replace("x + 1", "x + 2")})
        r = self.run_tool(top, record, prepare=["no_such_target"])
        self.assertEqual(r.returncode, 1)
        self.assertIn("release-warnings: no_such_target of %s failed" % os.path.join(top, "build"), r.stdout)
        self.assertNotIn(" units, ", r.stdout)


if __name__ == "__main__":
    unittest.main()
