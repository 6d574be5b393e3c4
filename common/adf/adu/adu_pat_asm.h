// A small assembler for the pattern tests: alternatives written as op
// lines of the debug text, with "@name" for a label operand and "name:"
// lines marking where a label leads, turned into debug text with the
// offsets worked out (packed sizes included).
#pragma once

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/hdr/adupat.h"

namespace pattest {

using Alternative = std::vector<std::string>;

// Turns symbolic op lines into the debug text of a pattern list, replacing label names with
// computed offsets. words_of splits a line into words, and assemble ties labels to the op that
// follows them, then lays out the code using the opcodes table and adu_pat_pksize for the sizes. A
// label operand's packed size depends on its value, and that value on the sizes of other ops, so
// layout and substitution repeat until no label changes. Op names must appear in opcodes, and
// numeric operands must be readable by std::stoi.
inline std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> w;
    std::istringstream in(line);
    std::string s;
    while (in >> s) {
        // Reading by blanks cuts 'a b' after "'a"; the rest up to the closing quote is fetched and
        // joined on again. The size test covers a quote followed directly by a blank, where the
        // lone quote would otherwise count as its own closing one.
        if (s[0] == '\'' && (s.size() == 1 || s.back() != '\'')) {   // a quoted word with blanks
            std::string rest;
            std::getline(in, rest, '\'');
            s += rest + "'";
        }
        w.push_back(s);
    }
    return w;
}

// Debug text of a list of the given alternatives.
inline std::string assemble(const std::vector<Alternative>& alts) {
    std::ostringstream text;
    text << "*PATTERN-LIST " << alts.size() << " 0 1000\n";
    for (const Alternative& alt : alts) {
        std::map<std::string, i4> at;        // label name -> code offset
        std::vector<std::vector<std::string>> ops;
        std::vector<std::string> marks;      // label defined before op i
        for (const std::string& l : alt) {
            if (!l.empty() && l.back() == ':')
                marks.push_back(l.substr(0, l.size() - 1));
            else {
                ops.push_back(words_of(l));
                // Word 0 of an op is reserved for its labels, so the op name is word 1. Several
                // labels are joined with '|', as in "B|A" for A: then B:, so a label name must not
                // contain that character.
                ops.back().insert(ops.back().begin(), marks.empty() ? "" : marks.back());
                for (size_t k = 0; k + 1 < marks.size(); ++k) ops.back()[0] += "|" + marks[k];
                marks.clear();
            }
        }
        // Labels start at 0, so the first pass sizes them by that guess and later passes by the
        // value from the pass before.
        std::vector<i4> label_value(ops.size(), 0);
        std::vector<std::string> out;
        for (int pass = 0; pass < 8; ++pass) {
            i4 off = 0;
            std::vector<i4> start(ops.size() + 1), label_base(ops.size(), 0);
            for (size_t i = 0; i < ops.size(); ++i) {
                start[i] = off;
                std::string names = ops[i][0];
                for (size_t p = 0; !names.empty();) {
                    const size_t bar = names.find('|', p);
                    at[names.substr(p, bar == std::string::npos ? std::string::npos : bar - p)] = off;
                    if (bar == std::string::npos) break;
                    p = bar + 1;
                }
                const std::vector<std::string>& w = ops[i];
                i4 code = -1;
                for (i4 c = 0; c < PAT_OP_COUNT; ++c)
                    if (w[1] == opcodes[c].name) code = c;
                const ADU_PAT_OPDESC& d = opcodes[code];
                // Starts with the op code itself; the packed counts and the operand are added in
                // the order of their words.
                i4 size = 1;
                size_t k = 2;
                if (d.has_n == PAT_YES) size += adu_pat_pksize(std::stoi(w[k++]));
                if (d.has_m == PAT_YES) size += adu_pat_pksize(std::stoi(w[k++]));
                switch (d.operand) {
                case PAT_K_NUMBER: size += adu_pat_pksize(std::stoi(w[k])); break;
                case PAT_K_LABEL:
                    size += adu_pat_pksize(label_value[i]);
                    // Label operands are relative to the end of the operand, not the start of the
                    // op. An op at offset 4 with a one-byte label and no counts has base 6, so a
                    // label at offset 10 is written as 4.
                    label_base[i] = off + size;
                    break;
                case PAT_K_STRING:
                case PAT_K_SET:
                case PAT_K_NSET: {
                    // The word gives the data length, and the data follows its packed length: both
                    // are counted.
                    const i4 len = std::stoi(w[k]);
                    size += adu_pat_pksize(len) + len;
                    break;
                }
                case PAT_K_BSET:
                case PAT_K_NBSET: {
                    // Two numbers come before the data here, and the second is the byte count.
                    const i4 cnt = std::stoi(w[k + 1]);
                    size += adu_pat_pksize(std::stoi(w[k])) + adu_pat_pksize(cnt) + cnt;
                    break;
                }
                default: break;
                }
                off += size;
            }
            // A label after the last op leads to the end of the code.
            for (const std::string& m : marks) at[m] = off;
            // Lets a bare "@" stand for the start of the alternative.
            at[""] = 0;
            bool stable = true;
            out.clear();
            for (size_t i = 0; i < ops.size(); ++i) {
                std::string line;
                for (size_t k = 1; k < ops[i].size(); ++k) {
                    std::string w = ops[i][k];
                    if (w[0] == '@') {
                        // Looked up only after the whole layout, so forward references resolve; a
                        // name that was never defined throws std::out_of_range.
                        const i4 v = at.at(w.substr(1)) - label_base[i];
                        if (v != label_value[i]) stable = false;
                        label_value[i] = v;
                        w = std::to_string(v);
                    }
                    line += (k > 1 ? " " : "") + w;
                }
                out.push_back(line);
            }
            // Once no label has moved, the offsets in out agree with the sizes used to compute
            // them.
            if (stable) break;
        }
        text << "*PATTERN 0\n";
        for (const std::string& l : out) text << l << "\n";
        text << "*END-PATTERN\n";
    }
    text << "*END-PATTERN-LIST\n";
    return text.str();
}

}  // namespace pattest
