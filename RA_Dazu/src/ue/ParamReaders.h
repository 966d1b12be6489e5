// Typed readers of a ParamMap: required keys (Require*) and keys with a default (Get*).
//
// A required key that is absent throws std::out_of_range("map::at:  key not found"); a default
// reader returns its default and never adds the key. A present value must convert whole, else
// boost::bad_lexical_cast (std::string to the reader's type) is thrown. The accepted texts are
// those of boost::lexical_cast, fixed so that no global locale changes them; the float readers
// also refuse "nan" and "inf", which would silently disable every comparison against them.
#pragma once

#include <cstdint>
#include <string>

#include "ue/ParamMap.h"

int16_t RequireShortParam(const ParamMap& params, const std::string& key);
int RequireIntParam(const ParamMap& params, const std::string& key);
bool RequireBoolParam(const ParamMap& params, const std::string& key);
float RequireFloatParam(const ParamMap& params, const std::string& key);
double RequireDoubleParam(const ParamMap& params, const std::string& key);
// The tables' "uint" keys: a leading "-" negates modulo 2^32, as the stages read them.
uint32_t RequireUIntParam(const ParamMap& params, const std::string& key);

int GetIntParam(const ParamMap& params, const std::string& key, int defaultValue);
float GetFloatParam(const ParamMap& params, const std::string& key, float defaultValue);
double GetDoubleParam(const ParamMap& params, const std::string& key, double defaultValue);
bool GetBoolParam(const ParamMap& params, const std::string& key, bool defaultValue);
