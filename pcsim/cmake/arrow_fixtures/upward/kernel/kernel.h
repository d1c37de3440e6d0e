// The kernel's main header.
#pragma once
