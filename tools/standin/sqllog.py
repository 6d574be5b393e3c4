"""Statement text as the database stand-in's log shows it.

A statement that may hold a secret is logged without its literals: every
string constant ('...', E'...', N'...', B'...', X'...', U&'...' with its
UESCAPE, $tag$...$tag$), every number and every comment becomes '****'. Which statements
may hold one (see may_hold_secret): a role or user statement (a password
goes there), one that names a password anywhere, one that cannot have
parsed (a text the lexer cannot finish, a statement word PostgreSQL does
not know), and any statement PostgreSQL or the stand-in refused (the
caller says so: a statement that failed to parse may be any of these with
a misspelling). Other statements are logged as they came.

A refused statement that could not be read (see UNREAD) is logged by the
words that say what it is alone: a password written without its quotes is
no literal to blank, and whatever follows them may be one.

The lexer follows PostgreSQL's: comments (-- and nested /* */) and quoted
identifiers hold no literal, a word may hold $ and digits after its first
character, $n is a parameter. A session may turn standard_conforming_strings
off, and then a backslash escapes a quote in '...' as well: both readings
are taken and whatever either holds for a literal is blanked.
"""

import re

MASK = "'****'"

# First words of statements PostgreSQL knows (lower case).
STATEMENT_WORDS = frozenset("""
    abort alter analyze begin call checkpoint close cluster comment commit copy create
    deallocate declare delete discard do drop end execute explain fetch grant import insert
    listen load lock merge move notify prepare reassign refresh reindex release reset revoke
    rollback savepoint security select set show start table truncate unlisten update vacuum
    values with register remove raise open
""".split())
# Objects whose create or alter statement may carry a password or a
# connection string: roles, users (and user mappings), groups, foreign
# servers, subscriptions.
SECRET_OBJECTS = frozenset(("role", "user", "group", "server", "subscription"))
# Words after create, alter or drop that say what it is made of.
OBJECT_WORDS = SECRET_OBJECTS | frozenset("""
    table view index sequence function procedure database schema type domain trigger extension
""".split())
# Refusals of a statement that was not read as its words say: a syntax
# error, and a word taken for a column that is not there (a value written
# without its quotes where an expression stands).
UNREAD = frozenset(("42601", "42703"))
# What stands for the words of an unread statement past its kind.
REST = "<not shown>"
PASSWORD = re.compile(r"passw", re.I)
DOLLAR_TAG = re.compile(r"\$([A-Za-z_\x80-\U0010ffff][A-Za-z0-9_\x80-\U0010ffff]*)?\$")
# A word of a message: letters and digits (a literal's shorter ones are
# left, see literals).
WORD = re.compile(r"[^\W_]{3,}")
# A message's word that shares this many characters in a row with the
# statement may be a piece of a secret in it (see Shown.message).
SHARED = 4
# What a message of PostgreSQL's quotes.
QUOTED = re.compile(r'"(?:[^"]|"")*"?')
NUMBER = re.compile(r"(?:\d[\d_]*(?:\.[\d_]*)?|\.\d[\d_]*)(?:[eE][+-]?\d+)?")


def _word_char(c):
    return c.isalnum() or c in "_$" or ord(c) >= 0x80


def _word_start(c):
    return c.isalpha() or c == "_" or ord(c) >= 0x80


def _quoted_end(text, i, backslash):
    """The end of the quoted text whose opening quote is at i (the index
    after its closing quote), or None when it does not end."""
    n = len(text)
    j = i + 1
    while j < n:
        c = text[j]
        if backslash and c == "\\":
            j += 2
            continue
        if c == "'":
            if j + 1 < n and text[j + 1] == "'":
                j += 2
                continue
            return j + 1
        j += 1
    return None


def _ident_end(text, i):
    """The end of the quoted identifier opened at i, or None."""
    j = i + 1
    while True:
        k = text.find('"', j)
        if k < 0:
            return None
        if text.startswith('""', k):
            j = k + 2
            continue
        return k + 1


def lex(text, backslash_quotes=False):
    """(spans of literals and comments [(start, end)], words in order
    (lower case), whether the text ended inside a comment, literal or
    quoted identifier).
    backslash_quotes: '...' takes backslash escapes (standard_conforming_strings
    off)."""
    spans, words = [], []
    n = len(text)
    i = 0
    while i < n:
        c = text[i]
        if c == "-" and text.startswith("--", i):
            k = text.find("\n", i)
            spans.append((i, n if k < 0 else k))
            i = n if k < 0 else k + 1
            continue
        if c == "/" and text.startswith("/*", i):
            depth, j = 1, i + 2
            while depth and j < n:
                if text.startswith("/*", j):
                    depth, j = depth + 1, j + 2
                elif text.startswith("*/", j):
                    depth, j = depth - 1, j + 2
                else:
                    j += 1
            if depth:
                return spans + [(i, n)], words, True
            spans.append((i, j))
            i = j
            continue
        if c == '"' or (c in "uU" and text.startswith('&"', i + 1)):
            end = _ident_end(text, text.index('"', i))
            if end is None:
                return spans + [(i, n)], words, True
            i = end
            continue
        start, quote, backslash = i, None, False
        if c == "'":
            quote, backslash = i, backslash_quotes
        elif c in "eE" and text.startswith("'", i + 1):
            quote, backslash = i + 1, True
        elif c in "nN" and text.startswith("'", i + 1):
            quote, backslash = i + 1, backslash_quotes
        elif c in "bBxX" and text.startswith("'", i + 1):
            quote = i + 1
        elif c in "uU" and text.startswith("&'", i + 1):
            quote = i + 2
        if quote is not None:
            end = _quoted_end(text, quote, backslash)
            if end is None:
                return spans + [(start, n)], words, True
            spans.append((start, end))
            i = end
            continue
        if c == "$":
            if i + 1 < n and text[i + 1].isdigit():
                j = i + 1
                while j < n and text[j].isdigit():
                    j += 1
                i = j
                continue
            m = DOLLAR_TAG.match(text, i)
            if m:
                k = text.find(m.group(0), m.end())
                if k < 0:
                    return spans + [(i, n)], words, True
                spans.append((i, k + len(m.group(0))))
                i = k + len(m.group(0))
                continue
            i += 1
            continue
        if _word_start(c):
            j = i + 1
            while j < n and _word_char(text[j]):
                j += 1
            words.append(text[i:j].lower())
            # A word may hold a dollar quote's marks (password$$...$$ is
            # one word to PostgreSQL): from its first $ on, it is blanked
            # like a literal.
            k = text.find("$", i, j)
            if k >= 0:
                spans.append((k, j))
            i = j
            continue
        if c.isdigit() or (c == "." and i + 1 < n and text[i + 1].isdigit()):
            m = NUMBER.match(text, i)
            spans.append((i, m.end()))
            i = m.end()
            continue
        i += 1
    return spans, words, False


def _spans(text):
    """The literal spans of both readings, merged; the words and whether
    either reading could not finish the text."""
    a, words, broken_a = lex(text, False)
    b, _, broken_b = lex(text, True)
    merged = []
    for s, e in sorted(a + b):
        if merged and s <= merged[-1][1]:
            merged[-1] = (merged[-1][0], max(merged[-1][1], e))
        else:
            merged.append((s, e))
    return merged, words, broken_a or broken_b


def may_hold_secret(text):
    """Whether the text may hold a secret whatever PostgreSQL makes of it
    (see the module's text)."""
    _, words, broken = _spans(text)
    if broken or PASSWORD.search(text):
        return True
    if not words:
        return False
    if words[0] not in STATEMENT_WORDS:
        return True
    if words[0] in ("create", "alter"):
        rest = [w for w in words[1:4] if w not in ("or", "replace")]
        return bool(rest) and rest[0] in SECRET_OBJECTS
    return False


def kind(text):
    """The words that say what statement the text is (lower case): its
    first word and, after create, alter or drop, the kind of object; only
    words of STATEMENT_WORDS and OBJECT_WORDS, so none is a secret."""
    _, words, _ = _spans(text)
    if not words or words[0] not in STATEMENT_WORDS:
        return []
    out, rest = words[:1], words[1:]
    if out[0] in ("create", "alter", "drop"):
        if rest[:2] == ["or", "replace"]:
            out, rest = out + rest[:2], rest[2:]
        if rest and rest[0] in OBJECT_WORDS:
            out.append(rest[0])
    return out


def blanked(text):
    """The text with every literal replaced by MASK."""
    spans, _, _ = _spans(text)
    out, at = [], 0
    for s, e in spans:
        out.append(text[at:s])
        out.append(MASK)
        at = e
    out.append(text[at:])
    return "".join(out)


def literals(text):
    """The literals of the text as written and as their content (quotes
    and prefix off, doubled quotes single), longest first: what a message
    about the statement may quote."""
    spans, _, _ = _spans(text)
    out = set()
    for s, e in spans:
        raw = text[s:e]
        out.add(raw)
        q = raw.find("'")
        if q >= 0:
            inner = raw[q + 1:-1] if raw.endswith("'") and len(raw) > q + 1 else raw[q + 1:]
            out.add(inner)
            out.add(inner.replace("''", "'"))
        elif raw.startswith("$"):
            m = DOLLAR_TAG.match(raw)
            if m:
                out.add(raw[m.end():len(raw) - len(m.group(0))] if raw.endswith(m.group(0))
                        and len(raw) >= 2 * len(m.group(0)) else raw[m.end():])
    # A literal of one or two characters is no secret, and masking it
    # would take the numbers out of every message.
    return sorted((x for x in out if len(x) > 2), key=len, reverse=True)


class Shown:
    """How the log shows one statement and what is said about it: its
    text (repr), and messages (errors, notices) with the statement's
    literals masked, once the statement may hold a secret or has failed."""

    def __init__(self, text):
        self.text = text
        self.secret = may_hold_secret(text)
        self.unread = False

    def fail(self, sqlstate=None):
        """The statement was refused (with sqlstate, when known): shown
        without its literals from now on, and by its kind alone when it
        was not read (UNREAD)."""
        self.secret = True
        self.unread = self.unread or sqlstate in UNREAD

    def sql(self):
        if self.unread:
            return repr(" ".join(kind(self.text) + [REST]))
        return repr(blanked(self.text) if self.secret else self.text)

    def message(self, msg):
        """A message about the statement (PostgreSQL's error or notice):
        its literals masked, everything it quotes (where PostgreSQL puts
        a token or a value, decoded from its escapes, so no longer as the
        statement wrote it), and every word of it that stands in the
        statement or shares SHARED characters in a row with a word of the
        statement, in any case: a function's body raises what it likes
        (literals joined, a value cut short), a secret glued to a word or
        written without its quotes is no literal to PostgreSQL, which
        folds a word to lower case."""
        if not self.secret:
            return msg
        lits = literals(self.text)
        for lit in lits:
            msg = msg.replace(lit, "****")
        msg = QUOTED.sub('"****"', msg)
        words = {w.lower() for w in WORD.findall(self.text)}
        pieces = {w[i:i + SHARED] for w in words for i in range(len(w) - SHARED + 1)}

        def shown(m):
            w = m.group(0).lower()
            if w in words or any(w[i:i + SHARED] in pieces for i in range(len(w) - SHARED + 1)):
                return "****"
            return m.group(0)
        return WORD.sub(shown, msg)
