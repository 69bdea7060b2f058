// Process family: the tree below a process, from the parent IDs of every listed process,
// and the chain of the program's own ancestors.
//
// Parent IDs come from files the processes' owners cannot write, but they race: a process
// may end and its PID be handed on between two reads, so that the pairs read in one pass can
// hold a cycle, a PID listed twice, or a process that is its own parent. Neither
// computation trusts them to form a tree: both end on any input.
//
// Pure functions; any number may run at once (the parent lookup of AncestorChain is called
// on the caller's thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

namespace vantrel {

struct PidParent {
  int32_t pid = 0;
  int32_t ppid = 0;
};

// `root` and every PID that a chain of parent links in `pairs` leads down from it: its
// children, their children, and so on, whatever the order of the pairs. `root` is in the
// set even when no pair lists it. A PID listed twice has both parents; a cycle is followed
// once round. Time and memory are linear in the number of pairs.
std::unordered_set<int32_t> ProcessTree(std::span<const PidParent> pairs, int32_t root);

// The parent of a PID, or nothing when it cannot be read (the process is gone, its file is
// malformed).
using ParentLookup = std::function<std::optional<int32_t>(int32_t)>;

// The walk gives up after this many ancestors; no real chain is that long, and it keeps a
// lookup that keeps finding new PIDs from walking without end.
constexpr size_t kMaxAncestors = 65536;

// The ancestors of `self`, nearest first: its parent, the parent's parent, and so on. The
// walk stops before PID 1 (never in the chain: it is everyone's ancestor), before PID 0 or
// a negative PID (no process), at a failed lookup, before a PID already in the chain or
// `self` itself (a cycle), and after kMaxAncestors PIDs.
std::vector<int32_t> AncestorChain(int32_t self, const ParentLookup& parent_of);

}  // namespace vantrel
