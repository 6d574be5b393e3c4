"""Checks security objects against the stand-in name server's own reading
of them, for the security mechanism's integration test.

  standin_check.py check <object hex> <user> <host>
      prints "OK" or "REFUSED <status hex>"
  standin_check.py make <user> <host> <seconds>
      prints the hex of a user object made by the stand-in

Exit status 77 when the stand-in's module cannot be imported.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "standin"))
try:
    import secobj
except Exception as exc:  # the stand-in or one of its imports is missing
    print("SKIP %s" % exc)
    sys.exit(77)


def main(argv):
    if len(argv) == 5 and argv[1] == "check":
        obj = bytes.fromhex(argv[2])
        try:
            secobj.validate_user_object(obj, argv[3], argv[3], argv[4])
        except secobj.AuthError as err:
            print("REFUSED %x" % err.status)
            return 0
        print("OK")
        return 0
    if len(argv) == 5 and argv[1] == "make":
        print(secobj.make_user_object(argv[2], argv[3], int(argv[4])).hex())
        return 0
    print(__doc__)
    return 2


sys.exit(main(sys.argv))
