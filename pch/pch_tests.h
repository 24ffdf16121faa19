// Precompiled header of the tests and benchmarks: the library's, plus GoogleTest. GMock stays
// out: only a few tests use it, and they include it.
#pragma once

#include "pch.h"

#include <gtest/gtest.h>
