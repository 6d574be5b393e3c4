"""The stand-ins' cipher, text coding and user-object check."""

import os
import struct
import sys
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))

import secobj as S  # noqa: E402

H = bytes.fromhex


class Cipher(unittest.TestCase):
    def test_full_rounds_match_the_standard(self):
        # Published answers of the block cipher standard with all 16 rounds:
        # they pin the tables that the 8-round form shares.
        for key, plain, crypt in [("133457799BBCDFF1", "0123456789ABCDEF", "85E813540F0AB405"),
                                  ("0E329232EA6D0D73", "8787878787878787", "0000000000000000"),
                                  ("0123456789ABCDEF", "8787878787878787", "E9DAB57253D12FE3")]:
            with self.subTest(key):
                sch = S.key_schedule(H(key), rounds=16)
                self.assertEqual(S.crypt_block(H(plain), sch).hex().upper(), crypt)
                self.assertEqual(S.crypt_block(H(crypt), sch, decrypt=True).hex().upper(), plain)

    def test_eight_rounds(self):
        sch = S.key_schedule(b"hostname")
        self.assertEqual(len(sch), 8)
        data = bytes(range(24))
        enc = S.ecb(data, sch)
        self.assertNotEqual(enc, data)
        self.assertNotEqual(enc[:8], S.ecb(data[:8], S.key_schedule(b"hostname", 16)))
        self.assertEqual(S.ecb(enc, sch, decrypt=True), data)
        same = S.ecb(b"ABCDEFGH" * 2, sch)
        self.assertEqual(same[:8], same[8:])


class TextCoding(unittest.TestCase):
    def test_lengths(self):
        for n, chars in [(0, 0), (8, 13), (10, 16), (19, 31), (1, 2)]:
            with self.subTest(n):
                self.assertEqual(len(S.to_text(bytes(n))), chars)

    def test_bits_most_significant_first(self):
        self.assertEqual(S.to_text(H("ff")), "VS")        # 11111 111(00)
        self.assertEqual(S.to_text(H("0843")), "111G")    # 00001 00001 00001 1(0000)
        self.assertEqual(S.to_bin("VS"), H("ff"))

    def test_round_trip(self):
        data = bytes(range(250, 256)) + b"abcd"
        self.assertEqual(S.to_bin(S.to_text(data)), data)


class EncryptedText(unittest.TestCase):
    def test_seven_characters_take_two_blocks(self):
        e = S.encrypt_text("abcdefg", "vm")
        self.assertEqual(len(e), 26)
        self.assertEqual(S.decrypt_text(e, "vm"), b"abcdefg")

    def test_round_trip_and_wrong_key(self):
        for text in ["", "r", "root", "a.longer.user.name"]:
            with self.subTest(text):
                e = S.encrypt_text(text, "some-host")
                self.assertEqual(S.decrypt_text(e, "some-host"), text.encode())
                if text:
                    self.assertNotEqual(S.decrypt_text(e, "other-host"), text.encode())

    def test_fillers_vary_but_decrypt_alike(self):
        a, b = S.encrypt_text("root", "h"), S.encrypt_text("root", "h")
        self.assertEqual(S.decrypt_text(a, "h"), S.decrypt_text(b, "h"))


class UserObject(unittest.TestCase):
    NOW = 1_800_000_000

    def obj(self, user="root", host="vm", seconds=10):
        return S.make_user_object(user, host, seconds, now=self.NOW)

    def test_layout(self):
        o = self.obj()
        self.assertEqual(o[:8], b"GCSO\x02\x01\x01\x00")
        dlen = struct.unpack(">H", o[8:10])[0]
        self.assertEqual(dlen, len(o) - 10)
        n1 = o[10]
        n2 = o[11 + n1]
        self.assertEqual(1 + n1 + 1 + n2, dlen)
        self.assertEqual((o[10 + n1], o[-1]), (0, 0))
        self.assertEqual(n1, 14)          # 8 bytes of cipher -> 13 characters + NUL
        self.assertEqual(n2, 27)          # 16 bytes -> 26 characters + NUL

    def test_accepted(self):
        self.assertEqual(S.validate_user_object(self.obj(), "root", "root", "vm",
                                                now=self.NOW + 10), "root")

    def test_refusals(self):
        o = self.obj()
        bad_mech = o[:4] + b"\x01" + o[5:]
        tampered = o[:12] + bytes([o[12] ^ 1]) + o[13:]
        cases = [
            ("other host", o, "root", "root", "other", self.NOW, S.E_USER_MISMATCH),
            ("other user", o, "bob", "bob", "vm", self.NOW, S.E_USER_MISMATCH),
            ("other alias", o, "root", "bob", "vm", self.NOW, S.E_USER_MISMATCH),
            ("expired", o, "root", "root", "vm", self.NOW + 11, S.E_EXPIRED),
            ("short", o[:9], "root", "root", "vm", self.NOW, S.E_BAD_OBJECT),
            ("not GCSO", b"XCSO" + o[4:], "root", "root", "vm", self.NOW, S.E_BAD_OBJECT),
            ("mechanism 1", bad_mech, "root", "root", "vm", self.NOW, S.E_BAD_OBJECT),
            ("version 2", o[:6] + b"\x02" + o[7:], "root", "root", "vm", self.NOW, S.E_BAD_OBJECT),
            ("data past end", o[:-1], "root", "root", "vm", self.NOW, S.E_BAD_OBJECT),
            ("password object", o[:5] + b"\x02" + o[6:], "root", "root", "vm", self.NOW,
             S.E_UNSUPPORTED),
        ]
        for why, obj, user, alias, host, now, status in cases:
            with self.subTest(why):
                with self.assertRaises(S.AuthError) as cm:
                    S.validate_user_object(obj, user, alias, host, now=now)
                self.assertEqual(cm.exception.status, status)
        with self.assertRaises(S.AuthError):
            S.validate_user_object(tampered, "root", "root", "vm", now=self.NOW)

    def test_no_expiration(self):
        u = S.encrypt_text("root", "vm").encode() + b"\0"
        data = bytes([len(u)]) + u + b"\0"
        o = b"GCSO\x02\x01\x01\x00" + struct.pack(">H", len(data)) + data
        self.assertEqual(S.validate_user_object(o, "root", "root", "vm"), "root")
        with self.assertRaises(S.AuthError) as cm:
            S.validate_user_object(o, "root", "root", "vm", expirations_required=True)
        self.assertEqual(cm.exception.status, S.E_NO_EXPIRATION)


if __name__ == "__main__":
    unittest.main()
