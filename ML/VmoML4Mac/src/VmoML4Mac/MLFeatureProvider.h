// A source of named feature values: a model's input providers and its prediction results.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>

#include "VmoML4Mac/MLFeatureValue.h"

namespace vmo::coreml {

class MLFeatureProvider {
 public:
  virtual ~MLFeatureProvider() = default;
  virtual std::set<std::string> featureNames() const = 0;
  // Null when the provider has no value of that name.
  virtual std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const = 0;
};

// Values held in a map: what a prediction returns.
class MLDictionaryFeatureProvider : public MLFeatureProvider {
 public:
  explicit MLDictionaryFeatureProvider(std::map<std::string, std::shared_ptr<MLFeatureValue>> values)
      : values_(std::move(values)) {}

  std::set<std::string> featureNames() const override {
    std::set<std::string> names;
    for (const auto& [name, value] : values_) names.insert(name);
    return names;
  }
  std::shared_ptr<MLFeatureValue> featureValueForName(const std::string& name) const override {
    auto it = values_.find(name);
    return it == values_.end() ? nullptr : it->second;
  }

 private:
  std::map<std::string, std::shared_ptr<MLFeatureValue>> values_;
};

}  // namespace vmo::coreml
