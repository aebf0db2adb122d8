// Defines the per-thread buffer where error messages are formatted before a throw.
#define SV_CLASS "SolvarienError"

#include "SolvarienError.hpp"

thread_local char SolvarienError::buffer[2000];
