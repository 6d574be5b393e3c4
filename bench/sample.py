"""The generated sample database loaded into the stand-in servers, for the
benchmarks: `with sample.loaded(build, d) as env:` generates the tables in
d/tbl, starts the stand-ins in d, loads them, runs the body with the
environment that reaches them, and stops the stand-ins after."""

import contextlib
import os
import subprocess
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, "tools", "standin"))

import envfile  # noqa: E402


def sh(*cmd, **kw):
    return subprocess.run(list(cmd), check=True, stdin=subprocess.DEVNULL, **kw)


@contextlib.contextmanager
def loaded(build, d, scale=None):
    env = dict(os.environ, QZ_BUILD_DIR=build)
    tbl = os.path.join(d, "tbl")
    sh(os.path.join(TOP, "tools", "tpch", "gen-tpch"), tbl, *(["--scale", scale] if scale else []),
       stdout=subprocess.DEVNULL, env=env)
    # down copes with a half-made set, so an up that fails or is interrupted
    # leaves nothing running either.
    try:
        sh(os.path.join(TOP, "tools", "standin", "up"), d, stdout=subprocess.DEVNULL, env=env)
        sh(os.path.join(TOP, "tools", "standin", "load-tpch"), d, "tpch", tbl,
           stdout=subprocess.DEVNULL, env=env)
        env.update(envfile.read(os.path.join(d, "env")))
        yield env
    finally:
        sh(os.path.join(TOP, "tools", "standin", "down"), d, stdout=subprocess.DEVNULL, env=env)
