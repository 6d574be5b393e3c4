"""Independent views of the message encoder's forms, for encoding_codec_test.

`layouts`: host forms of the bodies as ctypes structures (x86-64 natural
alignment), one line each: name, size, then every field's offset.
`bodies`: wire bodies built by the stand-in servers' own codec, one line
each: message type and the bytes in hex."""
import ctypes as C
import os
import sys


class DATA_VALUE(C.Structure):
    _fields_ = [("type", C.c_int32), ("prec", C.c_int32), ("len", C.c_int32),
                ("value", C.c_void_p)]


class NAME(C.Structure):
    _fields_ = [("len", C.c_int32), ("name", C.c_void_p)]


class ID(C.Structure):
    _fields_ = [("index", C.c_int32 * 2), ("name", C.c_char * 64)]


class Q_DATA(C.Structure):
    _fields_ = [("lang", C.c_int32), ("mod", C.c_int32), ("values", DATA_VALUE * 0)]


class RE_DATA(C.Structure):
    _fields_ = [("f%d" % i, C.c_int32) for i in range(10)] + [("logkey", C.c_char * 16)]


class E_ELEMENT(C.Structure):
    _fields_ = [("f%d" % i, C.c_int32) for i in range(6)] + [("parms", C.c_void_p)]


class ER_DATA(C.Structure):
    _fields_ = [("count", C.c_int32), ("elements", E_ELEMENT * 0)]


class DBMS_VALUE(C.Structure):
    _fields_ = [("data", C.c_int32), ("length", C.c_int32), ("type", C.c_int16),
                ("prec", C.c_int16)]


class COL_ATT(C.Structure):
    _fields_ = [("dbv", DBMS_VALUE), ("name_len", C.c_int32), ("name", C.c_void_p)]


class TD_DATA(C.Structure):
    _fields_ = [("tsize", C.c_int32), ("modifier", C.c_int32), ("id", C.c_int32),
                ("count", C.c_int32), ("columns", COL_ATT * 0)]


class USER_DATA(C.Structure):
    _fields_ = [("index", C.c_int32), ("value", DATA_VALUE)]


class SESSION_PARMS(C.Structure):
    _fields_ = [("count", C.c_int32), ("parms", USER_DATA * 0)]


class TX_DATA(C.Structure):
    _fields_ = [("id", ID), ("type", C.c_int32)]


class OBJECT_DESC(C.Structure):
    _fields_ = [("name", C.c_char * 32), ("flags", C.c_int32), ("count", C.c_int32),
                ("elements", C.c_void_p)]


LAYOUTS = [DATA_VALUE, NAME, ID, Q_DATA, RE_DATA, E_ELEMENT, ER_DATA, DBMS_VALUE, COL_ATT,
           TD_DATA, USER_DATA, SESSION_PARMS, TX_DATA, OBJECT_DESC]


def layouts():
    for s in LAYOUTS:
        offs = [str(getattr(s, f[0]).offset) for f in s._fields_]
        print(s.__name__, C.sizeof(s), " ".join(offs))


def bodies():
    sys.path.insert(0, os.path.join(sys.argv[2], "tools", "standin"))
    import wire
    out = [
        (21, wire.build_td([("total", 31, 8, 0), ("name", 21, 27, 0)], desc_id=9)),
        (28, wire.build_error([("42000", 1234, 2, "no such table")])),
        (27, wire.build_response(rowcount=7, rid=3)),
        (13, wire.build_query([wire.DataValue(51, 0, b"select 1 + ~V "),
                               wire.int_value(41, 4), wire.DataValue(51, 0, b"\0")])),
        (2, wire.build_session_parms([(513, wire.char_value("tpch")),
                                      (65, wire.int_value(1, 4))])),
    ]
    for t, b in out:
        print(t, b.hex())


if __name__ == "__main__":
    {"layouts": layouts, "bodies": bodies}[sys.argv[1]]()
