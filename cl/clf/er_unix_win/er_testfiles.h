// Test helpers: write message files byte by byte (independently of the
// message compiler), so that tests can also build files the compiler would
// refuse: odd texts, bad versions, one record per block.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "cl/hdr/er.h"
#include "cl/hdr/me.h"

namespace ertest {

// One slow-file message before encoding. Name and text may have any length that fits a block;
// their sizes go into 16-bit fields.
struct Rec {
    std::uint32_t status;
    std::string name;
    std::string sqlstate;  // five characters
    std::string text;
};

// Lowest byte first, whatever the host's byte order: 0x029A0004 becomes 04 00 9A 02.
inline void put32(std::string& s, std::uint32_t v) {
    for (int i = 0; i < 4; i++) s.push_back(char((v >> (8 * i)) & 0xFF));
}
inline void put16(std::string& s, std::uint16_t v) {
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
// Overwrites four bytes in place and never grows the string, so at + 4 must not exceed its size.
inline void set32(std::string& s, size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; i++) s[at + i] = char((v >> (8 * i)) & 0xFF);
}

inline std::string record(const Rec& r) {
    std::string s;
    // Placeholder for the record length, which is patched in once the whole record has been built.
    put16(s, 0);
    put16(s, std::uint16_t(r.text.size()));
    put32(s, r.status);
    put16(s, std::uint16_t(r.name.size()));
    // The reader expects the name at byte 15, so a shorter SQLSTATE would shift everything after
    // it.
    s += r.sqlstate.substr(0, 5);
    s += r.name;
    s += '\t';
    s += r.text;
    s += '\0';
    // The length counts header and both terminators: name "E1" and text "hi" give 15 + 2 + 1 + 2 +
    // 1 = 21.
    s[0] = char(s.size() & 0xFF);
    s[1] = char(s.size() >> 8);
    return s;
}

// Slow file of records (ascending status). per_block > 0 puts that many
// records in each data block, else blocks are filled greedily.
inline std::string slow_file(const std::vector<Rec>& recs, int per_block = 0,
                             std::uint32_t version = ER_SLOW_VERSION) {
    std::vector<std::string> blocks;
    std::vector<std::uint32_t> index;
    std::string cur;
    int in_cur = 0;
    std::uint32_t last = 0;
    for (const Rec& r : recs) {
        std::string rec = record(r);
        // With per_block set, size is not checked: the records must fit one block, or the resize
        // below cuts them off.
        bool full = per_block > 0 ? in_cur == per_block : cur.size() + rec.size() > size_t(ER_SLOW_BLOCK);
        if (full && !cur.empty()) {
            cur.resize(ER_SLOW_BLOCK, '\0');
            blocks.push_back(cur);
            // The last status added is the block's highest only if recs ascend; lookups choose the
            // block, and stop scanning it, by this value.
            index.push_back(last);
            cur.clear();
            in_cur = 0;
        }
        cur += rec;
        in_cur++;
        last = r.status;
    }
    if (!cur.empty()) {
        cur.resize(ER_SLOW_BLOCK, '\0');
        blocks.push_back(cur);
        index.push_back(last);
    }
    int f = int(blocks.size());
    // Two header words share block 0 with the index, so 510 data blocks need one index block and
    // 511 need two.
    int g = ((f + 1) >> 9) + 1;
    std::string out;
    put32(out, version);
    put32(out, std::uint32_t(f));
    for (std::uint32_t v : index) put32(out, v);
    out.resize(size_t(g) * ER_SLOW_BLOCK, '\0');
    for (const std::string& b : blocks) out += b;
    return out;
}

// Fast file: class -> (number -> text).
inline std::string fast_file(const std::map<int, std::map<int, std::string>>& classes) {
    // Classes are addressed by position, so gaps count too: classes 0 and 3 give n = 4.
    int n = classes.empty() ? 0 : classes.rbegin()->first + 1;
    std::string head, data;
    put32(head, std::uint32_t(n));
    // Text offsets count from the start of the file, past the directory; two classes put the first
    // text at 28.
    std::uint32_t offset = 4 + 12 * std::uint32_t(n);
    for (int c = 0; c < n; c++) {
        auto it = classes.find(c);
        if (it == classes.end() || it->second.empty()) {
            put32(head, 0);
            put32(head, 0);
            put32(head, 0);
            continue;
        }
        int count = it->second.rbegin()->first + 1;
        std::string d;
        for (int i = 0; i < count; i++) {
            auto t = it->second.find(i);
            // Numbers are positions as well, so a gap needs a marker: texts 0 "a" and 2 "b" give
            // count 3 and 6 bytes.
            d += (t == it->second.end()) ? std::string("\xFF") : t->second;
            d += '\0';
        }
        put32(head, std::uint32_t(count));
        put32(head, std::uint32_t(d.size()));
        put32(head, offset + std::uint32_t(data.size()));
        data += d;
    }
    return head + data;
}

inline void write_file(const std::string& path, const std::string& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
}

// A fresh directory under the test's temporary area.
inline std::string temp_dir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/er_test_XXXXXX";
    // mkdtemp replaces the X's in place, so it needs a writable, NUL-ended buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data())) std::abort();
    return std::string(buf.data());
}

// Forget every open file and loaded table, so the next lookup starts anew.
inline void reset_slots() {
    // Must run before the loop: it finds the default slot's texts through clsp, which the loop
    // frees. Fast texts returned earlier by ERget become invalid here.
    ERrelease(-1);
    for (ER_LANG_SLOT& s : ERmulti) {
        if (s.ERfile_fast) std::fclose(s.ERfile_fast);
        if (s.ERfile_slow) std::fclose(s.ERfile_slow);
        s.ERfile_fast = nullptr;
        s.ERfile_slow = nullptr;
        // Language 0 marks the slot as free, so the next lookup reads the language setting again.
        s.language = 0;
        s.deflang = 0;
        if (s.clsp) MEfree(s.clsp);
        s.clsp = nullptr;
        s.number_class = 0;
    }
}

}  // namespace ertest
