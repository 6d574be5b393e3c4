// The terminal prompt of the front end: the prompt on standard error, the
// answer from standard input, with or without echo.
#include <cstdio>
#include <cstring>

#include "cl/hdr/si.h"
#include "cl/hdr/st.h"
#include "cl/hdr/te.h"
#include "embed/hdr/fe.h"
#include "embed/hdr/ug.h"

// The terminal routines are not all built yet: without them standard input
// counts as no terminal and the answer is read as a line.
[[gnu::weak]] i4 TEisa(FILE* stream);
// A weak routine that is not linked in has a null address, so the calls below depend on a test of
// its pointer.
[[gnu::weak]] STATUS TEopen(TE_INFO* info);
[[gnu::weak]] STATUS TEclose();
[[gnu::weak]] STATUS TErestore(i4 mode);
[[gnu::weak]] i4 TEget(i4 seconds);

// Serves both as the exit handler while echo is off and as the normal end of a prompt.
void teclose() {
    if (TErestore != nullptr) TErestore(TE_NORMAL);
    if (TEclose != nullptr) TEclose();
}

STATUS QZUGprompt(const char* tmpl, i4 tries, bool noecho, char* answer, i4 size, i4 argc,
                  void* const* argv) {
    char prompt[UG_MSG_BUFSIZE];
    const char* shown = tmpl != nullptr ? tmpl : "";
    // Without arguments the template is shown as it stands, backslashes and percent signs
    // included.
    if (argc > 0 && *shown != '\0') {
        QZUGfmt(prompt, sizeof prompt, shown, argc, argv);
        shown = prompt;
    }
    const bool tty = TEisa != nullptr && TEisa(stdin) != 0;
    if (noecho) {
        TE_INFO info{};
        // noecho stays set only once the terminal is open, so the later TEget and TErestore calls
        // need no tests of their own.
        if (tty && TEopen != nullptr && TErestore != nullptr && TEget != nullptr && TEopen(&info) == OK) {
            TErestore(TE_FORMS);
            TErestore(TE_ECHOOFF);
            FEset_exit(teclose);
        } else {
            noecho = false;
        }
    }
    STATUS status = OK;
    for (;;) {
        if (tty) {
            std::fprintf(stderr, "%s\t", shown);
            std::fflush(stderr);
        }
        // Clearing the whole buffer also ends the string for the loop below, which stores at most
        // size - 1 bytes and drops the rest of the line.
        std::memset(answer, 0, static_cast<size_t>(size));
        if (noecho) {
            std::fputc('\r', stderr);
            i4 n = 0;
            bool any = false;
            for (;;) {
                const i4 c = TEget(0);
                if (c == '\n' || c == '\r' || c == TE_TIMEDOUT) {
                    std::fputc('\n', stderr);
                    any = true;
                    break;
                }
                // End of input after some characters keeps them as the answer; before any it
                // becomes ENDFILE.
                if (c == TE_EOF) break;
                any = true;
                if (n < size - 1) answer[n++] = static_cast<char>(c);
            }
            if (!any) status = ENDFILE;
        } else {
            status = SIgetrec(answer, size, stdin);
        }
        if (status != OK) break;
        QZSTtrmwhite(answer);
        if (answer[0] != '\0') break;
        // With tries 1 the count reaches 0 and one empty answer ends the loop; with 0 it goes to
        // -1, so the question is repeated.
        if (--tries == 0) break;
        if (!tty)
            QZUGerr(E_UG0010_NO_PROMPT_ANSWER, UG_ERR_FATAL, 1,
                    const_cast<char*>(tmpl != nullptr ? tmpl : ""));
    }
    if (noecho) {
        if (status != OK) {
            FEclr_exit(teclose);
            teclose();
            TErestore(TE_ECHOON);
        } else {
            TErestore(TE_ECHOON);
            FEclr_exit(teclose);
            teclose();
        }
    }
    return status;
}

STATUS FEprompt(const char* prompt, bool required, i4 size, char* answer) {
    QZUGprompt(prompt, required ? 0 : 1, false, answer, size, 0, nullptr);
    return OK;
}
