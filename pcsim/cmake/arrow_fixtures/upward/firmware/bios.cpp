// A firmware file reaching up into the kernel: the check must refuse it.
#include "kernel/kernel.h"
