#include "select/process_tree.h"

#include <unordered_map>

namespace vantrel {

std::unordered_set<int32_t> ProcessTree(std::span<const PidParent> pairs, int32_t root) {
  // The children of each parent as linked lists through the pairs' indices: one hash entry
  // per distinct parent, no list per parent.
  constexpr size_t kNone = static_cast<size_t>(-1);
  std::unordered_map<int32_t, size_t> first_child;
  first_child.reserve(pairs.size());
  std::vector<size_t> next_sibling(pairs.size(), kNone);
  for (size_t i = 0; i < pairs.size(); ++i) {
    auto [it, inserted] = first_child.try_emplace(pairs[i].ppid, i);
    if (!inserted) {
      next_sibling[i] = it->second;
      it->second = i;
    }
  }

  std::unordered_set<int32_t> tree{root};
  std::vector<int32_t> pending{root};
  while (!pending.empty()) {
    int32_t parent = pending.back();
    pending.pop_back();
    auto it = first_child.find(parent);
    if (it == first_child.end()) continue;
    for (size_t i = it->second; i != kNone; i = next_sibling[i]) {
      // A PID already in the set has had, or will have, its children followed.
      if (tree.insert(pairs[i].pid).second) pending.push_back(pairs[i].pid);
    }
  }
  return tree;
}

std::vector<int32_t> AncestorChain(int32_t self, const ParentLookup& parent_of) {
  std::vector<int32_t> chain;
  std::unordered_set<int32_t> seen{self};
  int32_t pid = self;
  while (chain.size() < kMaxAncestors) {
    std::optional<int32_t> parent = parent_of(pid);
    if (!parent || *parent <= 1 || !seen.insert(*parent).second) break;
    chain.push_back(*parent);
    pid = *parent;
  }
  return chain;
}

}  // namespace vantrel
