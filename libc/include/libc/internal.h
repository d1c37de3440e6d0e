// Hooks between the start-up code and the rest of the library.
#pragma once
#include <stdint.h>

void __heap_init(uint16_t begin, uint16_t end);
void __stdio_init();
void __stdio_close_all();
