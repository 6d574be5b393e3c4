"""Files of the stand-in set, readable and writable by their owner alone:
the servers' logs and output hold what clients sent, and the set's
directory may be one other users can read (an existing directory keeps
its mode). The mode is set on the open file, whatever the umask, and also
on a file an earlier set left; a file of another user's in its place (one
made ready to read what the set writes) is refused. A terminal or
/dev/null named for a log is written as it is.
"""

import os
import stat

MODE = 0o600


def open_private(path, how="a"):
    """path opened for appending ("a") or writing anew ("w"), line
    buffered, mode MODE. OSError when it is another user's."""
    flags = os.O_WRONLY | os.O_CREAT | os.O_CLOEXEC | (os.O_APPEND if how == "a" else 0)
    fd = os.open(path, flags, MODE)
    try:
        st = os.fstat(fd)
        if not stat.S_ISCHR(st.st_mode):
            if st.st_uid != os.geteuid():
                raise PermissionError("%s belongs to another user" % path)
            if stat.S_IMODE(st.st_mode) != MODE:
                os.fchmod(fd, MODE)
        if how == "w" and stat.S_ISREG(st.st_mode):
            os.ftruncate(fd, 0)      # once it is known to be ours
        return os.fdopen(fd, how, buffering=1)
    except BaseException:
        os.close(fd)
        raise
