"""Reads the env file that `up` writes, as a shell sourcing it would:

  export NAME=<value quoted for the shell>
  export PATH=<directory quoted for the shell>:"$PATH"

Returns {NAME: value}; PATH is the directory in front of this process's
own PATH.
"""

import os
import shlex

PATH_TAIL = ':"$PATH"'


def read(path):
    env = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if not line.startswith("export "):
                continue
            name, _, text = line[len("export "):].partition("=")
            if name == "PATH" and text.endswith(PATH_TAIL):
                words = shlex.split(text[:-len(PATH_TAIL)])
                env[name] = os.pathsep.join(words + [os.environ.get("PATH", "")])
            else:
                words = shlex.split(text)
                env[name] = words[0] if words else ""
    return env
