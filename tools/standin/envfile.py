"""Reads the env file that `up` writes, as a shell sourcing it would:

  export NAME=<value quoted for the shell>
  case ":$PATH:" in *:<dir>:*) ;; *) export PATH=<dir>:"$PATH" ;; esac

(<dir> quoted for the shell). Returns {NAME: value}; PATH is the directory
in front of this process's own PATH, or that PATH when it holds the
directory already.
"""

import os
import shlex

PATH_TAIL = ':"$PATH"'
GUARDED = ("case ", "*) export ", " ;; esac")


def read(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith(GUARDED[0]) and GUARDED[1] in line and line.endswith(GUARDED[2]):
                line = "export " + line[line.index(GUARDED[1]) + len(GUARDED[1]):-len(GUARDED[2])]
            if not line.startswith("export "):
                continue
            name, _, text = line[len("export "):].partition("=")
            if name == "PATH" and text.endswith(PATH_TAIL):
                words = shlex.split(text[:-len(PATH_TAIL)])
                own = os.environ.get("PATH", "")
                held = set(own.split(os.pathsep))
                env[name] = os.pathsep.join([w for w in words if w not in held] + [own])
            else:
                words = shlex.split(text)
                env[name] = words[0] if words else ""
    return env
