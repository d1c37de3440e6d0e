#pragma once
#include <stddef.h>
extern "C" {
[[noreturn]] void exit(int status);
[[noreturn]] void _exit(int status);
[[noreturn]] void abort();
void* malloc(size_t n);
void free(void* p);
int atoi(const char* s);
unsigned long strtoul(const char* s, char** end, int base);
}
#define EXIT_SUCCESS 0
#define EXIT_FAILURE 1
// The environment strings as copied at start-up, ending with a null pointer.
extern char** environ;
