// The kernel's file layer, private to the kernel.
#pragma once
