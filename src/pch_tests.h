// Precompiled header of the tests and benchmarks: the library's, plus GoogleTest and GMock.
#pragma once

#include "pch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
