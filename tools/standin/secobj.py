"""User-authentication objects of the product mechanism (id 2), with the
reduced block cipher and the 5-bit text coding they are made of.

  object  "GCSO" | u8 mechanism 2 | u8 object id | u8 version | u8 0 |
          u16 data length, big-endian | data
  user object (id 1, version 1) data:
          u8 n1 | encrypted user name, NUL ended (n1 bytes, key: host name) |
          u8 n2 | encrypted expiration, NUL ended (n2 bytes, key: user name)
  expiration plain text: the text coding of "EXPT" + u32 expiry seconds
          (big-endian)

Encrypted text: blocks of 8 bytes, each a random filler byte and 7 text
bytes, the text ended by "*" and random fillers; the blocks go through the
cipher (the block cipher standard's tables, 8 rounds instead of 16, key =
first 8 of 16 characters of the key text repeated) and then the text coding.
"""

import os
import struct
import time

# Text coding: 5 bits per character, most significant bits first. The
# alphabet is the project's own choice; both ends must use the same one.
TEXT_ALPHABET = "0123456789ABCDEFGHIJKLMNOPQRSTUV"
# Filler characters of encrypted texts; never read back, so any set without
# "*" will do.
FILLER_ALPHABET = ("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
                   "abcdefghijklmnopqrstuvwxyz")

ROUNDS = 8

_IP = [58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
       62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
       57, 49, 41, 33, 25, 17, 9, 1, 59, 51, 43, 35, 27, 19, 11, 3,
       61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7]
_FP = [0] * 64
for _i, _p in enumerate(_IP):
    _FP[_p - 1] = _i + 1
_E = [32, 1, 2, 3, 4, 5, 4, 5, 6, 7, 8, 9, 8, 9, 10, 11, 12, 13,
      12, 13, 14, 15, 16, 17, 16, 17, 18, 19, 20, 21, 20, 21, 22, 23, 24, 25,
      24, 25, 26, 27, 28, 29, 28, 29, 30, 31, 32, 1]
_P = [16, 7, 20, 21, 29, 12, 28, 17, 1, 15, 23, 26, 5, 18, 31, 10,
      2, 8, 24, 14, 32, 27, 3, 9, 19, 13, 30, 6, 22, 11, 4, 25]
_PC1 = [57, 49, 41, 33, 25, 17, 9, 1, 58, 50, 42, 34, 26, 18,
        10, 2, 59, 51, 43, 35, 27, 19, 11, 3, 60, 52, 44, 36,
        63, 55, 47, 39, 31, 23, 15, 7, 62, 54, 46, 38, 30, 22,
        14, 6, 61, 53, 45, 37, 29, 21, 13, 5, 28, 20, 12, 4]
_PC2 = [14, 17, 11, 24, 1, 5, 3, 28, 15, 6, 21, 10,
        23, 19, 12, 4, 26, 8, 16, 7, 27, 20, 13, 2,
        41, 52, 31, 37, 47, 55, 30, 40, 51, 45, 33, 48,
        44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32]
_SHIFTS = [1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1]
_S = [
    [14, 4, 13, 1, 2, 15, 11, 8, 3, 10, 6, 12, 5, 9, 0, 7,
     0, 15, 7, 4, 14, 2, 13, 1, 10, 6, 12, 11, 9, 5, 3, 8,
     4, 1, 14, 8, 13, 6, 2, 11, 15, 12, 9, 7, 3, 10, 5, 0,
     15, 12, 8, 2, 4, 9, 1, 7, 5, 11, 3, 14, 10, 0, 6, 13],
    [15, 1, 8, 14, 6, 11, 3, 4, 9, 7, 2, 13, 12, 0, 5, 10,
     3, 13, 4, 7, 15, 2, 8, 14, 12, 0, 1, 10, 6, 9, 11, 5,
     0, 14, 7, 11, 10, 4, 13, 1, 5, 8, 12, 6, 9, 3, 2, 15,
     13, 8, 10, 1, 3, 15, 4, 2, 11, 6, 7, 12, 0, 5, 14, 9],
    [10, 0, 9, 14, 6, 3, 15, 5, 1, 13, 12, 7, 11, 4, 2, 8,
     13, 7, 0, 9, 3, 4, 6, 10, 2, 8, 5, 14, 12, 11, 15, 1,
     13, 6, 4, 9, 8, 15, 3, 0, 11, 1, 2, 12, 5, 10, 14, 7,
     1, 10, 13, 0, 6, 9, 8, 7, 4, 15, 14, 3, 11, 5, 2, 12],
    [7, 13, 14, 3, 0, 6, 9, 10, 1, 2, 8, 5, 11, 12, 4, 15,
     13, 8, 11, 5, 6, 15, 0, 3, 4, 7, 2, 12, 1, 10, 14, 9,
     10, 6, 9, 0, 12, 11, 7, 13, 15, 1, 3, 14, 5, 2, 8, 4,
     3, 15, 0, 6, 10, 1, 13, 8, 9, 4, 5, 11, 12, 7, 2, 14],
    [2, 12, 4, 1, 7, 10, 11, 6, 8, 5, 3, 15, 13, 0, 14, 9,
     14, 11, 2, 12, 4, 7, 13, 1, 5, 0, 15, 10, 3, 9, 8, 6,
     4, 2, 1, 11, 10, 13, 7, 8, 15, 9, 12, 5, 6, 3, 0, 14,
     11, 8, 12, 7, 1, 14, 2, 13, 6, 15, 0, 9, 10, 4, 5, 3],
    [12, 1, 10, 15, 9, 2, 6, 8, 0, 13, 3, 4, 14, 7, 5, 11,
     10, 15, 4, 2, 7, 12, 9, 5, 6, 1, 13, 14, 0, 11, 3, 8,
     9, 14, 15, 5, 2, 8, 12, 3, 7, 0, 4, 10, 1, 13, 11, 6,
     4, 3, 2, 12, 9, 5, 15, 10, 11, 14, 1, 7, 6, 0, 8, 13],
    [4, 11, 2, 14, 15, 0, 8, 13, 3, 12, 9, 7, 5, 10, 6, 1,
     13, 0, 11, 7, 4, 9, 1, 10, 14, 3, 5, 12, 2, 15, 8, 6,
     1, 4, 11, 13, 12, 3, 7, 14, 10, 15, 6, 8, 0, 5, 9, 2,
     6, 11, 13, 8, 1, 4, 10, 7, 9, 5, 0, 15, 14, 2, 3, 12],
    [13, 2, 8, 4, 6, 15, 11, 1, 10, 9, 3, 14, 5, 0, 12, 7,
     1, 15, 13, 8, 10, 3, 7, 4, 12, 5, 6, 11, 0, 14, 9, 2,
     7, 11, 4, 1, 9, 12, 14, 2, 0, 6, 10, 13, 15, 3, 5, 8,
     2, 1, 14, 7, 4, 10, 8, 13, 15, 12, 9, 0, 3, 5, 6, 11],
]

# Statuses of refused or malformed objects.
E_USER_MISMATCH = 0xC1008
E_EXPIRED = 0xC100A
E_NO_EXPIRATION = 0xC100B
E_BAD_OBJECT = 0xC1011
E_UNSUPPORTED = 0xC1003


class AuthError(Exception):
    def __init__(self, status, text):
        super().__init__("0x%X: %s" % (status, text))
        self.status = status


def _bits(data):
    return [(byte >> (7 - i)) & 1 for byte in data for i in range(8)]


def _bytes(bits):
    return bytes(sum(b << (7 - i) for i, b in enumerate(bits[k:k + 8]))
                 for k in range(0, len(bits), 8))


def key_schedule(key8, rounds=ROUNDS):
    k = _bits(key8)
    cd = [k[p - 1] for p in _PC1]
    c, d = cd[:28], cd[28:]
    out = []
    for r in range(rounds):
        s = _SHIFTS[r]
        c, d = c[s:] + c[:s], d[s:] + d[:s]
        out.append([(c + d)[p - 1] for p in _PC2])
    return out


def _feistel(r, k):
    x = [r[p - 1] ^ kb for p, kb in zip(_E, k)]
    out = []
    for i in range(8):
        g = x[6 * i:6 * i + 6]
        row = g[0] << 1 | g[5]
        col = g[1] << 3 | g[2] << 2 | g[3] << 1 | g[4]
        v = _S[i][row * 16 + col]
        out += [(v >> (3 - j)) & 1 for j in range(4)]
    return [out[p - 1] for p in _P]


def crypt_block(block8, schedule, decrypt=False):
    b = _bits(block8)
    b = [b[p - 1] for p in _IP]
    left, right = b[:32], b[32:]
    n = len(schedule)
    for i in range(n):
        k = schedule[n - 1 - i] if decrypt else schedule[i]
        left, right = right, [a ^ f for a, f in zip(left, _feistel(right, k))]
    b = right + left
    return _bytes([b[p - 1] for p in _FP])


def ecb(data, schedule, decrypt=False):
    data = bytes(data)
    if len(data) % 8:
        data += bytes(8 - len(data) % 8)
    return b"".join(crypt_block(data[i:i + 8], schedule, decrypt)
                    for i in range(0, len(data), 8))


def to_text(data):
    bits = _bits(data)
    bits += [0] * (-len(bits) % 5)
    return "".join(TEXT_ALPHABET[int("".join(map(str, bits[i:i + 5])), 2)]
                   for i in range(0, len(bits), 5))


def to_bin(text):
    bits = []
    for ch in text:
        i = TEXT_ALPHABET.find(ch)
        v = (i if i >= 0 else ord(ch)) & 31
        bits += [(v >> (4 - j)) & 1 for j in range(5)]
    return _bytes(bits[:len(bits) - len(bits) % 8])


def _key16(key_text):
    k = key_text.encode() if isinstance(key_text, str) else key_text
    return (k * (16 // len(k) + 1))[:16] if k else bytes(16)


def encrypt_text(text, key_text, rand=None):
    """Encrypted text form of text (no NUL)."""
    rand = rand or (lambda: os.urandom(1)[0] / 256.0)
    filler = lambda: FILLER_ALPHABET[int(rand() * len(FILLER_ALPHABET))].encode()
    t = text.encode() if isinstance(text, str) else text
    plain = b""
    for i in range(0, len(t), 7):
        plain += filler() + t[i:i + 7]
    if len(t) % 7 == 0:
        plain += filler()
    plain += b"*"
    while len(plain) % 8:
        plain += filler()
    return to_text(ecb(plain, key_schedule(_key16(key_text)[:8])))


def decrypt_text(etext, key_text):
    data = to_bin(etext)
    plain = ecb(data, key_schedule(_key16(key_text)[:8]), decrypt=True)
    end = plain.rfind(b"*")
    if end < 0:
        return b""
    return bytes(c for i, c in enumerate(plain[:end]) if i % 8)


def make_expiration(seconds, key_text, now=None):
    now = int(time.time()) if now is None else now
    rec = b"EXPT" + struct.pack(">I", (now + seconds) & 0xffffffff)
    return encrypt_text(to_text(rec), key_text)


def check_expiration(etext, key_text, now=None):
    rec = to_bin(decrypt_text(etext, key_text).decode("latin-1"))
    if len(rec) != 8 or rec[:4] != b"EXPT":
        raise AuthError(E_BAD_OBJECT, "invalid expiration")
    expire = struct.unpack(">i", rec[4:])[0]
    now = int(time.time()) if now is None else now
    if expire < now:
        raise AuthError(E_EXPIRED, "authentication expired: expire=%d, now=%d"
                        % (expire, now))


def make_user_object(user, host, seconds=10, now=None):
    """The user object a client sends for user name user on host host."""
    u = encrypt_text(user, host).encode() + b"\0"
    e = make_expiration(seconds, user, now).encode() + b"\0"
    data = bytes([len(u)]) + u + bytes([len(e)]) + e
    return b"GCSO" + bytes([2, 1, 1, 0]) + struct.pack(">H", len(data)) + data


def validate_user_object(obj, user, alias, host, now=None,
                         expirations_required=False):
    """Check a received authentication object against the peer's user and
    alias, decrypting with this host's name. Raises AuthError."""
    if len(obj) < 10:
        raise AuthError(E_BAD_OBJECT, "object of %d bytes" % len(obj))
    if obj[:4] != b"GCSO":
        raise AuthError(E_BAD_OBJECT, "object id %r" % obj[:4])
    mech, oid, version = obj[4], obj[5], obj[6]
    dlen = struct.unpack(">H", obj[8:10])[0]
    if dlen > len(obj) - 10:
        raise AuthError(E_BAD_OBJECT, "data longer than the object")
    if mech != 2:
        raise AuthError(E_BAD_OBJECT, "object of mechanism %d" % mech)
    if oid != 1:
        raise AuthError(E_UNSUPPORTED, "object id %d not checked here" % oid)
    if version > 1:
        raise AuthError(E_BAD_OBJECT, "invalid version %d" % version)
    data = obj[10:10 + dlen]
    if version == 0:
        utext, etext = data, b""
    else:
        if not data:
            raise AuthError(E_BAD_OBJECT, "empty user object")
        n1 = data[0]
        n2 = data[1 + n1] if 1 + n1 < len(data) else -1
        if n2 < 0 or 2 + n1 + n2 != len(data) or n1 == 0 or data[n1] != 0:
            raise AuthError(E_BAD_OBJECT, "invalid user ID object")
        utext, etext = data[1:1 + n1], data[2 + n1:]
    name = decrypt_text(utext.rstrip(b"\0").decode("latin-1"), host).decode(
        "utf-8", "replace")
    if name != user:
        raise AuthError(E_USER_MISMATCH, "user '%s' does not match auth: '%s'"
                        % (user, name))
    if name != alias:
        raise AuthError(E_USER_MISMATCH, "alias '%s' does not match auth: '%s'"
                        % (alias, name))
    if not etext:
        if expirations_required:
            raise AuthError(E_NO_EXPIRATION, "user object without expiration")
        return name
    if len(etext) > 32 or etext[-1] != 0:
        raise AuthError(E_BAD_OBJECT, "invalid expiration length: %d" % len(etext))
    check_expiration(etext[:-1].decode("latin-1"), name, now)
    return name
