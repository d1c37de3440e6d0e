// The machine including a header the kernel keeps to itself: the check must refuse it.
#include "kernel/kernel.h"
#include "kernel/files.h"
