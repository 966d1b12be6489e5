// Precompiled for the test programs, on top of common.h.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>
