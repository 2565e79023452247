/*
 * Turns the recorded controller declarations into linked class descriptions and answers lookups on
 * them. Resolve sorts the pending declarations, builds one description from each, then links them
 * through `base`; the lookups on a class walk that chain from derived to base, so they see
 * inherited entries only after Resolve. The pointers they return point into objects the registry
 * owns, and another Resolve invalidates them.
 */
#include "route/controller_registry.h"

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <tuple>
#include <typeindex>
#include <vector>

#include "common/json.h"
#include "common/text.h"
#include "route/controller.h"

namespace quorlin {

std::string ResultRecordJson(int64_t code, std::string_view message) {
  // The blank after the comma is part of the form clients have always been sent.
  std::string out = "{\"code\":" + std::to_string(code) + ", \"message\":";
  AppendJsonTextAsIs(out, message);
  out += '}';
  return out;
}

bool TControllerClass::UsesDatabase() const {
  for (const TControllerClass* cls = this; cls != nullptr; cls = cls->base) {
    if (cls->uses_database) return true;
  }
  return false;
}

const TActionInfo* TControllerClass::FindAction(std::string_view name) const {
  for (const TControllerClass* cls = this; cls != nullptr; cls = cls->base) {
    for (const TActionInfo& action : cls->actions) {
      if (SameText(action.name, name)) return &action;
    }
  }
  return nullptr;
}

std::vector<const TActionInfo*> TControllerClass::AllActions() const {
  std::vector<const TActionInfo*> all;
  for (const TControllerClass* cls = this; cls != nullptr; cls = cls->base) {
    for (const TActionInfo& action : cls->actions) {
      // Keeps an entry only if a lookup by its name lands on this very object, which drops
      // overridden base actions and later duplicates within one class.
      if (FindAction(action.name) == &action) all.push_back(&action);
    }
  }
  return all;
}

void TControllerRegistry::Resolve() {
  std::vector<const TPending*> order;
  for (const TPending& pending : pending_) order.push_back(&pending);
  std::stable_sort(order.begin(), order.end(), [](const TPending* a, const TPending* b) {
    // `sequence` settles ties, such as two declarations recorded without a file or line.
    return std::tie(a->file, a->line, a->sequence) < std::tie(b->file, b->line, b->sequence);
  });

  classes_.clear();
  auto root = std::make_unique<TControllerClass>();
  root->name = "TController";
  root->type = typeid(TController);
  root->base_type = typeid(void);
  root->factory = [] { return std::make_unique<TController>(); };
  classes_.push_back(std::move(root));
  for (const TPending* pending : order) {
    auto cls = std::make_unique<TControllerClass>();
    pending->build(*cls);
    classes_.push_back(std::move(cls));
  }

  // Linking needs its own pass because a derived class may sort before its base, as when a.cpp
  // derives from a class in b.cpp.
  std::map<std::type_index, const TControllerClass*> by_type;
  for (const auto& cls : classes_) by_type.emplace(cls->type, cls.get());
  for (const auto& cls : classes_) {
    // Only the root has no base; its null `base` ends every chain walk.
    if (cls->base_type == typeid(void)) continue;
    const auto found = by_type.find(cls->base_type);
    if (found == by_type.end()) {
      throw std::logic_error("the base class of controller " + cls->name + " is not declared");
    }
    cls->base = found->second;
  }
}

const TControllerClass* TControllerRegistry::Find(std::string_view name) const {
  for (const auto& cls : classes_) {
    // Letter case matters here, unlike in FindAction.
    if (cls->name == name) return cls.get();
  }
  return nullptr;
}

TControllerRegistry& ControllerRegistry() {
  // Built on first call, so registrars in any source file can use it during static initialisation.
  static TControllerRegistry registry;
  return registry;
}

}  // namespace quorlin
