// The command tail and the complaints of the filters.
#include "filters/filter.h"

#include <stdio.h>

#include "platform/dos.h"

void read_command_tail(tail_words& out)
{
    uint16_t psp = dos_psp_segment();
    set_fs(psp);
    uint8_t length = rdfs8(PSP_TAIL);
    if (length > command_tail_size - 1)
        length = command_tail_size - 1;
    char tail[command_tail_size];
    for (uint8_t i = 0; i < length; ++i) {
        tail[i] = static_cast<char>(rdfs8(static_cast<uint16_t>(PSP_TAIL + 1 + i)));
        if (tail[i] == '\r')
            length = i;
    }

    out.count = 0;
    char* text = out.text;
    uint8_t i = 0;
    for (;;) {
        while (i < length && (tail[i] == ' ' || tail[i] == '\t'))
            ++i;
        if (i >= length || out.count == max_tail_words)
            return;
        tail_word& w = out.word[out.count++];
        w.text = text;
        w.quoted = tail[i] == '"';
        if (w.quoted) {
            for (++i; i < length; ++i) {
                if (tail[i] == '"') {
                    if (i + 1 < length && tail[i + 1] == '"') {
                        *text++ = '"';
                        ++i;
                        continue;
                    }
                    ++i;
                    break;
                }
                *text++ = tail[i];
            }
        } else {
            while (i < length && tail[i] != ' ' && tail[i] != '\t' && tail[i] != '"')
                *text++ = tail[i++];
        }
        *text++ = '\0';
    }
}

void complain(const char* message, const char* detail)
{
    fflush(stdout);
    fputs(message, stderr);
    fputs(detail, stderr);
    fputc('\n', stderr);
}

void print_upper(const char* name)
{
    for (; *name; ++name)
        putchar(fold_case(*name));
}
